#pragma once
// Reading what the helper answers in end-to-end tests: its JSON event lines and the tags of
// the messages a phone receives.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "support/phone_client.h"

namespace mirovane::e2e {

inline bool is_event(const nlohmann::json& j, const char* name) {
    return j.is_object() && j.value("event", "") == name;
}

// The message's "t", "<none>" without one, "<closed>" when nothing came.
inline std::string tag_of(const std::optional<std::string>& text) {
    if (!text) return "<closed>";
    return PhoneClient::tag_of(*text).value_or("<none>");
}

}  // namespace mirovane::e2e
