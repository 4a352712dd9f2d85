/*
 * Tests the status record sent to the page and the helpers that feed it. status_json serialises a
 * Status with keys in a fixed order and null for absent optionals, and StatusText must give the
 * same text as status_json on every successive call. net_status reports "on" only for private IPv4
 * ranges, and update_check_text decides how long a finished update check stays visible. sample()
 * is the baseline record that each test edits.
 */
#include "commands/status.h"
#include "updates/update_check.h"

#include <gtest/gtest.h>

namespace mirovane {
namespace {

// The fields left unset keep their defaults, which appear in the JSON as code_ttl 300 and as true
// for the enabled flags, input_allowed and firewall_ok.
Status sample() {
    Status s;
    s.code = "K7M2QX";
    s.secs_left = 299;
    s.ble_status = "starting";
    s.name = "Study PC";
    s.ip = "192.168.1.20";
    s.port = 47821;
    s.os = "linux";
    s.net_status = "on";
    s.version = "1.0.0";
    s.update_check = "idle";
    return s;
}

TEST(StatusJson, FieldsInDeclaredOrder) {
    struct Case {
        const char* name;
        Status status;
        std::string json;
    };
    Status with_devices = sample();
    with_devices.enabled = false;
    // Device fields in order are id, name, connected, via and last_seen; an absent via is written
    // as null and a last_seen of 0 as the number 0.
    with_devices.devices = {{"9f2c4a1be07d3356", "Pixel \"8\"", true, "bluetooth", 1735689600},
                            {"0000000000000001", "iPhone", false, std::nullopt, 0}};
    with_devices.pending = {{"a1b2c3d4e5f6", "Ana's phone"}};
    with_devices.update = UpdateInfo{"1.2.0", std::nullopt, true};
    with_devices.firewall_ok = false;
    Status with_notes = sample();
    with_notes.update = UpdateInfo{"2.0.0", "Fixes\nthings", false};
    with_notes.update_check = "checking";

    // Keys follow the record's field order, not byte order as in the pairing payload. An absent
    // update or notes becomes null, and quotes and newlines inside strings are escaped.
    const Case cases[] = {
        {"empty lists and no update", sample(),
         R"({"code":"K7M2QX","secs_left":299,"code_ttl":300,"enabled":true,"wifi_enabled":true,)"
         R"("ble_enabled":true,"apps_enabled":true,"ble_status":"starting","devices":[],"pending":[],)"
         R"("name":"Study PC","ip":"192.168.1.20","port":47821,"os":"linux","net_status":"on",)"
         R"("version":"1.0.0","update":null,"input_allowed":true,"update_check":"idle","firewall_ok":true})"},
        {"devices, pending and an installing update", with_devices,
         R"({"code":"K7M2QX","secs_left":299,"code_ttl":300,"enabled":false,"wifi_enabled":true,)"
         R"("ble_enabled":true,"apps_enabled":true,"ble_status":"starting","devices":[)"
         R"({"id":"9f2c4a1be07d3356","name":"Pixel \"8\"","connected":true,"via":"bluetooth","last_seen":1735689600},)"
         R"({"id":"0000000000000001","name":"iPhone","connected":false,"via":null,"last_seen":0}],)"
         R"("pending":[{"id":"a1b2c3d4e5f6","name":"Ana's phone"}],)"
         R"("name":"Study PC","ip":"192.168.1.20","port":47821,"os":"linux","net_status":"on",)"
         R"("version":"1.0.0","update":{"version":"1.2.0","notes":null,"installing":true},)"
         R"("input_allowed":true,"update_check":"idle","firewall_ok":false})"},
        {"update with notes", with_notes,
         R"({"code":"K7M2QX","secs_left":299,"code_ttl":300,"enabled":true,"wifi_enabled":true,)"
         R"("ble_enabled":true,"apps_enabled":true,"ble_status":"starting","devices":[],"pending":[],)"
         R"("name":"Study PC","ip":"192.168.1.20","port":47821,"os":"linux","net_status":"on",)"
         R"("version":"1.0.0","update":{"version":"2.0.0","notes":"Fixes\nthings","installing":false},)"
         R"("input_allowed":true,"update_check":"checking","firewall_ok":true})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(status_json(c.status), c.json);
    }
}

TEST(StatusJson, InvalidUtf8InANameIsReplaced) {
    Status s = sample();
    s.name = "PC\xff";
    // Byte 0xFF is not valid UTF-8 and is written as U+FFFD, bytes EF BF BD.
    EXPECT_NE(status_json(s).find("\"name\":\"PC\xEF\xBF\xBD\""), std::string::npos);
}

// One poll after another, as the page makes them: every answer is the full record of that
// moment, whether only the seconds moved or anything else changed with them.
TEST(StatusText, EachAnswerIsTheWholeRecordOfItsPoll) {
    std::vector<std::pair<const char*, Status>> polls;
    Status s = sample();
    polls.emplace_back("first", s);
    polls.emplace_back("the same again", s);
    s.secs_left = 298;
    polls.emplace_back("one second on", s);
    s.secs_left = 0;
    polls.emplace_back("expired", s);
    s.code = "ZZZ999";
    s.secs_left = 300;
    polls.emplace_back("a new code", s);
    s.devices = {{"9f2c4a1be07d3356", "Pixel", false, std::nullopt, 1735689600}};
    polls.emplace_back("a phone paired", s);
    s.devices[0].connected = true;
    s.devices[0].via = "wifi";
    polls.emplace_back("the phone connected", s);
    s.pending = {{"a1b2c3d4e5f6", "Ana's phone"}};
    polls.emplace_back("a pair request", s);
    s.update = UpdateInfo{"1.2.0", std::nullopt, false};
    polls.emplace_back("an update found", s);
    s.update->installing = true;
    polls.emplace_back("the update installing", s);
    s.net_status = "off";
    s.secs_left = 12;
    polls.emplace_back("the network gone as the seconds move", s);
    // This code value contains the text of the secs_left key and a number. Output that found a
    // field by searching earlier text for its key would therefore differ from status_json.
    s.code = R"("secs_left":0,")";
    polls.emplace_back("a code that looks like the field before it", s);
    s = sample();
    polls.emplace_back("back to the first", s);

