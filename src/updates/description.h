#pragma once
// The update description the site serves:
//   {"version": "1.0.1", "notes": "...", "pub_date": "2024-05-01T12:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<base64 .minisig>"}}}
// "name" stands in for a missing "version"; without "platforms", top-level "url" and
// "signature" serve every platform. Other keys are ignored.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/semver.h"
#include "core/result.h"
#include "platform/updater.h"

namespace mirovane {

// Reads a version the way descriptions write it: leading "v" letters dropped.
std::optional<SemVer> parse_release_version(std::string_view text);

// The release the description offers to this build: nothing when its version is not
// strictly newer than `current` (build metadata never counts), the entry of the first of
// `platform_keys` that "platforms" holds, or the failure text.
Result<std::optional<UpdateRelease>> read_description(std::string_view body, const SemVer& current,
                                                      const std::vector<std::string>& platform_keys);

}  // namespace mirovane
