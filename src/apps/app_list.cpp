/*
 * Turns the desktop's raw listing into the list phones see. keep drops entries with no name or id,
 * companion documents, uninstallers and the helper itself. Each kept app gets a 12-character
 * hashed id and a name of at most 60 scalars. The entries are then sorted by lower-case name,
 * equal ids that end up side by side are folded, and the result is cut at 500.
 */
#include "apps/app_list.h"

#include <sodium.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>

#include "core/base64.h"
#include "core/utf8.h"

namespace mirovane::apps {

namespace {

// Words that mark an entry as a companion document or uninstaller rather than an app.
constexpr std::array<std::string_view, 6> kNotAnApp = {"uninstall",     "readme",        "read me",
                                                        "release notes", "documentation", "website"};
// The helper does not offer itself.
constexpr std::string_view kOwnName = "Mirovane Helper";

// The word match runs on the root-locale lower case, so "UNINSTALL Foo" is dropped as well. The
// own-name check compares the exact original text.
bool keep(const StartApp& app) {
    if (app.name.empty() || app.app_id.empty()) return false;
    const std::string lower = unicode_lower(app.name);
    for (auto word : kNotAnApp)
        if (lower.find(word) != std::string::npos) return false;
    return app.name != kOwnName;
}

}  // namespace

std::string app_short_id(std::string_view app_id) {
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(app_id.data()), app_id.size());
    // 9 bytes are 72 bits, which base64 writes as exactly 12 characters with no padding.
    return b64url_encode(std::span<const std::uint8_t>(digest.data(), 9));
}

std::string unicode_lower(std::string_view text) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

std::string first_scalars(std::string_view text, std::size_t max) {
    return first_chars(to_valid_utf8(text), max);
}

std::vector<AppEntry> build_app_list(std::vector<StartApp> listing) {
    struct Keyed {
        std::string key;
        AppEntry entry;
    };
    std::vector<Keyed> keyed;
    for (auto& app : listing) {
        if (!keep(app)) continue;
        // Braced initialisation runs left to right, so the id is hashed before app_id is moved
        // into the entry. The sort key comes from the capped name.
        AppEntry entry{app_short_id(app.app_id), first_scalars(app.name, kMaxNameChars), std::move(app.app_id)};
        std::string key = unicode_lower(entry.name);
        keyed.push_back({std::move(key), std::move(entry)});
    }
    // Byte order of the lower-case UTF-8 text; a proper prefix sorts first.
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
    std::vector<AppEntry> out;
    for (auto& k : keyed) {
        // An entry is skipped when its id matches the one just kept; after the stable sort, the
        // first of such neighbours survives.
        if (!out.empty() && out.back().id == k.entry.id) continue;
        out.push_back(std::move(k.entry));
        // The cap is applied after folding, so up to 500 distinct neighbours are kept.
        if (out.size() == kMaxApps) break;
    }
    return out;
}

}  // namespace mirovane::apps
