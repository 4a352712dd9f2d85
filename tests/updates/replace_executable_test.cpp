/*
 * Tests `replace_executable`, which writes new program bytes over an existing executable in place.
 * A fixture gives each test its own temporary folder holding a file named `mirovane-helper`, and
 * sorted listings of that folder show what the call left behind. The tests check three things: the
 * permission bits the replacement ends up with, the removal of leftovers from an interrupted
 * install, and the refusal of bytes that are not an ELF program matching the running one's class
 * and machine.
 */
#include "updates/replace_executable.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "signing_tools.h"

namespace mirovane {
namespace {

namespace fs = std::filesystem;

// Copies the characters one by one into bytes, the form `replace_executable` takes.
std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

class ReplaceExecutableTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder name holds the process id and the test's name, so concurrent runs and
        // different tests never share a folder.
        dir_ = fs::temp_directory_path() / ("replace_executable_test_" + std::to_string(getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        exe_ = dir_ / "mirovane-helper";
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::vector<std::string> listing() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
        // Sorted so the result can be compared with a fixed expected vector whatever order the
        // directory iterator yields.
        std::ranges::sort(names);
        return names;
    }

    fs::path dir_;
    fs::path exe_;
};

TEST_F(ReplaceExecutableTest, TheNewProgramIsRunnableAndWritableOnlyByItsOwner) {
    // Each case gives the mode set on the old file and the mode expected afterwards. Group and
    // other write and the setuid bit are dropped (0777 and 04755 give 0755), the owner gains
    // execute (0644 gives 0744), and a mode without owner write stays as it was (0555).
    const struct {
        mode_t old_mode;
        mode_t new_mode;
    } cases[] = {
        {0755, 0755}, {0700, 0700}, {0555, 0555}, {0775, 0755}, {0777, 0755}, {04755, 0755}, {0644, 0744},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "mode " << std::oct << c.old_mode);
        test::write_file(exe_, "old program");
        ASSERT_EQ(::chmod(exe_.c_str(), c.old_mode), 0);
        ASSERT_TRUE(replace_executable(exe_, bytes_of("new program")));
        struct stat now {};
        ASSERT_EQ(::stat(exe_.c_str(), &now), 0);
        // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
        // file-type bits that `st_mode` also carries.
        EXPECT_EQ(now.st_mode & 07777, c.new_mode);
        EXPECT_EQ(test::read_file(exe_), "new program");
    }
}

// A temporary with a six-character suffix after `.update-` is expected to be removed. One with
// another suffix, and an unrelated file, must survive.
TEST_F(ReplaceExecutableTest, TemporariesOfAnInterruptedInstallationGo) {
    test::write_file(exe_, "old program");
    test::write_file(dir_ / ".mirovane-helper.update-a1B2c3", "half a program");
    test::write_file(dir_ / ".mirovane-helper.update-notmine", "kept");
    test::write_file(dir_ / "settings.json", "kept");
    ASSERT_TRUE(replace_executable(exe_, bytes_of("new program")));
    EXPECT_EQ(listing(), (std::vector<std::string>{".mirovane-helper.update-notmine", "mirovane-helper",
                                                    "settings.json"}));
}

// The first bytes of an ELF program: class, byte order, version, then type and machine.
std::string elf_head(std::uint8_t elf_class, std::uint16_t machine) {
    // Magic bytes, then the class given by the caller, byte order 1 and version 1, padded with
    // zeros to the 16-byte identification block.
    std::string head = {'\x7f', 'E', 'L', 'F', static_cast<char>(elf_class), 1, 1, 0};
    head.resize(16, '\0');
    // Type 3 as two bytes, then the machine number in little-endian order: 183 gives the bytes
    // 0xb7, 0x00.
    head += {3, 0, static_cast<char>(machine & 0xff), static_cast<char>(machine >> 8)};
    // Zeros bring the header to 16 + 4 + 44 = 64 bytes, so only the class and machine fields
    // differ between cases.
    return head + std::string(44, '\0');
}

TEST_F(ReplaceExecutableTest, OnlyAProgramForThisMachineReplacesAProgram) {
    // The running file carries class 2 and machine 62, the values a package must match to be
    // accepted.
    const std::string running = elf_head(2, 62) + "running program";
    const struct {
        const char* name;
        std::string package;
        bool replaced;
    } cases[] = {
        {"same machine", elf_head(2, 62) + "new program", true},
        {"another machine", elf_head(2, 183) + "new program", false},
        {"32-bit", elf_head(1, 62) + "new program", false},
        {"not a program", "<html>release page</html>", false},
        {"too short", "\x7f" "ELF", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::write_file(exe_, running);
        ASSERT_EQ(::chmod(exe_.c_str(), 0755), 0);
        auto replaced = replace_executable(exe_, bytes_of(c.package));
        EXPECT_EQ(bool(replaced), c.replaced);
        // On refusal the running program's bytes must be untouched.
        EXPECT_EQ(test::read_file(exe_), c.replaced ? c.package : running);
        if (!replaced) {
            EXPECT_EQ(replaced.error(),
                      "Could not replace the helper's executable: the update is not a program for this computer");
        }
        // Whether accepted or refused, no temporary file may remain beside the program.
        EXPECT_EQ(listing(), std::vector<std::string>{"mirovane-helper"});
    }
}

}  // namespace
}  // namespace mirovane
