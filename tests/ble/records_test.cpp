// The info record phones read, the status the page shows, the task's log lines and the
// GATT layout the task publishes.
#include <gtest/gtest.h>

#include "ble/ble_info.h"
#include "ble/ble_status.h"
#include "ble/gatt_layout.h"

namespace mirovane {
namespace {

// The record is 34 bytes. read_from returns everything from the offset to the end, so offset 33
// gives the closing brace, and offset 34 or any offset beyond the end gives nothing. The name is
// JSON-escaped: quotes and backslashes get a backslash, and the apostrophe does not.
TEST(BleInfo, RecordAndReadsFromAnOffset) {
    const std::string info = ble_info("ABCD");
    EXPECT_EQ(info, R"({"name":"ABCD","os":"linux","v":2})");
    EXPECT_EQ(info.size(), 34u);
    auto text = [](std::vector<std::uint8_t> b) { return std::string(b.begin(), b.end()); };
    EXPECT_EQ(text(read_from(info, 0)), info);
    EXPECT_EQ(text(read_from(info, 10)), R"(BCD","os":"linux","v":2})");
    EXPECT_EQ(text(read_from(info, 33)), "}");
    EXPECT_TRUE(read_from(info, 34).empty());
    EXPECT_TRUE(read_from(info, 1u << 31).empty());
    EXPECT_EQ(ble_info("Ann's \"PC\"\\"), R"({"name":"Ann's \"PC\"\\","os":"linux","v":2})");
}

// An unpowered radio reads "off" whatever the switch says. A powered radio reads "on" unless the
// switch is on and advertising is not running, which reads "unavailable".
TEST(BleStatus, TextFollowsRadioSwitchAndAdvertising) {
    struct Case {
        bool powered, switch_on, advertising;
        const char* text;
    } cases[] = {
        {false, true, true, "off"},  {false, false, false, "off"},        {true, false, false, "on"},
        {true, true, true, "on"},    {true, true, false, "unavailable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ble_status_text(c.powered, c.switch_on, c.advertising), c.text);
    }
}

TEST(BleStatus, LogLines) {
    EXPECT_EQ(ble_line::ready(false, true, false), "[ble] ready: powered=false allowed=true advertising=false");
    // A full address is shortened to its first three octets, while a short one such as "abc" is
    // printed whole.
    EXPECT_EQ(ble_line::phone("aa:bb:cc:dd:ee:ff", true), "[ble] phone aa:bb:cc subscribed");
    EXPECT_EQ(ble_line::phone("abc", false), "[ble] phone abc left");
    EXPECT_EQ(ble_line::started_link("aa:bb:cc:dd:ee:ff", 0x12345678), "[ble] phone aa:bb:cc started link 12345678");
    // Link ids appear as eight hex digits, so 0xa prints as 0000000a.
    EXPECT_EQ(ble_line::too_long(0xa), "[ble] link 0000000a: message too long, closing");
    EXPECT_EQ(ble_line::timed_out("power check"), "[ble] power check timed out");
}

TEST(BleLayout, OneServiceWithWriteNotifyAndInfo) {
    auto service = ble_service();
    EXPECT_EQ(ble_peripheral::uuid_text(service.uuid), "6f2a0001-5b1e-4a8a-9c3e-2d7b1e0c4a11");
    ASSERT_EQ(service.characteristics.size(), 3u);
    const char* uuids[] = {"6f2a0002-5b1e-4a8a-9c3e-2d7b1e0c4a11", "6f2a0003-5b1e-4a8a-9c3e-2d7b1e0c4a11",
                           "6f2a0004-5b1e-4a8a-9c3e-2d7b1e0c4a11"};
    // 0x0C is write plus write-without-response, 0x10 is notify and 0x02 is read, as the flag
    // tests in the peripheral layer show.
    const std::uint8_t flags[] = {0x0C, 0x10, 0x02};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& c = service.characteristics[i];
        EXPECT_EQ(ble_peripheral::uuid_text(c.uuid), uuids[i]);
        EXPECT_EQ(ble_peripheral::property_flags(c.properties), flags[i]);
        // None of the three characteristics holds a fixed value or any descriptors.
        EXPECT_FALSE(c.value);
        EXPECT_TRUE(c.descriptors.empty());
    }
}

}  // namespace
}  // namespace mirovane
