/*
 * Tests the device file. format_devices writes one fixed, indented JSON layout. save_devices
 * writes that text, creating missing folders and giving the file 0644 permissions. load_devices
 * returns an empty list for a missing or invalid file and leaves the file untouched. parse_devices
 * accepts an object form and array forms under strict JSON rules. A save that fails keeps the old
 * file whole and leaves no temporary file. remove_interrupted_writes deletes torn temporary files
 * named after the target.
 */
#include "state/device_store.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "core/atomic_file.h"
#include "state/random.h"
#include "support/read_file.h"

namespace mirovane {
namespace {

namespace fs = std::filesystem;

const char kTwoDevices[] =
    "{\n"
    "  \"devices\": [\n"
    "    {\n"
    "      \"id\": \"0123456789abcdef\",\n"
    "      \"name\": \"Ann's \\\"phone\\\" \\\\ \\t\\n\\u0001 caf\xC3\xA9 \x7F\",\n"
    "      \"pk\": \"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=\",\n"
    "      \"last_seen\": 1700000000\n"
    "    },\n"
    "    {\n"
    "      \"id\": \"fedcba9876543210\",\n"
    "      \"name\": \"Pixel\",\n"
    "      \"pk\": \"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=\",\n"
    "      \"last_seen\": 18446744073709551615\n"
    "    }\n"
    "  ]\n"
    "}";

// These are the same two records in memory; the byte-for-byte match in both directions is what the
// first test checks.
const std::vector<Device> kDevices = {
    {"0123456789abcdef", "Ann's \"phone\" \\ \t\n\x01 caf\xC3\xA9 \x7F",
     "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=", 1700000000},
    {"fedcba9876543210", "Pixel", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=", 18446744073709551615ull},
};

using test::read_file;

void write_file(const fs::path& p, std::string_view text) {
    std::ofstream(p, std::ios::binary) << text;
}

class DeviceStoreTest : public ::testing::Test {
protected:
    // dir_ is not created here; save_devices makes it and its "sub" folder.
    void SetUp() override { dir_ = fs::temp_directory_path() / ("mirovane-store-" + random_hex(6)); }
    void TearDown() override {
        std::error_code ec;
        // The error_code overloads keep TearDown from throwing when dir_ was never made or cannot
        // be changed.
        fs::permissions(dir_, fs::perms::owner_all, ec);
        fs::remove_all(dir_, ec);
    }
    fs::path file() const { return dir_ / "sub" / "devices.v2.json"; }
    fs::path dir_;
};

TEST_F(DeviceStoreTest, WritesTheExactLayoutAndReadsItBack) {
    EXPECT_EQ(format_devices(kDevices), kTwoDevices);
    EXPECT_EQ(format_devices({}), "{\n  \"devices\": []\n}");
    EXPECT_TRUE(load_devices(file()).empty());  // no file yet
    ASSERT_TRUE(save_devices(file(), kDevices).ok());  // creates the folders
    EXPECT_EQ(read_file(file()), kTwoDevices);
    EXPECT_EQ(load_devices(file()), kDevices);
    // A single entry in the folder means no temporary file was left.
    EXPECT_EQ(std::distance(fs::directory_iterator(file().parent_path()), fs::directory_iterator()), 1);
    // Permissions are owner read-write, group and others read-only.
    EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    ASSERT_TRUE(save_devices(file(), {}).ok());
    EXPECT_EQ(load_devices(file()), std::vector<Device>{});
}

TEST(DeviceFileReader, AcceptsAndRejectsByTheRules) {
    const Device a{"a", "n", "k", 1};
    struct Case {
        const char* name;
        // One case holds an embedded NUL, so the text is a std::string with an explicit length.
        std::string text;
        std::optional<std::vector<Device>> expected;  // nullopt: rejected
    };
    // Keys may come in any order, unknown keys with any nested value are skipped, and escapes in
    // keys are undone before matching. The top may be the object or a one-element array around the
    // list; a device may be an object or a four-element array. Duplicate devices are kept.
    const Case cases[] = {
        {"object", R"({"devices":[{"id":"a","name":"n","pk":"k","last_seen":1}]})", std::vector{a}},
        {"keys in any order, extra keys skipped", R"( {"x":{"deep":[[[{}]]]},"devices":[{"note":[1,{"a":null}],"last_seen":1,"pk":"k","name":"n","id":"a"}],"y":null} )", std::vector{a}},
        {"top array form", R"([[{"id":"a","name":"n","pk":"k","last_seen":1}]])", std::vector{a}},
        {"device array form", R"({"devices":[["a","n","k",1]]})", std::vector{a}},
        {"escaped key", R"({"dev\u0069ces":[["a","n","k",1]]})", std::vector{a}},
        {"surrogate pair", R"({"devices":[["a","\ud83d\ude00","k",1]]})", std::vector<Device>{{"a", "\xF0\x9F\x98\x80", "k", 1}}},
        {"duplicates kept", R"({"devices":[["a","n","k",1],["a","n","k",1]]})", std::vector{a, a}},
        {"max last_seen", R"({"devices":[["a","n","k",18446744073709551615]]})", std::vector<Device>{{"a", "n", "k", 18446744073709551615ull}}},
        {"empty list", "{\"devices\":[]}\r\n\t ", std::vector<Device>{}},
        {"missing last_seen", R"({"devices":[{"id":"a","name":"n","pk":"k"}]})", std::nullopt},
        {"last_seen string", R"({"devices":[["a","n","k","1"]]})", std::nullopt},
        {"last_seen negative", R"({"devices":[["a","n","k",-1]]})", std::nullopt},
        {"last_seen fraction", R"({"devices":[["a","n","k",1.5]]})", std::nullopt},
        {"last_seen exponent", R"({"devices":[["a","n","k",1e3]]})", std::nullopt},
        {"last_seen too large", R"({"devices":[["a","n","k",18446744073709551616]]})", std::nullopt},
        {"last_seen null", R"({"devices":[["a","n","k",null]]})", std::nullopt},
        {"id a number", R"({"devices":[[1,"n","k",1]]})", std::nullopt},
        {"three elements", R"({"devices":[["a","n","k"]]})", std::nullopt},
        {"five elements", R"({"devices":[["a","n","k",1,2]]})", std::nullopt},
        {"devices null", R"({"devices":null})", std::nullopt},
        {"devices object", R"({"devices":{}})", std::nullopt},
        {"no devices", R"({"other":[]})", std::nullopt},
        {"repeated devices", R"({"devices":[],"devices":[]})", std::nullopt},
        {"repeated id", R"({"devices":[{"id":"a","id":"b","name":"n","pk":"k","last_seen":1}]})", std::nullopt},
        {"empty top array", "[]", std::nullopt},
        {"two-element top array", "[[],[]]", std::nullopt},
        {"top scalar", "3", std::nullopt},
        {"byte-order mark", "\xEF\xBB\xBF{\"devices\":[]}", std::nullopt},
        {"trailing text", "{\"devices\":[]}x", std::nullopt},
        {"second value", "{\"devices\":[]} {}", std::nullopt},
        {"trailing comma", "{\"devices\":[],}", std::nullopt},
        {"comment", "{\"devices\":[] /* c */}", std::nullopt},
        {"truncated", "{\"devices\":[", std::nullopt},
        {"form feed as space", "{\f\"devices\":[]}", std::nullopt},
        {"empty", "", std::nullopt},
        {"NUL then text", std::string("{\"devices\":[]}\0garbage", 22), std::nullopt},
        {"invalid UTF-8", "{\"devices\":[[\"a\",\"\xFF\",\"k\",1]]}", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = parse_devices(c.text);
        if (c.expected) {
            ASSERT_TRUE(r.ok()) << r.error();
            EXPECT_EQ(r.value(), *c.expected);
        } else {
            // Rejected: last_seen that is not a plain non-negative integer up to
            // 18446744073709551615 (one past is rejected), repeated keys, wrong element counts, a
            // top array not of exactly one element, a BOM, trailing text after the value,
            // comments, form feed, and invalid UTF-8. A NUL does not end the input, so the bytes
            // after it still count.
            EXPECT_FALSE(r.ok());
        }
    }
}

TEST_F(DeviceStoreTest, InvalidFileReadsEmptyAndStaysUntilTheNextSave) {
    fs::create_directories(file().parent_path());
    const std::string broken = R"({"devices":null})";
    write_file(file(), broken);
    // An invalid file reads as empty but is left as it was until the next save overwrites it.
    EXPECT_TRUE(load_devices(file()).empty());
    EXPECT_EQ(read_file(file()), broken);
    ASSERT_TRUE(save_devices(file(), kDevices).ok());
    EXPECT_EQ(read_file(file()), kTwoDevices);
}

TEST_F(DeviceStoreTest, FailedOrInterruptedWriteKeepsTheOldFileWhole) {
    ASSERT_TRUE(save_devices(file(), kDevices).ok());
    // A crash mid-write leaves only a torn temporary file beside the old one.
    write_file(file().string() + ".Xy12Zq", "{\n  \"devices\": [\n    {");
    EXPECT_EQ(load_devices(file()), kDevices);
    ASSERT_TRUE(save_devices(file(), {kDevices[1]}).ok());
    EXPECT_EQ(load_devices(file()), std::vector<Device>{kDevices[1]});
    // The leftover from before the last save is found and deleted, giving a count of 1.
    EXPECT_EQ(remove_interrupted_writes(file()), 1u);

    // The write itself fails (file size limit): the old file stays and no temporary
    // file is left behind.
    {
        struct rlimit old_limit{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
        // Ignoring SIGXFSZ turns going past the 8-byte limit into a failed write instead of a
        // killed process.
        auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit tiny = old_limit;
        tiny.rlim_cur = 8;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
        auto saved = save_devices(file(), kDevices);
        ::setrlimit(RLIMIT_FSIZE, &old_limit);
        std::signal(SIGXFSZ, old_handler);
        ASSERT_FALSE(saved.ok());
        // "File too large" is the system text for EFBIG, added after the usual prefix.
        EXPECT_EQ(saved.error(), "Couldn't save the paired phones: File too large");
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(file().parent_path()), fs::directory_iterator()), 1);
    EXPECT_EQ(load_devices(file()), std::vector<Device>{kDevices[1]});
}

}  // namespace
}  // namespace mirovane
