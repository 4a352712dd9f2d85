/*
 * Reads and writes the paired-device file. format_devices writes fixed indented JSON, and
 * save_devices stores it through write_file_atomically. parse_devices checks the text with
 * json_text_problem, then streams it through DeviceFileReader, a state machine over at_,
 * pending_key_ and skip_depth_. The reader accepts {"devices": [...]} or a one-element top-level
 * array, with each device as an object or a four-element array ordered id, name, pk, last_seen.
 * load_devices turns any read or parse failure into an empty list.
 */
#include "state/device_store.h"

#include "core/atomic_file.h"
#include "core/json_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>

#include <nlohmann/json.hpp>

namespace mirovane {

namespace {

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (u < 0x20) {
                    out += "\\u00";
                    out += kHex[u >> 4];
                    out += kHex[u & 15];
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

// Reads the file by its strict rules with nlohmann's event parser: duplicate keys are
// seen (a tree would keep only one), and skipped values are never built, so any depth
// is fine.
class DeviceFileReader : public nlohmann::json_sax<nlohmann::json> {
public:
    using number_integer_t = nlohmann::json::number_integer_t;
    using number_unsigned_t = nlohmann::json::number_unsigned_t;
    using number_float_t = nlohmann::json::number_float_t;
    using string_t = nlohmann::json::string_t;
    using binary_t = nlohmann::json::binary_t;

    // devices holds each completed device; error keeps only the first failure message.
    std::vector<Device> devices;
    std::string error;

    // Each scalar event goes through scalar(). Only strings and unsigned integers keep their
    // value, since no device field takes another type.
    bool null() override { return scalar(Kind::Other); }
    bool boolean(bool) override { return scalar(Kind::Other); }
    bool number_integer(number_integer_t) override { return scalar(Kind::Other); }
    bool number_unsigned(number_unsigned_t v) override {
        unsigned_value_ = v;
        return scalar(Kind::Unsigned);
    }
    bool number_float(number_float_t, const string_t&) override { return scalar(Kind::Other); }
    bool string(string_t& v) override {
        string_value_ = std::move(v);
        return scalar(Kind::String);
    }
    bool binary(binary_t&) override { return scalar(Kind::Other); }

    bool start_object(std::size_t) override {
        // Inside a skipped value only the nesting depth is counted.
        if (skip_depth_ > 0) return ++skip_depth_, true;
        switch (at_) {
            case At::Top: at_ = At::TopObject; return true;
            case At::TopObjectValue:
                // A map under the devices key is an error; under any other top-level key it is
                // skipped whole.
                if (pending_key_ == Key::Devices) return fail("devices must be an array");
                return begin_skip();
            // Each device object starts with empty fields and cleared seen flags.
            case At::List: at_ = At::DeviceObject; device_ = {}; seen_ = {}; return true;
            case At::DeviceObjectValue:
                // Known device fields never take a map; a map under an unknown key is skipped.
                if (pending_key_ != Key::Other) return fail("invalid type: map");
                return begin_skip();
            default: return fail("invalid type: map");
        }
    }
    bool end_object() override {
        if (skip_depth_ > 0) return end_skip();
        if (at_ == At::TopObject) {
            // The devices key is required; other top-level keys are allowed and ignored.
            if (!devices_seen_) return fail("missing field `devices`");
            at_ = At::Done;
            return true;
        }
        if (at_ == At::DeviceObject) {
            // All four fields must have appeared, so an object with only id, name and pk fails.
            for (bool s : seen_)
                if (!s) return fail("missing field in struct Device");
            devices.push_back(std::move(device_));
            at_ = At::List;
            return true;
        }
        return fail("unexpected end of object");
    }
    bool start_array(std::size_t) override {
        if (skip_depth_ > 0) return ++skip_depth_, true;
        switch (at_) {
            case At::Top: at_ = At::TopArray; return true;
            case At::TopArray:
                // The top-level array holds only the device list: a second nested array fails
                // here, and an empty top array fails when it closes.
                if (top_array_count_++ > 0) return fail("invalid length, expected struct Saved with 1 element");
                at_ = At::List;
                list_in_array_ = true;
                return true;
            case At::TopObjectValue:
                if (pending_key_ == Key::Devices) {
                    at_ = At::List;
                    list_in_array_ = false;
                    return true;
                }
                return begin_skip();
            case At::List: at_ = At::DeviceArray; device_ = {}; array_index_ = 0; return true;
            case At::DeviceObjectValue:
                if (pending_key_ != Key::Other) return fail("invalid type: sequence");
                return begin_skip();
            default: return fail("invalid type: sequence");
        }
    }
    bool end_array() override {
        if (skip_depth_ > 0) return end_skip();
        switch (at_) {
            case At::TopArray:
                if (top_array_count_ != 1) return fail("invalid length 0, expected struct Saved with 1 element");
                at_ = At::Done;
                return true;
            case At::List:
                // The list closes back into whichever wrapper it opened from, as recorded in
                // list_in_array_.
                at_ = list_in_array_ ? At::TopArray : At::TopObject;
                return true;
            case At::DeviceArray:
                // Array-form devices need exactly four elements; for example, three strings with
                // no last_seen fail here.
                if (array_index_ != 4) return fail("invalid length, expected struct Device with 4 elements");
                devices.push_back(std::move(device_));
                at_ = At::List;
                return true;
            default: return fail("unexpected end of array");
        }
    }
    bool key(string_t& k) override {
        if (skip_depth_ > 0) return true;
        if (at_ == At::TopObject) {
            if (k == "devices") {
                // A second devices key fails instead of replacing the first.
                if (devices_seen_) return fail("duplicate field `devices`");
                devices_seen_ = true;
                pending_key_ = Key::Devices;
            } else {
                pending_key_ = Key::Other;
            }
            at_ = At::TopObjectValue;
            return true;
        }
        if (at_ == At::DeviceObject) {
            // A known name sets pending_key_ to its index, which equals the Key value and the
            // array-form position. An unknown key leaves Key::Other, so its value is ignored, and
            // a repeated known key fails.
            static constexpr std::array<std::string_view, 4> kFields = {"id", "name", "pk", "last_seen"};
            pending_key_ = Key::Other;
            for (std::size_t i = 0; i < kFields.size(); ++i) {
                if (k != kFields[i]) continue;
                if (seen_[i]) return fail("duplicate field in struct Device");
                seen_[i] = true;
                pending_key_ = static_cast<Key>(i);
            }
            at_ = At::DeviceObjectValue;
            return true;
        }
        return fail("unexpected key");
    }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
        // Keeps an earlier semantic error if one was set, and stops the parse.
        if (error.empty()) error = "at byte " + std::to_string(position) + ": " + ex.what();
        return false;
    }

private:
    enum class Kind { String, Unsigned, Other };
    enum class Key { Id = 0, Name = 1, Pk = 2, LastSeen = 3, Devices, Other };
    enum class At { Top, TopObject, TopObjectValue, TopArray, List, DeviceObject, DeviceObjectValue, DeviceArray, Done };

    // Returning false from any handler stops sax_parse, which then reports failure.
    bool fail(std::string text) {
        if (error.empty()) error = std::move(text);
        return false;
    }
    bool begin_skip() {
        skip_depth_ = 1;
        return true;
    }
    bool end_skip() {
        // When the outermost skipped value closes, the reader goes back to waiting for the next
        // key.
        if (--skip_depth_ == 0) after_value();
        return true;
    }
    void after_value() {
        if (at_ == At::TopObjectValue) at_ = At::TopObject;
        else if (at_ == At::DeviceObjectValue) at_ = At::DeviceObject;
    }

    bool set_field(Key field, Kind kind) {
        if (field == Key::LastSeen) {
            // last_seen accepts only a non-negative integer event: 0 or 42 pass, while -1 arrives
            // as a signed integer and 1.5 as a float, and both fail here.
            if (kind != Kind::Unsigned) return fail("last_seen must be an unsigned integer");
            device_.last_seen = unsigned_value_;
            return true;
        }
        if (kind != Kind::String) return fail("expected a string");
        if (field == Key::Id) device_.id = std::move(string_value_);
        else if (field == Key::Name) device_.name = std::move(string_value_);
        else device_.pk = std::move(string_value_);
        return true;
    }

    bool scalar(Kind kind) {
        if (skip_depth_ > 0) return true;
        switch (at_) {
            case At::TopObjectValue:
                if (pending_key_ == Key::Devices) return fail("devices must be an array");
                after_value();
                return true;
            case At::DeviceObjectValue:
                // A known device key stores its value; a scalar under an unknown key is ignored.
                if (pending_key_ != Key::Other && !set_field(pending_key_, kind)) return false;
                after_value();
                return true;
            case At::DeviceArray:
                if (array_index_ >= 4) return fail("invalid length, expected struct Device with 4 elements");
                // array_index_ doubles as the field key, so element 0 fills id, 1 name, 2 pk and 3
                // last_seen.
                return set_field(static_cast<Key>(array_index_++), kind);
            case At::Top: return fail("invalid type, expected struct Saved");
            case At::List: return fail("invalid type, expected struct Device");
            default: return fail("unexpected value");
        }
    }

    At at_ = At::Top;
    Key pending_key_ = Key::Other;
    std::size_t skip_depth_ = 0;
    bool devices_seen_ = false;
    bool list_in_array_ = false;
    std::size_t top_array_count_ = 0;
    std::size_t array_index_ = 0;
    std::array<bool, 4> seen_{};
    Device device_;
    std::string string_value_;
    std::uint64_t unsigned_value_ = 0;
};

}  // namespace

std::string format_devices(const std::vector<Device>& devices) {
    // An empty list skips the element block but still reads back as an empty list.
    if (devices.empty()) return "{\n  \"devices\": []\n}";
    std::string out = "{\n  \"devices\": [\n";
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const Device& d = devices[i];
        out += "    {\n      \"id\": ";
        append_json_string(out, d.id);
        out += ",\n      \"name\": ";
        append_json_string(out, d.name);
        out += ",\n      \"pk\": ";
        append_json_string(out, d.pk);
        out += ",\n      \"last_seen\": ";
        out += std::to_string(d.last_seen);
        out += "\n    }";
        if (i + 1 < devices.size()) out += ',';
        out += '\n';
    }
    out += "  ]\n}";
    return out;
}

Result<std::vector<Device>> parse_devices(std::string_view text) {
    if (auto problem = json_text_problem(text)) return err(std::string(*problem));
    DeviceFileReader reader;
    // strict is true, so content after the top-level value fails; comments are not ignored, so
    // they fail too.
    bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &reader,
                                        nlohmann::json::input_format_t::json, true, false);
    // A failure for which the reader set no message gets a generic one.
    if (!ok) return err(reader.error.empty() ? std::string("invalid JSON") : reader.error);
    return std::move(reader.devices);
}

std::vector<Device> load_devices(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing or unreadable file, a read error and a malformed file all give an empty list
    // rather than an error.
    if (!in) return {};
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return {};
    auto parsed = parse_devices(text);
    if (!parsed) return {};
    return std::move(parsed).value();
}

Result<void> save_devices(const std::filesystem::path& path, const std::vector<Device>& devices) {
    std::error_code ec;
    // ec takes any directory-creation failure, so no exception escapes; the write below then
    // decides the result.
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    const std::string text = format_devices(devices);
    // A torn file would read as empty and lose every pairing.
    auto written =
        write_file_atomically(path, std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size()), 0644);
    if (!written) return err("Couldn't save the paired phones: " + written.error());
    return {};
}

}  // namespace mirovane
