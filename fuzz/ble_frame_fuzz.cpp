// Feeds arbitrary writes from up to three centrals to the Bluetooth frame reader and the
// link table that reassembles messages, and cuts arbitrary text into frames. Whatever
// arrives: at most four links, no buffer past the message limit, only UTF-8 delivered,
// a link owned by the central that opened it; and cut frames join back into the text.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "ble/frame.h"
#include "ble/link_table.h"
#include "core/utf8.h"

namespace {

using mirovane::kBleChunkSize;
using mirovane::kBleFrameHeader;
using mirovane::kBleMaxLinks;
using mirovane::kBleMaxMessage;
using Table = mirovane::LinkTable<std::uint64_t>;

void check(bool ok) {
    if (!ok) std::abort();
}

// A write as a phone could make it: raw bytes, or a header and a run of one byte long
// enough to reach the message limit.
std::vector<std::uint8_t> next_write(FuzzedDataProvider& in) {
    if (in.ConsumeBool()) return in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 300));
    std::vector<std::uint8_t> value{in.ConsumeIntegral<std::uint8_t>()};
    const auto id = in.ConsumeIntegralInRange<std::uint32_t>(0, 6);
    for (int shift = 0; shift < 32; shift += 8) value.push_back(static_cast<std::uint8_t>(id >> shift));
    value.resize(value.size() + in.ConsumeIntegralInRange<std::size_t>(0, kBleMaxMessage + 2),
                 in.ConsumeIntegral<std::uint8_t>());
    return value;
}

void reassemble(FuzzedDataProvider& in) {
    Table table;
    std::map<std::uint32_t, std::string> owner;  // who opened each listed link
    std::uint64_t last_seq = 0;
    for (int writes = 0; writes < 64 && in.remaining_bytes() > 0; ++writes) {
        const std::string client(1, static_cast<char>('a' + in.ConsumeIntegralInRange<int>(0, 2)));
        const auto value = next_write(in);
        auto frame = mirovane::read_frame(value);
        check(frame.has_value() == (value.size() >= kBleFrameHeader));
        if (!frame) continue;
        check(frame->payload.size() == value.size() - kBleFrameHeader);

        const bool known = table.find(frame->link_id) != nullptr;
        const bool others = known && owner[frame->link_id] != client;
        auto taken = table.take_frame(client, *frame, [&](const std::string&, std::uint32_t, std::uint64_t seq) {
            check(seq == last_seq + 1);
            last_seq = seq;
            return seq;
        });
        using Outcome = Table::Outcome;
        check((taken.outcome == Outcome::Ignored) == others);
        if (taken.outcome == Outcome::Complete) check(mirovane::is_valid_utf8(taken.text));
        if (taken.outcome == Outcome::TooLong || taken.outcome == Outcome::BadText)
            check(table.find(frame->link_id) == nullptr);

        check(table.size() <= kBleMaxLinks);
        std::map<std::uint32_t, std::string> now;
        for (const auto& [id, link] : table.links()) {
            check(link.buffer.size() <= kBleMaxMessage);
            check(link.endpoint == link.seq);
            if (id != frame->link_id || others) check(!owner.count(id) || owner[id] == link.client);
            now[id] = link.client;
        }
        owner = std::move(now);
    }
}

void cut_and_join(FuzzedDataProvider& in) {
    const auto id = in.ConsumeIntegral<std::uint32_t>();
    const std::string text = in.ConsumeRemainingBytesAsString();
    const auto frames = mirovane::message_frames(id, text);
    check(frames.size() == (text.size() + kBleChunkSize - 1) / kBleChunkSize);
    std::string joined;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        auto frame = mirovane::read_frame(frames[i]);
        check(frame && frame->link_id == id);
        check(!frame->payload.empty() && frame->payload.size() <= kBleChunkSize);
        check(frames[i][0] == (i + 1 == frames.size() ? 1 : 0));
        joined.append(frame->payload.begin(), frame->payload.end());
    }
    check(joined == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    if (in.ConsumeBool()) {
        reassemble(in);
    } else {
        cut_and_join(in);
    }
    return 0;
}
