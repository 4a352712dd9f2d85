// The page against the real command handler, without a window: the helper's setup with
// fake platform services behind a loopback HTTP server that serves the embedded page and
// answers the page's calls.
//
//   GET  /<path>           an embedded asset
//   POST /invoke           {"cmd":NAME,"args":{...}} -> 200 with the answer's JSON text,
//                          or 422 with the rejection's text
//   POST /test/pending     {"name":N} adds a pair request as a phone would
//   GET  /test/answers     [{"name":N,"answer":true|false|null}] the answers so far
//   POST /test/device      {"name":N} pairs a phone directly
//   GET  /test/fits        [heights] the window heights the page asked for
//
// Prints {"event":"listening","port":P} once it serves; ends with the helper's exit code.
#include <cstdio>
#include <filesystem>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "app/runtime.h"
#include "app/setup.h"
#include "commands/dispatch.h"
#include "updates/update_check.h"
#include "config/asset_table.h"
#include "core/oneshot.h"
#include "desktop/headless_desktop.h"
#include "input/input_executor.h"
#include "platform/fake/fake_apps.h"
#include "platform/fake/fake_autostart.h"
#include "platform/fake/fake_input_injector.h"
#include "platform/fake/fake_net_interfaces.h"
#include "platform/fake/fake_popover_window.h"
#include "platform/fake/fake_secret_store.h"
#include "platform/fake/fake_volume.h"
#include "platform/pair_prompt.h"
#include "startup/program.h"
#include "state/app_state.h"

namespace mirovane {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using nlohmann::json;

// Both PairPrompt hooks are overridden as no-ops, so setup gets a prompt that does nothing when a
// pair request arrives.
class QuietPrompt : public PairPrompt {
public:
    void show_near_tray() override {}
    void notify_pair_request(const std::string&) override {}
};

// Holds the pair requests added through /test/pending so /test/answers can report how the page
// answered them. Both vectors are guarded by mutex because handle runs on a separate detached
// thread for each connection.
struct TestRequests {
    std::mutex mutex;
    // Requests still waiting for an answer, each with the receiver that add_pending returned for
    // it.
    std::vector<std::pair<std::string, OneshotReceiver<bool>>> pending;
    // Settled requests, in the order answers() noticed them; an empty optional is written out as
    // JSON null.
    std::vector<std::pair<std::string, std::optional<bool>>> answered;

