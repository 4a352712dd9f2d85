#pragma once
// Serves the embedded page files to the web view at "mirovane://localhost/", each with its
// content type and the page's content security policy. Nothing is read from disk.
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "config/asset_table.h"

namespace mirovane {

inline constexpr std::string_view kAssetScheme = "mirovane";
inline constexpr std::string_view kAssetHost = "localhost";
inline constexpr std::string_view kAssetOrigin = "mirovane://localhost/";

// Registers the scheme on `context` (before any view of it loads), marked secure.
void register_asset_scheme(WebKitWebContext* context, AssetTable assets, std::string content_security_policy);

// True when `uri` is a page of the program's own origin, exactly "mirovane://localhost"
// (no other host, no port, no user part): the only pages served, and the only ones whose
// calls count as local.
bool is_local_page_uri(const char* uri);

}  // namespace mirovane
