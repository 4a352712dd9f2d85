/*
 * Checks write_file_atomically and remove_interrupted_writes in a fresh mkdtemp folder for each
 * test. A probe set with set_atomic_write_probe runs on the temporary file while a write is in
 * progress, so a test can inspect the file's mode or make the write fail. TearDown clears the
 * probe so it cannot reach the next test. The cleanup test pins which leftover names count as
 * interrupted temporaries of a given target.
 */
#include "core/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>

#include "support/read_file.h"

namespace mirovane {
namespace {

namespace fs = std::filesystem;

// Views the text's bytes as the unsigned span the writer takes, without copying.
std::span<const unsigned char> bytes_of(std::string_view s) {
    return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// The sorted names of the folder's direct entries, used to show that no temporary was left behind.
std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

class AtomicFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string name = (fs::temp_directory_path() / "mirovane-atomic-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, so the string's own buffer is passed and then used
        // as the folder path.
        ASSERT_NE(::mkdtemp(name.data()), nullptr);
        dir_ = name;
    }
    void TearDown() override {
        // An empty probe restores plain writes.
        set_atomic_write_probe({});
        fs::remove_all(dir_);
    }
    fs::path dir_;
};

TEST_F(AtomicFileTest, TemporaryIsNeverReadableByOthersWhileItIsFilled) {
    // With umask 0 nothing narrows the creation mode, so the probe sees exactly the mode the
    // writer gave the temporary.
    const mode_t old_mask = ::umask(0);  // the creation mode alone must protect it
    std::vector<std::string> seen;
    set_atomic_write_probe([&](const fs::path& tmp) -> Result<void> {
        struct stat st {};
        if (::stat(tmp.c_str(), &st) != 0) return err("temporary missing");
        seen.push_back(tmp.filename().string());
        // 0077 covers all group and other bits, and any of them set on the temporary fails the
        // write with this message.
        if ((st.st_mode & 0077) != 0) return err("readable by others");
        return {};
    });
    auto written = write_file_atomically(dir_ / "identity.key", bytes_of("0123456789abcdef0123456789abcdef"), 0600);
    // A file others may read gets its wider mode only once it is whole.
    auto shared = write_file_atomically(dir_ / "devices.v2.json", bytes_of("[]"), 0644);
    ::umask(old_mask);
    ASSERT_TRUE(written.ok()) << written.error();
    ASSERT_TRUE(shared.ok()) << shared.error();
    // One probe call per write shows each write went through a temporary named after its target
    // with a .tmp- suffix.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[0].starts_with("identity.key.tmp-")) << seen[0];
    EXPECT_EQ(names_in(dir_), (std::set<std::string>{"identity.key", "devices.v2.json"}));
    EXPECT_EQ(fs::status(dir_ / "identity.key").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // The 0644 file ends up readable by others although its temporary was not, so the wider mode
    // is applied after filling.
    EXPECT_EQ(fs::status(dir_ / "devices.v2.json").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

TEST_F(AtomicFileTest, FailedWriteKeepsTheOldFileAndLeavesNoTemporary) {
    ASSERT_TRUE(write_file_atomically(dir_ / "devices.v2.json", bytes_of("old"), 0644).ok());
    // The failing probe stands for a full disk, and its message must come back unchanged as the
    // write's error.
    set_atomic_write_probe([](const fs::path&) -> Result<void> { return err("No space left on device"); });
    auto written = write_file_atomically(dir_ / "devices.v2.json", bytes_of("new"), 0644);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), "No space left on device");
    EXPECT_EQ(test::read_file(dir_ / "devices.v2.json"), "old");
    // Only the old file remains, so the failed write removed its temporary.
    EXPECT_EQ(names_in(dir_), std::set<std::string>{"devices.v2.json"});
}

TEST_F(AtomicFileTest, OnlyTemporariesOfInterruptedWritesAreRemoved) {
    struct Entry {
        const char* name;
        bool removed;
    };
    // Four of the fourteen files are removed: two with .tmp- and six characters, and two with a
    // bare six-character suffix. The words backup and before, other lengths, a hyphen, a longer
    // prefix and another file's name all stay.
    const Entry files[] = {
        {"devices.v2.json.tmp-a1B2c3", true},
        {"devices.v2.json.tmp-qwerty", true},
        {"devices.v2.json.a1B2c3", true},  // as earlier versions named them
        {"devices.v2.json.ZZZZZZ", true},
        {"devices.v2.json", false},
        {"devices.v2.json.tmp", false},
        {"devices.v2.json.tmp-abcde", false},
        {"devices.v2.json.backup", false},  // a word, not a random suffix
        {"devices.v2.json.before", false},
        {"devices.v2.json.ABCDEFG", false},
        {"devices.v2.json.AB-DEF", false},
        {"devices.v2.json.ABCDE", false},
        {"xdevices.v2.json.ABCDEF", false},
        {"identity.key.ABCDEF", false},  // another file's: only removed when that file is named
    };
    std::set<std::string> kept;
    for (const auto& f : files) {
        std::ofstream(dir_ / f.name) << "x";
        if (!f.removed) kept.insert(f.name);
    }
    // A folder and a symlink with fitting suffixes stay, so only regular files are removed.
    fs::create_directory(dir_ / "devices.v2.json.QWERTY");
    fs::create_symlink(dir_ / "devices.v2.json", dir_ / "devices.v2.json.SYMLNK");
    kept.insert({"devices.v2.json.QWERTY", "devices.v2.json.SYMLNK"});

    EXPECT_EQ(remove_interrupted_writes(dir_ / "devices.v2.json"), 4u);
    EXPECT_EQ(names_in(dir_), kept);
    // Named on its own, identity.key's leftover goes, a count of one; a missing folder yields zero
    // and not an error.
    EXPECT_EQ(remove_interrupted_writes(dir_ / "identity.key"), 1u);
    EXPECT_EQ(remove_interrupted_writes(dir_ / "missing-folder" / "devices.v2.json"), 0u);
}

}  // namespace
}  // namespace mirovane
