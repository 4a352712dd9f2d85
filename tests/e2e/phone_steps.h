#pragma once
// A phone's steps against the host, for tests that care about their outcome, not their
// messages: pairing through the page's code and Allow, and greeting with one sealed ping.
#include <optional>
#include <stdexcept>
#include <string>

#include "host_process.h"
#include "replies.h"
#include "support/phone_client.h"

namespace mirovane::e2e {

// Pairs `phone` with the host on `port`, allowing the request through the page. The first
// thing that went wrong, or nothing.
inline std::optional<std::string> pair_through_page(HostProcess& host, std::uint16_t port, PhoneClient& phone) {
    try {
        const nlohmann::json status = host.command("status");
        if (!status.contains("ok")) return "status: " + status.dump();
        PhoneSocket socket(port);
        socket.send(phone.pake1(status["ok"]["code"].get<std::string>()));
        auto pake2 = socket.receive();
        if (tag_of(pake2) != "pake2") return "pake1 answered " + tag_of(pake2);
        auto pake3 = phone.pake3(*pake2);
        if (!pake3.ok()) return pake3.error();
        socket.send(*pake3);
        if (const auto waiting = socket.receive(); tag_of(waiting) != "waiting") return "pake3 answered " + tag_of(waiting);
        const nlohmann::json pending = host.command("status");
        if (!pending.contains("ok") || pending["ok"]["pending"].empty()) return "no pending request";
        host.command("answer_pair", {{"id", pending["ok"]["pending"][0]["id"]}, {"allow", true}});
        auto paired = socket.receive();
        if (!paired) return "no answer to the allowed request";
        if (auto info = phone.paired(*paired); !info.ok()) return info.error();
        return std::nullopt;
    } catch (const std::exception& e) {
        return e.what();
    }
}

// Greets and sends one sealed ping (the helper saves the phone's last-seen time once a
// sealed message opens). Nothing when it was answered; else the first reply to the hello
// when it is not "hello_ack", or what went wrong.
inline std::optional<std::string> greet_and_ping(std::uint16_t port, PhoneClient& phone) {
    try {
        PhoneSocket socket(port);
        socket.send(phone.hello());
        auto ack = socket.receive();
        if (tag_of(ack) != "hello_ack") return ack.value_or("<closed>");
        if (!phone.hello_ack(*ack).ok()) return "hello_ack from another key";
        socket.send(phone.seal(R"({"t":"ping"})"));
        for (int i = 0; i < 4; ++i) {  // welcome, now, then the pong
            auto reply = socket.receive();
            if (!reply) return "<closed>";
            auto inner = phone.open(*reply);
            if (inner.ok() && PhoneClient::tag_of(*inner) == "pong") return std::nullopt;
        }
        return "no pong";
    } catch (const std::exception& e) {
        return e.what();
    }
}

}  // namespace mirovane::e2e