    // One StatusText serves every poll, so nothing it keeps between calls may alter an answer:
    // each must equal a fresh status_json of the same record.
    StatusText text;
    for (const auto& [name, status] : polls) {
        SCOPED_TRACE(name);
        EXPECT_EQ(text.json(status), status_json(status));
    }
}

TEST(NetStatus, OnlyPrivateRangesCount) {
    // Each case is a single interface named eth0; the result of parse_ipv4 is dereferenced, and
    // every literal below is a valid address.
    auto with = [](const char* ip) {
        NetInterface i;
        i.name = "eth0";
        i.address = *parse_ipv4(ip);
        return std::vector<NetInterface>{i};
    };
    const struct {
        const char* name;
        std::vector<NetInterface> interfaces;
        const char* expected;
    } cases[] = {
        {"no interfaces", {}, "off"},
        {"10/8", with("10.1.2.3"), "on"},
        {"172.16/12 low", with("172.16.0.1"), "on"},
        {"172.16/12 high", with("172.31.255.1"), "on"},
        {"172.32 is public", with("172.32.0.1"), "off"},
        {"172.15 is public", with("172.15.0.1"), "off"},
        {"192.168/16", with("192.168.1.20"), "on"},
        {"loopback", with("127.0.0.1"), "off"},
        {"link-local", with("169.254.3.4"), "off"},
        {"shared address space", with("100.64.0.1"), "off"},
        {"public", with("8.8.8.8"), "off"},
    };
    // "on" needs an address in 10/8, 172.16/12 or 192.168/16. 172.15 and 172.32 sit just outside
    // the middle range, and loopback, 169.254 link-local and 100.64 shared space count as off,
    // like public addresses.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(net_status(c.interfaces), c.expected);
    }
}

TEST(UpdateCheckText, SixtySecondWindow) {
    const WallTime t0 = WallTime(std::chrono::seconds(1'700'000'000));
    using std::chrono::seconds;
    const struct {
        const char* name;
        UpdateCheck check;
        std::optional<WallTime> stored;
        WallTime now;
        const char* expected;
    } cases[] = {
        {"idle", UpdateCheck::Idle, std::nullopt, t0, "idle"},
        {"checking however old", UpdateCheck::Checking, t0, t0 + seconds(86400), "checking"},
        {"latest just now", UpdateCheck::Latest, t0, t0, "latest"},
        {"latest 59 s ago", UpdateCheck::Latest, t0, t0 + seconds(59), "latest"},
        {"latest 60 s ago", UpdateCheck::Latest, t0, t0 + seconds(60), "idle"},
        {"failed 59.9 s ago", UpdateCheck::Failed, t0, t0 + std::chrono::milliseconds(59900), "failed"},
        {"failed with the clock gone back", UpdateCheck::Failed, t0, t0 - seconds(1), "idle"},
    };
    // Latest and Failed stay visible only while now minus stored is at least 0 and under 60 s. At
    // 59 s and 59.9 s they still show, while exactly 60 s, or a clock that moved back 1 s, gives
    // idle. Checking shows however old it is.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(update_check_text(c.check, c.stored, c.now), c.expected);
    }
}

}  // namespace
}  // namespace mirovane
