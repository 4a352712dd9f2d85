/*
 * Parses JSON text with nlohmann-json's SAX interface and records only the top container's direct
 * members or elements. Deeper values are reduced to a kind, and arrays of strings keep their
 * strings. ShallowSax follows the nesting in depth_ and gathers one level-2 container in current_
 * until its close. At that point put stores it, paired with the pending key for an object.
 * read_shallow runs the text checks, then the strict parse, and turns any failure into nothing.
 */
#include "secure/strict_json.h"
#include "core/json_text.h"

#include <nlohmann/json.hpp>

namespace mirovane {
namespace {

class ShallowSax {
public:
    using json = nlohmann::json;

    explicit ShallowSax(unsigned max_depth) : max_depth_(max_depth) {}

    ShallowDoc doc;
    bool top_seen = false;

    bool null() { return scalar(ShallowValue{.kind = ShallowValue::Kind::Null}); }
    bool boolean(bool b) { return scalar(ShallowValue{.kind = ShallowValue::Kind::Bool, .boolean = b}); }
    // nlohmann reports integers written without a minus sign as unsigned, so this is reached for
    // negative integers.
    bool number_integer(json::number_integer_t v) {
        return scalar(ShallowValue{.kind = ShallowValue::Kind::Signed, .number = static_cast<double>(v)});
    }
    bool number_unsigned(json::number_unsigned_t v) {
        // u is filled only here, so it holds a value only for non-negative digit runs.
        return scalar(ShallowValue{.kind = ShallowValue::Kind::Unsigned, .u = v, .number = static_cast<double>(v)});
    }
    bool number_float(json::number_float_t v, const std::string&) {
        return scalar(ShallowValue{.kind = ShallowValue::Kind::Float, .number = v});
    }
    // Strings directly inside a member array are kept; anywhere else a string counts as a scalar.
    bool string(std::string& s) {
        if (depth_ == 2 && in_member_array_) {
            current_.strings.push_back(s);
            return true;
        }
        return scalar(ShallowValue{.kind = ShallowValue::Kind::String, .str = s});
    }
    bool binary(json::binary_t&) { return false; }

    bool start_object(std::size_t) { return open(false); }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(true); }
    bool end_array() { return close(); }

    // Only keys of the top object are recorded; keys of deeper objects are ignored.
    bool key(std::string& k) {
        if (depth_ == 1) pending_key_ = k;
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    // A scalar at depth 1 (the top value itself) is unreadable; at depth 2 it is a member;
    // deeper it only spoils an "array of strings".
    bool scalar(ShallowValue v) {
        // With no container open the value would be the whole document, which must be an object or
        // array, so parsing stops.
        if (depth_ == 0) return false;
        if (depth_ == 1) {
            put(std::move(v));
        } else if (depth_ == 2 && in_member_array_) {
            current_.all_strings = false;
        }
        return true;
    }

    bool open(bool array) {
        ++depth_;
        // With max_depth 127, opening a 128th level fails the parse; 0 disables the check.
        if (max_depth_ != 0 && depth_ > max_depth_) return false;
        if (depth_ == 1) {
            doc.is_array = array;
            top_seen = true;
        } else if (depth_ == 2) {
            // A level-2 container becomes the pending member. Only an array can turn out to be a
            // list of strings.
            current_ = ShallowValue{.kind = array ? ShallowValue::Kind::Array : ShallowValue::Kind::Object};
            in_member_array_ = array;
        } else if (depth_ == 3 && in_member_array_) {
            current_.all_strings = false;
            in_member_array_ = false;  // a nested container: no longer a string list
            nested_in_array_ = true;
        }
        return true;
    }

    bool close() {
        if (depth_ == 2) {
            // Any container inside the array makes it more than a string list, so strings gathered
            // so far are dropped.
            if (nested_in_array_) current_.strings.clear();
            put(std::move(current_));
            in_member_array_ = false;
            nested_in_array_ = false;
        }
        --depth_;
        return true;
    }

    void put(ShallowValue v) {
        if (doc.is_array) {
            doc.elements.push_back(std::move(v));
        } else {
            // pending_key_ is cleared after the move so that a later put starts from an empty key.
            doc.members.emplace_back(std::move(pending_key_), std::move(v));
            pending_key_.clear();
        }
    }

    unsigned max_depth_;
    unsigned depth_ = 0;
    std::string pending_key_;
    ShallowValue current_;
    bool in_member_array_ = false;
    bool nested_in_array_ = false;
};

}  // namespace

std::optional<ShallowDoc> read_shallow(std::string_view text, unsigned max_depth) {
    // Input that fails the text checks is refused before the parser runs.
    if (json_text_problem(text)) return std::nullopt;
    ShallowSax sax(max_depth);
    bool ok = false;
    try {
        // The final true asks for strict parsing, so anything but whitespace after the value is an
        // error.
        ok = nlohmann::json::sax_parse(text.begin(), text.end(), &sax, nlohmann::json::input_format_t::json, true);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
    // The parse must succeed and must have opened a top-level container.
    if (!ok || !sax.top_seen) return std::nullopt;
    return std::move(sax.doc);
}

}  // namespace mirovane
