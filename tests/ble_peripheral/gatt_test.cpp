// The pure rules of the peripheral layer: UUID text, attribute flags and protection,
// error display, ATT error codes, subscriber changes, central ids and the fair lanes of
// the owner's event queue.
#include <gtest/gtest.h>

#include "ble_peripheral/bluez/dbus_util.h"
#include "ble_peripheral/error.h"
#include "ble_peripheral/events.h"
#include "ble_peripheral/gatt.h"
#include "ble_peripheral/subscribers.h"
#include "ble_peripheral/fair_queue.h"

namespace ble_peripheral {
namespace {

using P = CharacteristicProperty;
using A = AttributePermission;
using Words = std::vector<std::string>;

// Hex digits are accepted in either case and printed back in lowercase; byte 0 is the first pair
// and byte 15 the last. The rejected strings are empty, one digit short, one digit long, hyphen
// misplaced, containing a non-hex 'g', and a '+' in place of a hyphen.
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

// Plain and encryption-required variants share a bit, so Notify with NotifyEncryptionRequired
// gives 0x10 and a single "notify" word, and repeats collapse. The words follow a fixed order, not
// the input order. The default set gives 0x1A: read 0x02, write 0x08 and notify 0x10.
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

// Each level is judged from the whole list regardless of order: any ReadEncryptionRequired makes
// reads EncryptionRequired. The encryption words follow the property words, with "encrypt-read"
// before "encrypt-write". A descriptor without a value gets only those encryption words.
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
    // A descriptor that holds a fixed value is readable even with no permissions listed.
    EXPECT_EQ(descriptor_flag_words(BleDescriptor{{}, Bytes{1}, {}}), Words{"read"});
}

TEST(PeripheralError, DisplayAndSummary) {
    auto e = bluez_error("org.bluez.Error.NotReady", "Resource Not Ready");
    EXPECT_EQ(e.kind, PeripheralErrorKind::Bluez);
    EXPECT_EQ(e.summary, "D-Bus error: org.bluez.Error.NotReady: Resource Not Ready");
    // The display puts the kind name in a bold header, then the error name and its message on
    // separate indented lines.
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
    // kind_name spells each of the five kinds exactly as its enumerator.
    for (const auto& [kind, name] : kinds) EXPECT_EQ(kind_name(kind), name);
}

TEST(PeripheralEvents, StatusesAnswerWithTheirAttErrors) {
    const std::pair<RequestStatus, std::uint8_t> cases[] = {
        {RequestStatus::Success, 0x00},       {RequestStatus::InvalidHandle, 0x01}, {RequestStatus::RequestNotSupported, 0x06},
        {RequestStatus::InvalidOffset, 0x07}, {RequestStatus::UnlikelyError, 0x0E},
    };
    // Each status maps to one ATT error byte, from 0x00 for success to 0x0E for an unlikely error.
    for (const auto& [status, code] : cases) EXPECT_EQ(att_error(status), code);
}

// Each update compares the new list with the last one for that characteristic and counts
// duplicates. From {Y, Z} to {W, W, Z}, both W are added and Y is removed. Additions follow the
// new list's order and removals the old one's; an unchanged list reports nothing.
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

// The part after "dev_" becomes a lowercase address with colons. Anything other than six two-digit
// hex groups joined by underscores, or a path with no device part, gives an empty id.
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

// What a taker gets from the lanes, written "lane:item", "lane!" for a cut report and
// "sys:item" for a system item, in the order taken until nothing is left.
std::vector<std::string> take_all(FairLanes<std::string>& lanes) {
    std::vector<std::string> out;
    while (auto taken = lanes.take())
        out.push_back(taken->lane.empty() ? "sys:" + *taken->item
                                          : taken->lane + (taken->item ? ":" + *taken->item : "!"));
    return out;
}

TEST(PeripheralFairLanes, TheSystemFirstThenCentralsInTurnEachInItsOwnOrder) {
    // The limits are the items and bytes one lane may hold, then the items and bytes all lanes may
    // hold together, as the later cases show.
    FairLanes<std::string> lanes({8, 1000, 100, 10000});
    std::vector<std::string> dropped;
    for (const char* item : {"1", "2", "3"}) EXPECT_EQ(lanes.push("flood", item, 10, dropped), Pushed::Queued);
    EXPECT_EQ(lanes.push("phone", "1", 10, dropped), Pushed::Queued);
    lanes.push_system("radio");
    EXPECT_EQ(lanes.push("other", "1", 10, dropped), Pushed::Queued);
    EXPECT_EQ(lanes.push("phone", "2", 10, dropped), Pushed::Queued);
    EXPECT_EQ(lanes.items(), 6u);
    EXPECT_EQ(lanes.bytes(), 60u);
    // System items come first. Then lanes take turns in the order they first received items, one
    // item per turn, and each lane keeps its own order, so flood goes 1, 2, 3 around the others.
    EXPECT_EQ(take_all(lanes),
              (std::vector<std::string>{"sys:radio", "flood:1", "phone:1", "other:1", "flood:2", "phone:2", "flood:3"}));
    EXPECT_TRUE(dropped.empty());
    EXPECT_TRUE(lanes.empty());
    EXPECT_EQ(lanes.items(), 0u);
    EXPECT_EQ(lanes.bytes(), 0u);
}

// The lane limit is exceeded by a fourth item when three are allowed, by 60 + 30 + 20 = 110 bytes
// against 100, or by one 101-byte item on its own. The push that goes over returns Cut.
TEST(PeripheralFairLanes, ALaneBeyondItsBoundIsCutAndReportedOnceInItsPlace) {
    const struct {
        const char* name;
        FairLimits limits;
        std::vector<std::size_t> flood;  // bytes of each of the flooding lane's items
    } cases[] = {
        {"by items", {3, 1000, 100, 10000}, {1, 1, 1, 1}},
        {"by bytes", {10, 100, 100, 10000}, {60, 30, 20}},
        {"one item beyond the bytes", {10, 100, 100, 10000}, {101}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FairLanes<std::string> lanes(c.limits);
        std::vector<std::string> dropped;
        EXPECT_EQ(lanes.push("phone", "1", 1, dropped), Pushed::Queued);
        for (std::size_t i = 0; i < c.flood.size(); ++i)
            EXPECT_EQ(lanes.push("flood", std::to_string(i), c.flood[i], dropped),
                      i + 1 < c.flood.size() ? Pushed::Queued : Pushed::Cut);
        // The dropped items are the lane's queued items plus the one that went over.
        EXPECT_EQ(dropped.size(), c.flood.size());  // the cut lane's items and the last one
        EXPECT_EQ(lanes.items("flood"), 0u);
        EXPECT_EQ(lanes.items(), 1u);
        // Cut again before the report is taken: still one report, before what comes later.
        for (std::size_t i = 0; i < c.flood.size(); ++i) lanes.push("flood", "again", c.flood[i], dropped);
        EXPECT_EQ(lanes.push("flood", "later", 1, dropped), Pushed::Queued);
        EXPECT_EQ(lanes.push("phone", "2", 1, dropped), Pushed::Queued);
        EXPECT_EQ(take_all(lanes), (std::vector<std::string>{"phone:1", "flood!", "phone:2", "flood:later"}));
    }
}

// When all lanes together would exceed a total, the lane holding the most after the push is cut.
// With 5 items allowed, flood's 4 beat phone's 2. With 100 bytes allowed, flood's 90 beat phone's
// 12. In the last case the phone would hold 90 bytes against flood's 40, so the phone is cut
// instead, and its report takes the phone's turn between flood's items.
TEST(PeripheralFairLanes, BeyondTheTotalTheLaneHoldingTheMostIsCut) {
    const struct {
        const char* name;
        FairLimits limits;
        std::size_t flood_items, flood_bytes;  // what the flooding lane holds first
        std::size_t phone_bytes;               // of each of the phone's two items
        std::vector<std::string> taken;
    } cases[] = {
        {"by items: the flood is cut", {10, 1000, 5, 10000}, 4, 1, 1, {"flood!", "phone:1", "phone:2"}},
        {"by bytes: the flood is cut", {10, 1000, 100, 100}, 3, 30, 6, {"flood!", "phone:1", "phone:2"}},
        // The phone would hold the most: the lane that pushes is the one cut.
        {"by bytes: the phone is cut", {10, 1000, 100, 100}, 2, 20, 45, {"flood:0", "phone!", "flood:1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FairLanes<std::string> lanes(c.limits);
        std::vector<std::string> dropped;
        for (std::size_t i = 0; i < c.flood_items; ++i)
            ASSERT_EQ(lanes.push("flood", std::to_string(i), c.flood_bytes, dropped), Pushed::Queued);
        ASSERT_EQ(lanes.push("phone", "1", c.phone_bytes, dropped), Pushed::Queued);
        lanes.push("phone", "2", c.phone_bytes, dropped);
        // Whichever lane is cut, the queue stays within both totals afterwards.
        EXPECT_LE(lanes.items(), c.limits.total_items);
        EXPECT_LE(lanes.bytes(), c.limits.total_bytes);
        EXPECT_EQ(take_all(lanes), c.taken);
    }
}

// A held lane keeps its items but gets no turns, so ready() is false while empty() is not. It
// still fills and can be cut: with two items allowed, phone holds "1" and "2", and "3" cuts all
// three. The cut report is handed out even while the lane is held, but "4" waits for release.
TEST(PeripheralFairLanes, AHeldLaneIsPassedOverButForItsCutReport) {
    FairLanes<std::string> lanes({2, 1000, 100, 10000});
    std::vector<std::string> dropped;
    lanes.push("phone", "1", 1, dropped);
    lanes.push("other", "1", 1, dropped);
    lanes.hold("phone");
    EXPECT_EQ(take_all(lanes), (std::vector<std::string>{"other:1"}));
    EXPECT_FALSE(lanes.ready());
    EXPECT_FALSE(lanes.empty());
    // Still filled, still cut, and the report comes out while held.
    lanes.push("phone", "2", 1, dropped);
    EXPECT_EQ(lanes.push("phone", "3", 1, dropped), Pushed::Cut);
    EXPECT_TRUE(lanes.ready());
    lanes.push("phone", "4", 1, dropped);
    EXPECT_EQ(take_all(lanes), (std::vector<std::string>{"phone!"}));
    lanes.release("phone");
    EXPECT_EQ(take_all(lanes), (std::vector<std::string>{"phone:4"}));
    EXPECT_TRUE(lanes.empty());
}

// Lane rules for the queue: items starting with "sys" go to the system lane, any other item's lane
// is the text before the first ':', its size is its length, and a cut report is the lane name plus
// "!".
struct StringLanes {
    static std::optional<std::string> lane(const std::string& item) {
        if (item.rfind("sys", 0) == 0) return std::nullopt;
        return item.substr(0, item.find(':'));
    }
    static std::size_t bytes(const std::string& item) { return item.size(); }
    static std::string cut(const std::string& lane) { return lane + "!"; }
};

TEST(PeripheralFairQueue, EndsRefusalsAndTheMomentACutBurstHasDrained) {
    // With two items per lane allowed, a:3 cuts lane a.
    auto [tx, rx] = make_fair_queue<std::string, StringLanes>({2, 1000, 100, 10000});
    int drained = 0;
    tx.on_drained([&] { ++drained; });
    EXPECT_EQ(tx.push("a:1"), Pushed::Queued);
    EXPECT_EQ(tx.push("a:2"), Pushed::Queued);
    EXPECT_EQ(tx.push("a:3"), Pushed::Cut);
    EXPECT_EQ(tx.push("sys"), Pushed::Queued);
    EXPECT_TRUE(rx.ready());
    EXPECT_EQ(rx.try_take(), "sys");
    EXPECT_EQ(drained, 0);
    EXPECT_EQ(rx.try_take(), "a!");
    // The drained callback fires once the cut report has been taken and nothing remains queued.
    EXPECT_EQ(drained, 1);  // nothing waits any more after the cut
    EXPECT_FALSE(rx.try_take());
    EXPECT_EQ(tx.push("b:1"), Pushed::Queued);
    EXPECT_EQ(rx.try_take(), "b:1");
    // Later pushes and takes without a cut do not fire the drained callback again.
    EXPECT_EQ(drained, 1);  // no cut since

    // The sender gone: what it queued is still taken, then the queue has ended.
    EXPECT_EQ(tx.push("b:2"), Pushed::Queued);
    tx.close();
    // Closing the sender does not end the queue while items remain; it ends only after b:2 is
    // taken.
    EXPECT_FALSE(rx.ended());
    EXPECT_EQ(rx.try_take(), "b:2");
    EXPECT_TRUE(rx.ended());

    // The receiver gone: pushes are refused.
    auto [tx2, rx2] = make_fair_queue<std::string, StringLanes>({2, 1000, 100, 10000});
    EXPECT_TRUE(tx2.receiver_alive());
    rx2.close();
    EXPECT_FALSE(tx2.receiver_alive());
    // Once the receiver is closed, the sender sees it as gone and every push returns Closed.
    EXPECT_EQ(tx2.push("a:1"), Pushed::Closed);
}

}  // namespace
}  // namespace ble_peripheral
