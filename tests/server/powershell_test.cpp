/*
 * Tests the PowerShell text builders. ps_quote makes single-quoted literals; the firewall filter,
 * check and repair scripts are built on it; and there are the elevated launch and restart
 * commands, encode_powershell_command for -EncodedCommand, and the child command descriptions with
 * their argument order and window flag. to_valid_utf8 and current_executable_path are checked here
 * too. The expected strings are exact, so any change to script text fails these tests.
 */
#include "server/powershell.h"

#include "core/utf8.h"

#include <gtest/gtest.h>

namespace mirovane {
namespace {

TEST(PsQuote, DoublesEverySingleQuoteKind) {
    struct Case {
        const char* name;
        std::string input;
        std::string expected;
    };
    // Inside a single-quoted PowerShell string a quote is escaped by doubling it; curly single
    // quotes are doubled as well, and double quotes are left as they are.
    const Case cases[] = {
        {"plain", "C:\\Program Files\\Mirovane\\helper.exe", "C:\\Program Files\\Mirovane\\helper.exe"},
        {"ascii quote", "C:\\Users\\O'Brien\\a.exe", "C:\\Users\\O''Brien\\a.exe"},
        {"two quotes", "''", "''''"},
        {"right curly quote", "C:\\Ann\xE2\x80\x99s\\a.exe", "C:\\Ann\xE2\x80\x99\xE2\x80\x99s\\a.exe"},
        {"low curly quote", "\xE2\x80\x9A", "\xE2\x80\x9A\xE2\x80\x9A"},
        {"double quotes untouched", "\"x\" \xE2\x80\x9C", "\"x\" \xE2\x80\x9C"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ps_quote(c.input), c.expected);
    }
}

TEST(FirewallScripts, ExactTexts) {
    const std::string exe = "C:\\Users\\O'Brien\\Mirovane Helper.exe";
    const std::string filter = firewall_filter_for(exe);
    // The filter selects inbound rules tied to the quoted program path.
    EXPECT_EQ(filter,
              "Get-NetFirewallApplicationFilter -Program 'C:\\Users\\O''Brien\\Mirovane Helper.exe' | "
              "Get-NetFirewallRule | Where-Object { $_.Direction -eq 'Inbound' }");
    // Among enabled rules, any Block rule or no Allow rule with Profile Any gives 'blocked',
    // otherwise 'ok'; these are the two texts parse_firewall_answer accepts.
    EXPECT_EQ(firewall_check_script(filter),
              "$r = @(" + filter +
                  ") | Where-Object { $_.Enabled -eq 'True' }; if (($r | Where-Object { $_.Action -eq 'Block' }) -or "
                  "-not ($r | Where-Object { $_.Action -eq 'Allow' -and $_.Profile -eq 'Any' })) { 'blocked' } else "
                  "{ 'ok' }");
    // Removes every matching rule, then adds one inbound Allow rule for all profiles.
    EXPECT_EQ(firewall_repair_script(filter, exe),
              filter +
                  " | Remove-NetFirewallRule; New-NetFirewallRule -DisplayName 'Mirovane Helper' -Direction Inbound "
                  "-Action Allow -Program 'C:\\Users\\O''Brien\\Mirovane Helper.exe' -Profile Any");
    EXPECT_EQ(elevated_launch_command("QQA="),
              "Start-Process powershell -Verb RunAs -WindowStyle Hidden -ArgumentList "
              "'-NoProfile','-EncodedCommand','QQA='");
}

TEST(FirewallScripts, PathWithBracesStaysInItsPlace) {
    const std::string exe = "C:\\odd{}dir\\a.exe";
    auto script = firewall_repair_script(firewall_filter_for(exe), exe);
    // Braces in the path appear literally in the finished script.
    EXPECT_NE(script.find("-Program 'C:\\odd{}dir\\a.exe' -Profile Any"), std::string::npos);
    // An empty path still gives a well-formed empty literal.
    EXPECT_EQ(firewall_filter_for(""), "Get-NetFirewallApplicationFilter -Program '' | Get-NetFirewallRule | "
                                       "Where-Object { $_.Direction -eq 'Inbound' }");
}

TEST(EncodePowershellCommand, Utf16LittleEndianBase64) {
    struct Case {
        const char* name;
        std::string input;
        std::string expected;
    };
    // The expected values are base64 of UTF-16 little-endian text. Characters beyond 16 bits
    // become surrogate pairs, and invalid input bytes become U+FFFD before encoding.
    const Case cases[] = {
        {"ascii", "ab", "YQBiAA=="},
        {"latin and astral (surrogate pair)", "\xC3\xA9\xF0\x9F\x98\x80", "6QA92ADe"},
        {"invalid byte becomes U+FFFD", "\xFF", "/f8="},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encode_powershell_command(c.input), c.expected);
    }
}

TEST(ChildCommands, ArgumentsInOrder) {
    auto check = run_powershell("'ok'");
    EXPECT_EQ(check.program, "powershell");
    // Check commands run without a profile, non-interactively and with the window hidden.
    EXPECT_EQ(check.args, (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-Command", "'ok'"}));
    EXPECT_TRUE(check.hide_window);

    auto restart = restart_as_admin_command("C:\\a'b.exe");
    // The restart command drops -NonInteractive and shows its window.
    EXPECT_EQ(restart.args,
              (std::vector<std::string>{"-NoProfile", "-Command", "Start-Process -FilePath 'C:\\a''b.exe' -Verb RunAs"}));
    EXPECT_FALSE(restart.hide_window);
}

TEST(ToValidUtf8, ReplacesBadSequences) {
    EXPECT_EQ(to_valid_utf8("a\xC3\xA9z"), "a\xC3\xA9z");
    EXPECT_EQ(to_valid_utf8("a\xC3"), "a\xEF\xBF\xBD");
    // Each byte of a surrogate or overlong form becomes its own U+FFFD, while a lone lead byte at
    // the end becomes just one.
    EXPECT_EQ(to_valid_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
    EXPECT_EQ(to_valid_utf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");                // overlong
}

TEST(CurrentExecutablePath, NamesThisTest) {
    // The running binary's path must contain the test target's name.
    EXPECT_NE(current_executable_path().find("test_server_powershell"), std::string::npos);
}

}  // namespace
}  // namespace mirovane
