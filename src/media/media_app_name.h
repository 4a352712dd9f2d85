#pragma once
#include <string>
#include <string_view>

namespace mirovane {

// The short name phones show for the app that owns the media session, from its source app
// id: the part after the last "!", without one trailing ".exe" (case-sensitive), after the
// last ".", before the first "_". "Vendor.Player_1a2b3c!App" gives "App",
// "org.example.FakePlayer" gives "FakePlayer".
std::string media_app_name(std::string_view id);

}  // namespace mirovane
