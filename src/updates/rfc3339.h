#pragma once
// RFC 3339 date-times ("2024-05-01T12:00:00Z", "2024-05-01t12:00:00.5+02:00").
#include <optional>
#include <string>
#include <string_view>

namespace mirovane {

// Nothing when `text` is a valid date-time; otherwise why it is not.
std::optional<std::string> rfc3339_problem(std::string_view text);

}  // namespace mirovane
