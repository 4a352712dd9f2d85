#include "input/injection_error.h"

#include <cstdio>

namespace mirovane {

namespace {

const char* kind_name(InjectionError::Kind k) {
    switch (k) {
        case InjectionError::Kind::Mapping: return "Mapping";
        case InjectionError::Kind::Simulate: return "Simulate";
        case InjectionError::Kind::InvalidInput: return "InvalidInput";
    }
    return "Simulate";
}

}  // namespace

std::string InjectionError::describe() const {
    std::string out = kind_name(kind);
    out += "(\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char buf[12];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += "\")";
    return out;
}

}  // namespace mirovane
