// Start at login as an XDG autostart entry: the entry's text, its Exec quoting, and the
// service over a folder of the test's own.
#include "platform/linux/autostart_xdg.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "support/read_file.h"

namespace mirovane {
namespace {

// The path is wrapped in double quotes and '%' is doubled. '"', '$', '`' and '\' each get a
// backslash, and that backslash is then doubled by the file's string escaping, so '"' ends up as
// \\" in the text. A newline becomes the two characters \n.
TEST(XdgAutostart, ExecArgumentsAreQuotedAndEscaped) {
    struct Case { const char* path; const char* exec; } cases[] = {
        {"/usr/bin/mirovane-helper", R"("/usr/bin/mirovane-helper")"},
        {"/opt/Mirovane Helper/mirovane-helper", R"("/opt/Mirovane Helper/mirovane-helper")"},
        {"/opt/100%/helper", R"("/opt/100%%/helper")"},
        {"/opt/a\"b/helper", R"("/opt/a\\"b/helper")"},
        {"/opt/a$b/helper", R"("/opt/a\\$b/helper")"},
        {"/opt/a`b/helper", R"("/opt/a\\`b/helper")"},
        {"/opt/a\\b/helper", R"("/opt/a\\\\b/helper")"},
        {"/opt/a\nb/helper", R"("/opt/a\nb/helper")"},
    };
    for (const auto& c : cases) {
        // Tags each failure with the path that caused it.
        SCOPED_TRACE(c.path);
        EXPECT_EQ(desktop_exec_argument(c.path), c.exec);
    }
}

// The first argument of xdg_autostart_dir is used only when it is absolute. Empty or relative
// falls back to <home>/.config/autostart, and with neither argument there is an error. The entry
// counts as off through Hidden=true or X-GNOME-Autostart-enabled=false. Spaces around '=' and a
// CRLF ending are tolerated. Keys under another group such as [Desktop Action x] are ignored.
TEST(XdgAutostart, EntryAndFolder) {
    EXPECT_EQ(autostart_entry("Mirovane Helper", "/usr/bin/mirovane-helper"),
              "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Mirovane Helper\n"
              "Exec=\"/usr/bin/mirovane-helper\"\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
    EXPECT_EQ(xdg_autostart_dir("/x/config", "/home/u").value(), "/x/config/autostart");
    EXPECT_EQ(xdg_autostart_dir("", "/home/u").value(), "/home/u/.config/autostart");
    EXPECT_EQ(xdg_autostart_dir("relative", "/home/u").value(), "/home/u/.config/autostart");
    EXPECT_FALSE(xdg_autostart_dir(nullptr, nullptr).ok());

    struct Case { const char* text; bool enabled; } cases[] = {
        {"[Desktop Entry]\nExec=x\n", true},
        {"[Desktop Entry]\nHidden=true\n", false},
        {"[Desktop Entry]\nHidden = true\r\n", false},
        {"[Desktop Entry]\nHidden=false\n", true},
        {"[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", false},
        {"[Desktop Entry]\n[Desktop Action x]\nHidden=true\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(autostart_entry_enabled(c.text), c.enabled);
    }
}

// What an entry starts is read back through both levels of escaping: every path the entry
// writer quotes comes back whole.
TEST(XdgAutostart, TheProgramAnEntryStartsIsReadBack) {
    // autostart_entry_program must undo both escape layers that autostart_entry adds, so each of
    // these paths must come back unchanged.
    for (const char* path : {"/usr/bin/mirovane-helper", "/opt/Mirovane Helper/mirovane-helper", "/opt/100%/helper",
                             "/opt/a\"b/helper", "/opt/a$b`c/helper", "/opt/a\\b/helper"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(autostart_entry_program(autostart_entry("Mirovane Helper", path)), path);
    }
    // Only the first Exec argument is returned ("--flag" is dropped), and "\s" decodes to a space.
    // A missing Exec, one only in another group, or an empty one gives nullopt.
    struct Case { const char* text; std::optional<std::string> program; } cases[] = {
        {"[Desktop Entry]\nExec=/usr/bin/mirovane-helper --flag\n", "/usr/bin/mirovane-helper"},
        {"[Desktop Entry]\nExec=\"/opt/with\\sspace/helper\"\n", "/opt/with space/helper"},
        {"[Desktop Entry]\nName=x\n", std::nullopt},
        {"[Desktop Action a]\nExec=/usr/bin/other\n", std::nullopt},
        {"[Desktop Entry]\nExec=\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(autostart_entry_program(c.text), c.program);
    }
}

// The folder name holds the process id and the test name, so parallel runs and separate tests
// never share an entry.
class XdgAutostartFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("mirovane-autostart-" + std::to_string(::getpid()) + "-" +
                                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    // SetUp removes the autostart folder, so enable must create it.
    std::filesystem::path entry() const { return dir_ / "autostart" / "mirovane-helper.desktop"; }
    std::filesystem::path dir_;
};

TEST_F(XdgAutostartFiles, EnableWritesAValidEntryAndDisableRemovesIt) {
    // The program path has a space, so the written Exec is the quoted form from
    // desktop_exec_argument.
    auto autostart = make_xdg_autostart(entry(), std::string("/opt/Mirovane Helper/mirovane-helper"));
    EXPECT_EQ(autostart->is_enabled().value(), false);
    ASSERT_TRUE(autostart->enable().ok());
    EXPECT_EQ(autostart->is_enabled().value(), true);
    // A second enable must overwrite the entry rather than add a second file beside it.
    ASSERT_TRUE(autostart->enable().ok());  // again: replaced, still one file
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(entry().parent_path()), {}), 1);
    // Validation runs only where the validator is installed. Both a nonzero exit and any printed
    // warning fail the test.
    if (::access("/usr/bin/desktop-file-validate", X_OK) == 0) {
        std::string command = "desktop-file-validate '" + entry().string() + "' 2>&1";
        std::string out;
        FILE* pipe = ::popen(command.c_str(), "r");
        char buffer[512];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
        EXPECT_EQ(::pclose(pipe), 0) << out;
        EXPECT_EQ(out, "");
    }
    ASSERT_TRUE(autostart->disable().ok());
    EXPECT_FALSE(std::filesystem::exists(entry()));
    EXPECT_EQ(autostart->is_enabled().value(), false);
    EXPECT_TRUE(autostart->disable().ok());  // nothing to remove is no failure

    // An entry the user hid in the session settings counts as off.
    std::filesystem::create_directories(entry().parent_path());
    // The file exists, yet Hidden=true still makes is_enabled report false.
    std::ofstream(entry()) << "[Desktop Entry]\nType=Application\nName=x\nExec=x\nHidden=true\n";
    EXPECT_EQ(autostart->is_enabled().value(), false);
}

TEST_F(XdgAutostartFiles, FailuresAreReportedWithTheirReason) {
    // An error given at construction is returned unchanged by enable and is_enabled, with nothing
    // touched on disk.
    auto no_folder = make_xdg_autostart(err("no autostart folder"), std::string("/usr/bin/mirovane-helper"));
    EXPECT_EQ(no_folder->enable().error(), "no autostart folder");
    EXPECT_EQ(no_folder->is_enabled().error(), "no autostart folder");
    auto no_program = make_xdg_autostart(entry(), err("no program path"));
    EXPECT_EQ(no_program->enable().error(), "no program path");
    EXPECT_FALSE(std::filesystem::exists(entry()));

    // The autostart folder's place is taken by a file.
    std::filesystem::create_directories(dir_);
    // A plain file where the folder belongs makes enable fail, and the message must mention the
    // autostart folder.
    std::ofstream(dir_ / "autostart") << "not a folder";
    auto autostart = make_xdg_autostart(entry(), std::string("/usr/bin/mirovane-helper"));
    auto enabled = autostart->enable();
    ASSERT_FALSE(enabled.ok());
    EXPECT_NE(enabled.error().find("autostart"), std::string::npos) << enabled.error();
}

// The installed program takes over an entry that a copy run from a build folder left; an
// entry the user switched off, or one that starts something else, stays as it is.
TEST_F(XdgAutostartFiles, AnEntryOfAnotherCopyIsPointedAtTheInstalledProgram) {
    const std::string installed = "/usr/bin/mirovane-helper";
    const std::string built = autostart_entry("Mirovane Helper", "/home/u/src/mirovane/build/mirovane-helper");
    // Only an enabled entry for this program at another path is rewritten. A hidden entry, another
    // program's entry, or no entry is left as it is.
    struct Case { const char* name; std::optional<std::string> text; bool repointed; } cases[] = {
        {"a build's entry", built, true},
        {"already the installed program", autostart_entry("Mirovane Helper", installed), false},
        {"switched off", built + "Hidden=true\n", false},
        {"another program", autostart_entry("Other", "/usr/bin/other-helper"), false},
        {"no entry", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty folder, so an entry written by one case cannot reach the
        // next.
        std::filesystem::remove_all(dir_);
        if (c.text) {
            std::filesystem::create_directories(entry().parent_path());
            std::ofstream(entry()) << *c.text;
        }
        // The result is ok(false) for "nothing to do", including no entry at all, which stays
        // absent.
        auto repointed = repoint_autostart_entry(entry(), installed);
        ASSERT_TRUE(repointed.ok()) << repointed.error();
        EXPECT_EQ(*repointed, c.repointed);
        const std::string now = test::read_file(entry());
        // A rewritten entry is a fresh autostart_entry for the installed path; any other case must
        // match its starting text byte for byte, or empty when there was none.
        if (c.repointed) EXPECT_EQ(now, autostart_entry("Mirovane Helper", installed));
        else EXPECT_EQ(now, c.text.value_or(""));
    }
}

}  // namespace
}  // namespace mirovane