    // Polls each pending receiver without blocking. A receiver that holds a value moves its
    // request to answered, and erase returns the next iterator so no entry is skipped. Unanswered
    // requests stay pending and are not listed. Example: A answered false and B still open gives
    // [{"name":"A","answer":false}], with B kept for a later poll.
    json answers() {
        std::lock_guard lock(mutex);
        for (auto it = pending.begin(); it != pending.end();) {
            if (auto value = it->second.try_recv()) {
                answered.emplace_back(it->first, *value);
                it = pending.erase(it);
            } else {
                ++it;
            }
        }
        json out = json::array();
        for (const auto& [name, answer] : answered)
            out.push_back({{"name", name}, {"answer", answer ? json(*answer) : json()}});
        return out;
    }
};

// State shared by the event loop, setup and the HTTP threads. run holds it in a shared_ptr, and
// the server thread captures a copy of that pointer.
struct Harness {
    // Start at login and hiding the window go through the desktop's own bridge.
    std::shared_ptr<HeadlessDesktop> desktop = [] {
        auto d = std::make_shared<HeadlessDesktop>();
        d->autostart = std::make_shared<FakeAutostart>();
        return d;
    }();
    std::shared_ptr<App> app = std::make_shared<App>();
    // run also installs this as the app's popover service, so the window heights the page asks for
    // end up in this fake's fits.
    std::shared_ptr<FakePopover> popover = std::make_shared<FakePopover>();
    TestRequests requests;
    // Loaded once; run_program and the GET branch of handle both serve from this table.
    AssetTable assets = embedded_assets();
};

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// Every response goes through here. no-store stops a browser from reusing a stale page or answer
// between runs. keep_alive(false) matches serve_one, which answers one request per connection and
// then shuts the socket.
Response reply(const Request& req, http::status status, std::string body, std::string_view type) {
    Response res{status, req.version()};
    res.set(http::field::content_type, type);
    res.set(http::field::cache_control, "no-store");
    res.keep_alive(false);
    res.body() = std::move(body);
    res.prepare_payload();
    return res;
}

// Hands one page call to the event loop and waits for its answer.
Result<std::string> invoke(Harness& h, const std::string& name, json args) {
    // The promise is shared because respond can be called after this frame has returned on a
    // timeout; set_value then still has a live promise to write to.
    auto done = std::make_shared<std::promise<Result<std::string>>>();
    auto future = done->get_future();
    PageCall call;
    call.name = name;
    call.args = std::move(args);
    // Calls always come as from the main window; the dispatch_command wrapper in run turns this
    // into the flag call.window == "main".
    call.window = "main";
    call.respond = [done](Result<std::string> answer) { done->set_value(std::move(answer)); };
    // The command runs on the desktop's event loop, not on this HTTP thread. desktop is captured
    // by shared_ptr so the posted task keeps it alive.
    h.desktop->post([desktop = h.desktop, call = std::move(call)]() mutable { desktop->call_command(std::move(call)); });
    // After 20 s the HTTP caller gets a 422 carrying this text instead of a hung connection.
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return err("no answer within 20 s");
    return future.get();
}

Response handle(Harness& h, const Request& req) {
    const std::string target(req.target());
    // Parsed with exceptions off: a body that is not JSON, or an empty GET body, becomes a
    // discarded value that fails every is_object check below.
    const json body = json::parse(req.body(), nullptr, false);
    const auto json_reply = [&](const json& value) { return reply(req, http::status::ok, value.dump(), "application/json"); };

    if (req.method() == http::verb::post && target == "/invoke") {
        // A missing or non-string cmd gets a 400. A missing args becomes an empty object.
        if (!body.is_object() || !body.contains("cmd") || !body["cmd"].is_string())
            return reply(req, http::status::bad_request, "expected {\"cmd\":NAME,\"args\":{...}}", "text/plain");
        auto answer = invoke(h, body["cmd"].get<std::string>(), body.value("args", json::object()));
        // An accepted call's answer is already JSON text and passes through unchanged. A rejection
        // becomes a 422 with its message as UTF-8 plain text.
        if (answer) return reply(req, http::status::ok, answer.value(), "application/json");
        return reply(req, http::status::unprocessable_entity, answer.error(), "text/plain; charset=utf-8");
    }
    // Read on every request. Until setup has made the state, /test/pending and /test/device fall
    // through to the final 404.
    auto state = h.app->managed.state;
    if (req.method() == http::verb::post && target == "/test/pending" && state && body.is_object()) {
        const std::string name = body.value("name", "");
        // A missing name becomes an empty string. The id goes back to the caller, and the receiver
        // is kept for /test/answers.
        auto [id, receiver] = state->add_pending(name);
        std::lock_guard lock(h.requests.mutex);
        h.requests.pending.emplace_back(name, std::move(receiver));
        return json_reply({{"id", id}});
    }
    if (req.method() == http::verb::get && target == "/test/answers") return json_reply(h.requests.answers());
    if (req.method() == http::verb::post && target == "/test/device" && state && body.is_object()) {
        Device device = state->add_device(body.value("name", ""), body.value("pk", "AAAA")).value();
        return json_reply({{"id", device.id}});
    }
    if (req.method() == http::verb::get && target == "/test/fits") {
        // fits is read under the popover's own mutex, not under the harness's.
        std::lock_guard lock(h.popover->mutex);
        return json_reply(h.popover->fits);
    }
    if (req.method() == http::verb::get) {
        // The query string is dropped before lookup and / maps to /index.html. For example, GET
        // /?x=1 serves /index.html with the type mime_for gives for that path.
        std::string path = target.substr(0, target.find('?'));
        if (path == "/") path = "/index.html";
        if (const AssetEntry* entry = h.assets.find(path)) {
            auto bytes = h.assets.get(entry->key);
            return reply(req, http::status::ok, std::string(bytes->begin(), bytes->end()), mime_for(path));
        }
    }
    return reply(req, http::status::not_found, "not found", "text/plain");
}

// One request per connection. A read error drops the socket without a reply. A write error is
// ignored, because the socket is shut down either way.
void serve_one(Harness& h, tcp::socket socket) {
    beast::error_code ec;
    beast::flat_buffer buffer;
    Request req;
    http::read(socket, buffer, req, ec);
    if (ec) return;
    Response res = handle(h, req);
    http::write(socket, res, ec);
    socket.shutdown(tcp::socket::shutdown_both, ec);
}

// Each accepted connection gets its own detached thread, so an /invoke waiting up to 20 s does not
// hold up other page requests. The loop ends on the first accept error.
void serve(Harness& h, tcp::acceptor& acceptor) {
    for (;;) {
        beast::error_code ec;
        tcp::socket socket = acceptor.accept(ec);
        if (ec) return;
        std::thread([&h, s = std::move(socket)]() mutable { serve_one(h, std::move(s)); }).detach();
    }
}

// Input commands are carried out on a recording injector.
void fake_input_thread(InputReceiver rx) {
    // Runs until rx.recv() yields nothing. Each command's result is discarded, and the delay
    // callback returns at once, so timed input sequences play out without waiting.
    FakeInputInjector injector;
    InputExecutor executor(injector, [](std::chrono::milliseconds) {});
    while (auto command = rx.recv()) (void)executor.run(*command);
}

int run(const std::filesystem::path& data_dir) {
    auto h = std::make_shared<Harness>();
    auto runtime = std::make_shared<SharedRuntime>();
    // A computer on a home network, so the page shows Wi-Fi as ready.
    NetInterface lan{.name = "wlan0", .address = Ipv4{{192, 168, 1, 20}}, .prefix_len = 24, .up = true, .running = true,
                     .default_route = true};
    // The same address is the fake's only interface address and the value lan_ip returns below, so
    // both views agree.
    auto net = std::make_shared<FakeNetInterfaces>(std::vector<NetInterface>{lan}, lan.address);
    h->app->services.popover = h->popover;
    h->app->services.net = net;
    h->app->lan_ip = [] { return std::string("192.168.1.20"); };

    SetupOptions options;
    options.data_dir = data_dir;
    options.port = 0;
    options.announce = false;
    options.net = net;
    options.secrets = std::make_shared<FakeSecretStore>();
    options.pair_prompt = std::make_shared<QuietPrompt>();
    options.volume = std::make_shared<FakeVolume>();
    options.apps = std::make_shared<FakeApps>();
    options.input_thread = fake_input_thread;
    // The first automatic show is pushed a day out, longer than any test run.
    options.first_show_delay = std::chrono::hours(24);

    asio::io_context io;
    // The acceptor binds and listens on an OS-chosen loopback port here. The port printed after
    // setup is therefore already accepting connections.
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));

    ProgramParts parts{
        .setup =
            [&, options](DesktopApp& d) mutable -> Result<void> {
                auto ready = setup(d, h->app, *runtime, std::move(options));
                if (!ready) return err(ready.error());
                // acceptor is captured by reference; it lives in run's frame, which stays open
                // while run_program runs.
                std::thread([h, &acceptor] { serve(*h, acceptor); }).detach();
                std::cout << json{{"event", "listening"}, {"port", acceptor.local_endpoint().port()}}.dump()
                          << std::endl;
                return {};
            },
        .on_window_event = [](DesktopApp&, const WindowEvent&) {},
        .dispatch_command =
            [app = h->app](DesktopApp&, PageCall& call) {
                return dispatch_command(app, CommandCall{call.name, call.args, call.window == "main"}, call.respond);
            },
    };
    return run_program(*h->desktop, std::move(parts), h->assets);
}

}  // namespace
}  // namespace mirovane

int main(int argc, char** argv) {
    // Only the exact form --data-dir DIR is accepted. Anything else prints the usage line and
    // exits with 2.
    if (argc != 3 || std::string_view(argv[1]) != "--data-dir") {
        std::fprintf(stderr, "usage: mirovane-page-harness --data-dir DIR\n");
        return 2;
    }
    mirovane::exit_with([&] { return mirovane::run(argv[2]); });
}
