// Frames as phones write them and as the helper cuts messages, and the link table that
// reassembles messages, owns links per central and evicts the oldest.
#include "ble/frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ble/link_table.h"
#include "frame_bytes.h"

namespace mirovane {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Shorthand so the cases read as frame(flags, link id, payload) in the order a phone writes them.
Bytes frame(std::uint8_t flags, std::uint32_t id, std::string_view payload) { return test::phone_frame(flags, id, payload); }

// A frame needs at least five bytes: one flag byte and a four-byte little-endian link id, so 78 56
// 34 12 reads as 0x12345678. Only bit 0 of the flags ends a message, so 0xFE does not end one and
// 0xFF does. Four bytes are rejected, while a bare header is a valid empty frame.
TEST(BleFrame, ReadsFlagsLinkIdAndPayload) {
    struct Case {
        const char* name;
        Bytes value;
        bool valid, ends;
        std::uint32_t id;
        std::string payload;
    } cases[] = {
        {"too short", {0x01, 0x78, 0x56, 0x34}, false, false, 0, ""},
        {"header only, end", {0x01, 0x78, 0x56, 0x34, 0x12}, true, true, 0x12345678, ""},
        {"other flag bits ignored", {0xFE, 0x01, 0, 0, 0, 'h', 'i'}, true, false, 1, "hi"},
        {"all flag bits", {0xFF, 0xff, 0xff, 0xff, 0xff, 'x'}, true, true, 0xffffffff, "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto f = read_frame(c.value);
        ASSERT_EQ(f.has_value(), c.valid);
        // An invalid frame has no fields to compare.
        if (!f) continue;
        EXPECT_EQ(f->ends_message, c.ends);
        EXPECT_EQ(f->link_id, c.id);
        EXPECT_EQ(std::string(f->payload.begin(), f->payload.end()), c.payload);
    }
}

// Messages are cut by byte count: 156 bytes give pieces of 155 and 1. Only the last piece carries
// flag 0x01, every piece repeats the link id, and an empty message yields no frames at all.
TEST(BleFrame, MessagesAreCutIntoPiecesOf155Bytes) {
    struct Case {
        std::size_t size;
        std::vector<std::size_t> pieces;
    } cases[] = {{0, {}}, {1, {1}}, {155, {155}}, {156, {155, 1}}, {310, {155, 155}}, {311, {155, 155, 1}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        auto frames = message_frames(0x12345678, std::string(c.size, 'a'));
        ASSERT_EQ(frames.size(), c.pieces.size());
        for (std::size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i].size(), kBleFrameHeader + c.pieces[i]);
            EXPECT_EQ(frames[i][0], i + 1 == frames.size() ? 0x01 : 0x00);
            EXPECT_EQ(Bytes(frames[i].begin() + 1, frames[i].begin() + 5), (Bytes{0x78, 0x56, 0x34, 0x12}));
        }
    }
    // 65536 bytes make 422 full pieces (65410 bytes) plus a 126-byte remainder, so 423 frames.
    EXPECT_EQ(message_frames(1, std::string(65536, 'x')).size(), 423u);
}

// With 154 'a' bytes, the first cut at 155 falls after the euro sign's first byte. Joining the
// payloads must still restore the exact text, because pieces are cut by bytes and not by
// characters.
TEST(BleFrame, PiecesJoinBackIntoTheTextEvenWhereACharacterIsSplit) {
    std::string text(154, 'a');
    text += "\xE2\x82\xAC tail";  // the euro sign straddles the first cut
    std::string joined;
    for (const auto& f : message_frames(7, text)) {
        auto read = read_frame(f);
        ASSERT_TRUE(read);
        joined.append(read->payload.begin(), read->payload.end());
    }
    EXPECT_EQ(joined, text);
    // link_hex always writes eight lowercase hex digits, padding 0xab to "000000ab".
    EXPECT_EQ(link_hex(0x12345678), "12345678");
    EXPECT_EQ(link_hex(0xab), "000000ab");
}

// The table with a plain counter as each link's endpoint.
struct Table {
    LinkTable<int> table;
    // The seq values passed to the factory are recorded in the order links are made, so tests can
    // check that a reused id makes a new link.
    std::vector<std::uint64_t> started;  // seq of every link made, in order

