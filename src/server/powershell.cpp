/*
 * Builds PowerShell command texts by putting quoted paths and filters into fixed templates, and
 * turns a script into the base64 UTF-16LE form that the hidden elevated child runs. The check and
 * repair scripts share one filter pipeline, so both act on the same inbound rules of the
 * executable.
 */
#include "server/powershell.h"

#include "core/own_executable.h"
#include "core/utf8.h"

#include <sodium.h>

#include <array>
#include <filesystem>

namespace mirovane {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Fills only the first "{}"; the inserted value is not searched again, so braces inside it stay as
// they are.
std::string replace_first(std::string_view pattern, std::string_view value) {
    std::string out(pattern);
    out.replace(out.find("{}"), 2, value);
    return out;
}

}  // namespace

std::string ps_quote(std::string_view text) {
    // PowerShell ends a single-quoted string at any of these; doubling keeps it literal.
    constexpr std::array<std::string_view, 4> kCurlyQuotes = {"\xE2\x80\x98", "\xE2\x80\x99", "\xE2\x80\x9A",
                                                              "\xE2\x80\x9B"};
    std::string out;
    // Each match moves past its whole byte sequence: a plain quote is one byte and each curly
    // quote three, so "it's" becomes "it''s" and every other byte is copied unchanged.
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '\'') {
            out += "''";
            ++i;
            continue;
        }
        bool curly = false;
        for (auto q : kCurlyQuotes) {
            if (text.substr(i, 3) == q) {
                out.append(q).append(q);
                i += 3;
                curly = true;
                break;
            }
        }
        if (!curly) out += text[i++];
    }
    return out;
}

std::string firewall_filter_for(std::string_view exe) {
    return replace_first(
        "Get-NetFirewallApplicationFilter -Program '{}' | Get-NetFirewallRule | Where-Object { $_.Direction -eq "
        "'Inbound' }",
        ps_quote(exe));
}

std::string firewall_filter() { return firewall_filter_for(current_executable_path()); }

std::string firewall_check_script(std::string_view filter) {
    // @() turns one rule or none into a list; the answer is "blocked" when any enabled rule
    // blocks, or when no enabled rule allows with profile Any.
    return replace_first(
        "$r = @({}) | Where-Object { $_.Enabled -eq 'True' }; if (($r | Where-Object { $_.Action -eq 'Block' }) -or "
        "-not ($r | Where-Object { $_.Action -eq 'Allow' -and $_.Profile -eq 'Any' })) { 'blocked' } else { 'ok' }",
        filter);
}

std::string firewall_repair_script(std::string_view filter, std::string_view exe) {
    // The marker comes after the filter in the template, so rfind finds it even when the filter
    // holds the same byte; the path is quoted before it goes in.
    std::string script = replace_first(
        "{} | Remove-NetFirewallRule; New-NetFirewallRule -DisplayName 'Mirovane Helper' -Direction Inbound "
        "-Action Allow -Program '\x01' -Profile Any",
        filter);
    // The filter may itself contain "{}", so the path goes into its own marker.
    script.replace(script.rfind('\x01'), 1, ps_quote(exe));
    return script;
}

std::string encode_powershell_command(std::string_view script) {
    std::string valid = to_valid_utf8(script);
    std::string utf16;
    auto unit = [&](char32_t u) {
        utf16 += char(u & 0xFF);
        utf16 += char((u >> 8) & 0xFF);
    };
    for (std::size_t i = 0; i < valid.size();) {
        char32_t cp = 0;
        i += utf8_sequence(valid, i, &cp);
        // Code points above U+FFFF become a surrogate pair: U+1F600 gives 0xD83D then 0xDE00, and
        // each unit is written low byte first.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            unit(0xD800 + (cp >> 10));
            unit(0xDC00 + (cp & 0x3FF));
        } else {
            unit(cp);
        }
    }
    std::string out(sodium_base64_encoded_len(utf16.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(utf16.data()), utf16.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

std::string elevated_launch_command(std::string_view encoded) {
    return replace_first(
        "Start-Process powershell -Verb RunAs -WindowStyle Hidden -ArgumentList "
        "'-NoProfile','-EncodedCommand','{}'",
        encoded);
}

ChildCommand run_powershell(std::string_view script) {
    // hide_window is true here; restart_as_admin_command sets it false, so that PowerShell window
    // is visible.
    return {"powershell", {"-NoProfile", "-NonInteractive", "-Command", std::string(script)}, true};
}

ChildCommand restart_as_admin_command(std::string_view exe) {
    return {"powershell",
            {"-NoProfile", "-Command", "Start-Process -FilePath '" + ps_quote(exe) + "' -Verb RunAs"},
            false};
}

std::string current_executable_path() { return to_valid_utf8(own_executable().native()); }

}  // namespace mirovane
