// The pure rules of the peripheral layer: UUID text, attribute flags and protection,
// error display, ATT error codes, subscriber changes and central ids.
#include <gtest/gtest.h>

#include "ble_peripheral/bluez/dbus_util.h"
#include "ble_peripheral/error.h"
#include "ble_peripheral/events.h"
#include "ble_peripheral/gatt.h"
#include "ble_peripheral/subscribers.h"
#include "ble_peripheral/write_backlog.h"

namespace ble_peripheral {
namespace {

using P = CharacteristicProperty;
using A = AttributePermission;
using Words = std::vector<std::string>;

TEST(PeripheralUuid, ParsesTheUsualTextFormOnly) {
    auto uuid = parse_uuid("6F2A0001-5b1e-4a8a-9c3e-2d7b1e0c4a11");
    ASSERT_TRUE(uuid);
    EXPECT_EQ((*uuid)[0], 0x6f);
    EXPECT_EQ((*uuid)[15], 0x11);
    EXPECT_EQ(uuid_text(*uuid), "6f2a0001-5b1e-4a8a-9c3e-2d7b1e0c4a11");
    for (const char* bad : {"", "6f2a0001-5b1e-4a8a-9c3e-2d7b1e0c4a1", "6f2a0001-5b1e-4a8a-9c3e-2d7b1e0c4a111",
                            "6f2a00015-b1e-4a8a-9c3e-2d7b1e0c4a11", "6f2a0001-5b1e-4a8a-9c3e-2d7b1e0c4a1g",
                            "6f2a0001+5b1e-4a8a-9c3e-2d7b1e0c4a11"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parse_uuid(bad));
    }
}

TEST(PeripheralGatt, PropertyFlagsAndDaemonFlagWords) {
    struct Case {
        const char* name;
        std::vector<P> properties;
        std::uint8_t flags;
        Words words;
    } cases[] = {
        {"empty", {}, 0x00, {}},
        {"write both ways", {P::Write, P::WriteWithoutResponse}, 0x0C, {"write-without-response", "write"}},
        {"notify twice over", {P::Notify, P::NotifyEncryptionRequired}, 0x10, {"notify"}},
        {"indicate twice over", {P::IndicateEncryptionRequired, P::Indicate}, 0x20, {"indicate"}},
        {"repeats", {P::Read, P::Read}, 0x02, {"read"}},
        {"the default", BleCharacteristic{}.properties, 0x1A, {"read", "write", "notify"}},
        {"all",
         {P::Broadcast, P::Read, P::WriteWithoutResponse, P::Write, P::AuthenticatedSignedWrites, P::Notify,
          P::NotifyEncryptionRequired, P::Indicate, P::IndicateEncryptionRequired, P::ExtendedProperties},
         0xFF,
         {"broadcast", "read", "write-without-response", "write", "notify", "indicate", "authenticated-signed-writes",
          "extended-properties"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(property_flags(c.properties), c.flags);
        BleCharacteristic chr;
        chr.properties = c.properties;
        EXPECT_EQ(characteristic_flag_words(chr), c.words);
    }
}

TEST(PeripheralGatt, ProtectionLevelsComeFromTheWholePermissionList) {
    struct Case {
        std::vector<A> permissions;
        ProtectionLevel read, write;
        Words extra_words;
    } cases[] = {
        {{A::Readable, A::Writeable}, ProtectionLevel::Plain, ProtectionLevel::Plain, {}},
        {{A::Readable, A::WriteEncryptionRequired}, ProtectionLevel::Plain, ProtectionLevel::EncryptionRequired,
         {"encrypt-write"}},
        {{A::ReadEncryptionRequired}, ProtectionLevel::EncryptionRequired, ProtectionLevel::Plain, {"encrypt-read"}},
        {{A::WriteEncryptionRequired, A::ReadEncryptionRequired}, ProtectionLevel::EncryptionRequired,
         ProtectionLevel::EncryptionRequired, {"encrypt-read", "encrypt-write"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_protection(c.permissions), c.read);
        EXPECT_EQ(write_protection(c.permissions), c.write);
        BleCharacteristic chr;
        chr.properties = {P::Read};
        chr.permissions = c.permissions;
        Words words{"read"};
        words.insert(words.end(), c.extra_words.begin(), c.extra_words.end());
        EXPECT_EQ(characteristic_flag_words(chr), words);
        EXPECT_EQ(descriptor_flag_words(BleDescriptor{c.permissions, std::nullopt, {}}), c.extra_words);
    }
    EXPECT_EQ(descriptor_flag_words(BleDescriptor{{}, Bytes{1}, {}}), Words{"read"});
}

TEST(PeripheralError, DisplayAndSummary) {
    auto e = bluez_error("org.bluez.Error.NotReady", "Resource Not Ready");
    EXPECT_EQ(e.kind, PeripheralErrorKind::Bluez);
    EXPECT_EQ(e.summary, "D-Bus error: org.bluez.Error.NotReady: Resource Not Ready");
    EXPECT_EQ(display(e), "**BlePeripheral Bluez Error**\n\n\tD-Bus error: org.bluez.Error.NotReady:\n\t\tResource Not Ready");
    // The layer's own failures carry their text as the detail.
    EXPECT_EQ(layer_error("Characteristic not found").detail, "Characteristic not found");
    const std::pair<PeripheralErrorKind, const char*> kinds[] = {
        {PeripheralErrorKind::Bluez, "Bluez"},
        {PeripheralErrorKind::CoreBluetooth, "CoreBluetooth"},
        {PeripheralErrorKind::Windows, "Windows"},
        {PeripheralErrorKind::PermissionDenied, "PermissionDenied"},
        {PeripheralErrorKind::ChannelError, "ChannelError"},
    };
    for (const auto& [kind, name] : kinds) EXPECT_EQ(kind_name(kind), name);
}

TEST(PeripheralEvents, StatusesAnswerWithTheirAttErrors) {
    const std::pair<RequestStatus, std::uint8_t> cases[] = {
        {RequestStatus::Success, 0x00},       {RequestStatus::InvalidHandle, 0x01}, {RequestStatus::RequestNotSupported, 0x06},
        {RequestStatus::InvalidOffset, 0x07}, {RequestStatus::UnlikelyError, 0x0E},
    };
    for (const auto& [status, code] : cases) EXPECT_EQ(att_error(status), code);
}

TEST(PeripheralSubscribers, ChangesAreAddedInNewOrderThenRemovedInOldOrder) {
    SubscriberTable table;
    const Uuid service{1}, chr{2};
    struct Step {
        Words current, added, removed;
    } steps[] = {
        {{"X", "Y"}, {"X", "Y"}, {}},
        {{"Y", "Z"}, {"Z"}, {"X"}},
        {{"Y", "Z"}, {}, {}},
        {{"W", "W", "Z"}, {"W", "W"}, {"Y"}},
        {{}, {}, {"W", "W", "Z"}},
    };
    for (const auto& s : steps) {
        auto change = table.update(service, chr, s.current);
        EXPECT_EQ(change.added, s.added);
        EXPECT_EQ(change.removed, s.removed);
    }
    // Another characteristic has a list of its own.
    EXPECT_EQ(table.update(service, Uuid{3}, {"X"}).added, Words{"X"});
    EXPECT_TRUE(table.current(service, chr).empty());
}

TEST(PeripheralBluez, CentralIdsComeFromDevicePaths) {
    const std::pair<const char*, const char*> cases[] = {
        {"/org/bluez/hci0/dev_AA_BB_CC_DD_EE_0F", "aa:bb:cc:dd:ee:0f"},
        {"/org/bluez/hci1/dev_01_23_45_67_89_ab", "01:23:45:67:89:ab"},
        {"", ""},
        {"/org/bluez/hci0", ""},
        {"/org/bluez/hci0/dev_AA_BB_CC_DD_EE", ""},
        {"/org/bluez/hci0/dev_AA-BB_CC_DD_EE_FF", ""},
        {"/org/bluez/hci0/dev_GG_BB_CC_DD_EE_FF", ""},
    };
    for (const auto& [path, id] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(bluez::client_id(path), id);
    }
}

}  // namespace
}  // namespace ble_peripheral

namespace ble_peripheral {
namespace {

// A central's writes beyond the bound are dropped and reported once it is below the
// bound again, by the distinct heads of what it lost; other centrals are not held up.
TEST(PeripheralWriteBacklog, DropsBeyondTheBoundAndReportsWhatWasLost) {
    WriteBacklog backlog(2);
    const PeripheralRequest phone{"phone", {}, {}}, other{"other", {}, {}};
    const Bytes link1{0, 1, 0, 0, 0, 'a'}, link2{0, 2, 0, 0, 0, 'b'};
    EXPECT_TRUE(backlog.admit(phone, link1));
    EXPECT_TRUE(backlog.admit(phone, link1));
    EXPECT_FALSE(backlog.admit(phone, link2));
    EXPECT_FALSE(backlog.admit(phone, Bytes{0, 2, 0, 0, 0, 'c'}));  // same head: kept once
    EXPECT_FALSE(backlog.admit(phone, Bytes{1}));
    EXPECT_TRUE(backlog.admit(other, link1));
    EXPECT_EQ(backlog.waiting(), 3u);
    EXPECT_FALSE(backlog.report("phone"));  // still at its bound
    EXPECT_FALSE(backlog.drained_after_drops());

    backlog.taken("phone");
    auto report = backlog.report("phone");
    ASSERT_TRUE(report);
    EXPECT_EQ(report->request.client, "phone");
    EXPECT_EQ(report->heads, (std::vector<Bytes>{{0, 2, 0, 0, 0}, {1}}));
    EXPECT_FALSE(report->more);
    EXPECT_FALSE(backlog.report("phone"));  // reported once
    backlog.taken("phone");
    backlog.taken("other");
    EXPECT_TRUE(backlog.drained_after_drops());
    EXPECT_FALSE(backlog.drained_after_drops());

    // Past the heads it keeps, the report says more were lost.
    EXPECT_TRUE(backlog.admit(phone, link1));
    EXPECT_TRUE(backlog.admit(phone, link1));
    for (std::uint8_t id = 0; id < kMaxDroppedHeads + 1; ++id) EXPECT_FALSE(backlog.admit(phone, Bytes{0, id, 0, 0, 0}));
    backlog.taken("phone");
    report = backlog.report("phone");
    ASSERT_TRUE(report);
    EXPECT_EQ(report->heads.size(), kMaxDroppedHeads);
    EXPECT_TRUE(report->more);
}

}  // namespace
}  // namespace ble_peripheral