    // read_frame's result is dereferenced unchecked, so only well-formed frames may be passed. The
    // factory runs only when a frame starts a new link, and it returns that link's seq as the
    // endpoint.
    LinkTable<int>::Taken take(const std::string& client, const Bytes& value) {
        return table.take_frame(client, *read_frame(value), [this](const std::string&, std::uint32_t, std::uint64_t seq) {
            started.push_back(seq);
            return static_cast<int>(seq);
        });
    }
    // Ids come out in the order links() yields them; the tests below rely on that order being
    // ascending by id.
    std::vector<std::uint32_t> ids() const {
        std::vector<std::uint32_t> out;
        for (const auto& [id, link] : table.links()) out.push_back(id);
        return out;
    }
};
using Outcome = LinkTable<int>::Outcome;

// Even an empty ended frame opens link 9 with seq 1 and delivers an empty message.
TEST(BleLinkTable, AnEmptyEndFrameMakesALinkAndAnEmptyMessage) {
    Table t;
    auto taken = t.take("phone", frame(0x01, 9, ""));
    EXPECT_EQ(taken.outcome, Outcome::Complete);
    EXPECT_EQ(taken.text, "");
    EXPECT_EQ(t.started, (std::vector<std::uint64_t>{1}));
}

// The limit is 65536 bytes per message. Two 32768-byte halves complete it, and one more byte fails
// with TooLong before any end flag arrives. Invalid UTF-8 is judged on the joined message, so a
// lead byte in one frame and a bad follower in the next still fail. Every failure closes the link.
TEST(BleLinkTable, MessagesUpToTheLimitPassOneByteMoreClosesTheLink) {
    const std::string half(32768, 'm');
    struct Case {
        const char* name;
        std::vector<Bytes> frames;
        Outcome last;
    } cases[] = {
        {"65536 in two frames", {frame(0, 1, half), frame(1, 1, half)}, Outcome::Complete},
        {"65537, last byte without end flag", {frame(0, 1, half), frame(0, 1, half), frame(0, 1, "x")}, Outcome::TooLong},
        {"65537 in one ended frame", {frame(1, 1, half + half + "x")}, Outcome::TooLong},
        {"invalid UTF-8", {frame(0, 1, "ok \xC3"), frame(1, 1, "\x28")}, Outcome::BadText},
        {"overlong form", {frame(1, 1, "\xC0\xAF")}, Outcome::BadText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Table t;
        // Only the outcome of the last frame is kept and checked.
        LinkTable<int>::Taken taken;
        for (const auto& f : c.frames) taken = t.take("phone", f);
        EXPECT_EQ(taken.outcome, c.last);
        EXPECT_EQ(t.table.size(), c.last == Outcome::Complete ? 1u : 0u);
        if (c.last == Outcome::Complete) {
            EXPECT_EQ(taken.text.size(), 65536u);
            // After delivery the link remains, with its buffer emptied for the next message.
            EXPECT_TRUE(t.table.find(1)->buffer.empty());
        }
    }
}

// The table holds four links, so link 1 (seq 1) is removed when link 5 arrives. Reusing id 1 then
// makes seq 6, which removes the oldest left, seq 2 (id 2).
TEST(BleLinkTable, AFifthLinkRemovesTheOldest) {
    Table t;
    for (std::uint32_t id = 1; id <= 5; ++id) t.take("phone", frame(1, id, "{}"));
    EXPECT_EQ(t.ids(), (std::vector<std::uint32_t>{2, 3, 4, 5}));
    // The first link's id again: a new link with seq 6, which removes seq 2.
    t.take("phone", frame(1, 1, "{}"));
    EXPECT_EQ(t.ids(), (std::vector<std::uint32_t>{1, 3, 4, 5}));
    EXPECT_EQ(t.table.find(1)->seq, 6u);
}

// The phone owns link 1 and the stranger owns 2 to 4, which fills the table. Each stranger link
// from 5 to 9 removes the stranger's own oldest link, leaving {1, 7, 8, 9}. The newcomer owns
// nothing, so it removes the oldest link overall, the phone's link 1.
TEST(BleLinkTable, ANewLinkRemovesItsOwnCentralsOldestFirst) {
    Table t;
    t.take("phone", frame(1, 1, "{}"));
    for (std::uint32_t id = 2; id <= 4; ++id) t.take("stranger", frame(1, id, "{}"));
    // The stranger's new links push out its own, never the phone's.
    for (std::uint32_t id = 5; id <= 9; ++id) t.take("stranger", frame(1, id, "{}"));
    EXPECT_EQ(t.ids(), (std::vector<std::uint32_t>{1, 7, 8, 9}));
    // A central with no link yet takes the place of the oldest of all.
    t.take("newcomer", frame(1, 10, "{}"));
    EXPECT_EQ(t.ids(), (std::vector<std::uint32_t>{7, 8, 9, 10}));
}

TEST(BleLinkTable, ALinkBelongsToTheCentralThatOpenedIt) {
    Table t;
    t.take("alice", frame(0, 42, "par"));
    // Bob's frame on alice's id is ignored and leaves her buffered "par" untouched.
    EXPECT_EQ(t.take("bob", frame(1, 42, "xx")).outcome, Outcome::Ignored);
    EXPECT_EQ(t.take("alice", frame(1, 42, "tial")).text, "partial");
    t.take("alice", frame(1, 43, "{}"));
    t.take("bob", frame(1, 44, "{}"));
    // Dropping a central removes every link it opened, here 42 and 43.
    t.table.drop_central("alice");
    EXPECT_EQ(t.ids(), (std::vector<std::uint32_t>{44}));
    // Once alice's link is gone, bob may take its id.
    EXPECT_EQ(t.take("bob", frame(1, 42, "mine")).outcome, Outcome::Complete);
    EXPECT_EQ(t.table.find(42)->client, "bob");
}

}  // namespace
}  // namespace mirovane
