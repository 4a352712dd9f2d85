#pragma once
// Serves the embedded page files to the web view under the "mirovane" scheme, each with
// its content type and the page's content security policy. Nothing is read from disk.
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "config/asset_table.h"

namespace mirovane {

inline constexpr std::string_view kAssetScheme = "mirovane";
inline constexpr std::string_view kAssetOrigin = "mirovane://localhost/";

// Registers the scheme on `context` (before any view of it loads), marked secure.
void register_asset_scheme(WebKitWebContext* context, AssetTable assets, std::string content_security_policy);

// True when `uri` is served by the asset scheme.
bool is_asset_uri(const char* uri);

}  // namespace mirovane
