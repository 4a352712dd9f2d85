// The strict readers of what a phone sends: `Plain`, `Command` and `PhoneHello`.
#include <array>
#include <functional>

#include "core/base64.h"
#include "secure/messages.h"
#include "secure/session_keys.h"
#include "secure/strict_json.h"

namespace mirovane {
namespace {

// The nesting limit given to read_shallow for tagged messages; read_phone_hello passes 0 instead.
constexpr unsigned kMaxDepth = 127;

// U8 and U32 accept only the Unsigned kind within range, so a volume of 300, or a negative one,
// rejects the whole message; Number accepts any numeric kind.
enum class FieldType { Str, Bool, Number, U8, U32, StrList };

// One field of a message: its key in object form, or its position in array form.
struct FieldSpec {
    std::string_view name;
    FieldType type;
    bool optional = false;  // may be absent in object form, or left off the end of the array form
};

using Fields = std::vector<const ShallowValue*>;  // in declared order; nullptr = absent optional

// A message type: its tag, its fields, and a builder that gets the fields in declared order,
// already type-checked.
template <class V>
struct VariantSpec {
    std::string_view tag;
    std::vector<FieldSpec> fields;
    std::function<V(const Fields&)> build;
};

bool type_ok(const ShallowValue& v, FieldType type) {
    using K = ShallowValue::Kind;
    switch (type) {
        case FieldType::Str: return v.kind == K::String;
        case FieldType::Bool: return v.kind == K::Bool;
        case FieldType::Number: return v.kind == K::Unsigned || v.kind == K::Signed || v.kind == K::Float;
        case FieldType::U8: return v.kind == K::Unsigned && v.u <= 0xff;
        case FieldType::U32: return v.kind == K::Unsigned && v.u <= 0xffffffffu;
        case FieldType::StrList: return v.kind == K::Array && v.all_strings;
    }
    return false;
}

// Object form: every field exactly once (optional ones at most once), unknown keys ignored.
std::optional<Fields> object_fields(const ShallowDoc& doc, const std::vector<FieldSpec>& specs) {
    Fields out;
    // Each spec scans every member, so a duplicate key is caught wherever it sits. The result
    // comes out in spec order whatever the members' order, which is what the builders index by.
    for (const auto& spec : specs) {
        const ShallowValue* found = nullptr;
        for (const auto& [key, value] : doc.members) {
            if (key != spec.name) continue;
            if (found) return std::nullopt;
            found = &value;
        }
        if (!found && !spec.optional) return std::nullopt;
        if (found && !type_ok(*found, spec.type)) return std::nullopt;
        out.push_back(found);
    }
    return out;
}

// Array form: fields in declared order from `first`, exact count, optional ones only off the end.
std::optional<Fields> array_fields(const ShallowDoc& doc, std::size_t first, const std::vector<FieldSpec>& specs) {
    // Callers pass a first no larger than the element count: read_tagged has already found element
    // 0, and read_phone_hello passes 0.
    std::size_t given = doc.elements.size() - first;
    std::size_t required = specs.size();
    while (required > 0 && specs[required - 1].optional) --required;
    // Only trailing optional fields may be left off, so an optional field before a required one
    // counts as required here. Example: for key (k, optional mods), one or two fields pass and
    // three fail.
    if (given < required || given > specs.size()) return std::nullopt;
    Fields out;
    for (std::size_t i = 0; i < specs.size(); ++i) {
        if (i >= given) {
            // A field left off the end reads as absent, as a missing optional key does in object
            // form.
            out.push_back(nullptr);
            continue;
        }
        const ShallowValue& v = doc.elements[first + i];
        if (!type_ok(v, specs[i].type)) return std::nullopt;
        out.push_back(&v);
    }
    return out;
}

template <class V>
std::optional<V> read_tagged(std::string_view text, const std::vector<VariantSpec<V>>& variants) {
    auto doc = read_shallow(text, kMaxDepth);
    if (!doc) return std::nullopt;
    // Array form carries the tag as element 0 and object form as the key "t", which must appear
    // once; either way it must be a string.
    const ShallowValue* tag = nullptr;
    if (doc->is_array) {
        if (doc->elements.empty()) return std::nullopt;
        tag = &doc->elements[0];
    } else {
        for (const auto& [key, value] : doc->members) {
            if (key != "t") continue;
            if (tag) return std::nullopt;
            tag = &value;
        }
    }
    if (!tag || tag->kind != ShallowValue::Kind::String) return std::nullopt;
    // The first variant with the tag decides: bad fields fail the message at once instead of
    // trying later variants, and an unknown tag also gives nothing.
    for (const auto& variant : variants) {
        if (variant.tag != tag->str) continue;
        auto fields = doc->is_array ? array_fields(*doc, 1, variant.fields) : object_fields(*doc, variant.fields);
        if (!fields) return std::nullopt;
        return variant.build(*fields);
    }
    return std::nullopt;
}

// Dereferences without a check, so it is used only on required fields, which are never null.
const std::string& str(const ShallowValue* v) { return v->str; }

const std::vector<VariantSpec<Plain>>& plain_variants() {
    using F = FieldType;
    // Built once, on the first call, as a function-local static; each builder indexes the fields
    // in the order listed beside its tag.
    static const std::vector<VariantSpec<Plain>> v = {
        {"pake1", {{"T", F::Str}}, [](const Fields& f) -> Plain { return plain::Pake1{str(f[0])}; }},
        {"pake3", {{"mac", F::Str}, {"box", F::Str}},
         [](const Fields& f) -> Plain { return plain::Pake3{str(f[0]), str(f[1])}; }},
        {"hello", {{"id", F::Str}, {"e", F::Str}, {"v", F::U32}},
         [](const Fields& f) -> Plain {
             // v passed the U32 check, so the cast loses nothing.
             return plain::Hello{str(f[0]), str(f[1]), static_cast<std::uint32_t>(f[2]->u)};
         }},
        {"x", {{"c", F::Str}}, [](const Fields& f) -> Plain { return plain::X{str(f[0])}; }},
    };
    return v;
}

const std::vector<VariantSpec<Command>>& command_variants() {
    using F = FieldType;
    // The commands with no fields ignore extra keys in object form but must be a lone tag in array
    // form.
    static const std::vector<VariantSpec<Command>> v = {
        {"move", {{"dx", F::Number}, {"dy", F::Number}},
         [](const Fields& f) -> Command { return cmd::Move{f[0]->number, f[1]->number}; }},
        {"scroll", {{"dx", F::Number}, {"dy", F::Number}},
         [](const Fields& f) -> Command { return cmd::Scroll{f[0]->number, f[1]->number}; }},
        {"click", {{"b", F::Str}}, [](const Fields& f) -> Command { return cmd::Click{str(f[0])}; }},
        {"button", {{"b", F::Str}, {"down", F::Bool}},
         [](const Fields& f) -> Command { return cmd::Button{str(f[0]), f[1]->boolean}; }},
        {"volume", {{"v", F::U8}},
         [](const Fields& f) -> Command { return cmd::Volume{static_cast<std::uint8_t>(f[0]->u)}; }},
        {"key", {{"k", F::Str}, {"mods", F::StrList, true}},
         [](const Fields& f) -> Command {
             // Absent mods become an empty list, so a missing list and an empty one give the same
             // command.
             return cmd::Key{str(f[0]), f[1] ? f[1]->strings : std::vector<std::string>{}};
         }},
        {"text", {{"s", F::Str}}, [](const Fields& f) -> Command { return cmd::Text{str(f[0])}; }},
        {"action", {{"a", F::Str}}, [](const Fields& f) -> Command { return cmd::Action{str(f[0])}; }},
        {"ping", {}, [](const Fields&) -> Command { return cmd::Ping{}; }},
        {"forget", {}, [](const Fields&) -> Command { return cmd::Forget{}; }},
        {"apps", {}, [](const Fields&) -> Command { return cmd::Apps{}; }},
        {"open", {{"id", F::Str}}, [](const Fields& f) -> Command { return cmd::Open{str(f[0])}; }},
        {"url", {{"u", F::Str}}, [](const Fields& f) -> Command { return cmd::Url{str(f[0])}; }},
        {"icon", {{"id", F::Str}}, [](const Fields& f) -> Command { return cmd::Icon{str(f[0])}; }},
    };
    return v;
}

}  // namespace

std::optional<Plain> read_plain(std::string_view text) { return read_tagged(text, plain_variants()); }

std::optional<Command> parse_command(std::span<const std::uint8_t> plaintext) {
    // The plaintext bytes are read as text in place, with no copy.
    return read_tagged(as_text(plaintext), command_variants());
}

std::optional<PhoneHello> read_phone_hello(std::span<const std::uint8_t> plaintext) {
    // No nesting limit here: ignored values are only skipped, by an iterative parser.
    auto doc = read_shallow(as_text(plaintext), 0);
    if (!doc) return std::nullopt;
    // Untagged: the array form starts at element 0, so it is [name, pk] with exactly two elements.
    static const std::vector<FieldSpec> specs = {{"name", FieldType::Str}, {"pk", FieldType::Str}};
    auto fields = doc->is_array ? array_fields(*doc, 0, specs) : object_fields(*doc, specs);
    if (!fields) return std::nullopt;
    return PhoneHello{str((*fields)[0]), str((*fields)[1])};
}

std::optional<PhoneHello> check_phone_hello(PhoneHello hello) {
    // Only pk is checked, by whether decode_key32 accepts it; the name passes as it is.
    if (!decode_key32(hello.pk)) return std::nullopt;
    return hello;
}

}  // namespace mirovane
