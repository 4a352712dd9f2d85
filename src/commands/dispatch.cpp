/*
 * Maps each command name to a body that reads strictly typed JSON arguments, reaches the managed
 * state and platform services through the App, and answers through the Responder. Synchronous
 * bodies answer before returning. The three asynchronous ones hand their responder to
 * spawn_answer, which runs a coroutine on app.runtime and turns its result, or an exception that
 * escapes it, into one answer. The table is built once, on first use. When a managed member is
 * null, most commands answer with an error, and a few answer null quietly.
 */
#include "commands/dispatch.h"

#include <boost/asio/co_spawn.hpp>

#include <cmath>
#include <exception>
#include <unordered_map>

#include "commands/status_builder.h"
#include "updates/update_check.h"
#include "state/app_state.h"
#include "server/firewall.h"

namespace mirovane {

namespace {

using nlohmann::json;

constexpr std::string_view kNull = "null";
constexpr std::string_view kBluetoothUnavailable = "Bluetooth isn't available";
constexpr std::string_view kPairRequestGone = "This pair request is no longer waiting.";

// Argument reading, strict by JSON type: true/false are booleans, 0/1 are not.
Result<const json*> find_arg(const CommandCall& call, const char* key) {
    // Args that are not an object, such as null or an array, fail the same way as a missing key.
    // The returned pointer points into call.args, so it is only valid while the call lives.
    if (!call.args.is_object() || !call.args.contains(key))
        return err("missing argument `" + std::string(key) + "` for command `" + call.name + "`");
    return &call.args.at(key);
}

Result<bool> bool_arg(const CommandCall& call, const char* key) {
    auto value = find_arg(call, key);
    if (!value) return err(value.error());
    // There is no coercion: {"enabled":1} fails with "expected a boolean".
    if (!(*value)->is_boolean())
        return err("invalid args `" + std::string(key) + "` for command `" + call.name + "`: expected a boolean");
    return (*value)->get<bool>();
}

Result<std::string> string_arg(const CommandCall& call, const char* key) {
    auto value = find_arg(call, key);
    if (!value) return err(value.error());
    if (!(*value)->is_string())
        return err("invalid args `" + std::string(key) + "` for command `" + call.name + "`: expected a string");
    return (*value)->get<std::string>();
}

Result<double> number_arg(const CommandCall& call, const char* key) {
    auto value = find_arg(call, key);
    if (!value) return err(value.error());
    // is_number accepts integer and floating JSON numbers alike, and get<double> converts them, so
    // a height of 300 arrives as 300.0.
    if (!(*value)->is_number())
        return err("invalid args `" + std::string(key) + "` for command `" + call.name + "`: expected a number");
    return (*value)->get<double>();
}

CommandAnswer null_answer() { return std::string(kNull); }

Result<std::shared_ptr<AppState>> app_state(const App& app, const CommandCall& call) {
    auto state = app.managed.state;
    // A null state means its setup step has not run. The error names the command, for example
    // "state not managed for command `new_code`".
    if (!state) return err("state not managed for command `" + call.name + "`");
    return state;
}

// Runs an asynchronous body on the shared runtime and answers with its outcome; a body
// that ends by an exception or a panic still answers, once.
void spawn_answer(const App& app, boost::asio::awaitable<CommandAnswer> body, Responder respond) {
    // The responder is shared because both lambdas hold it. The body calls it when it returns
    // normally, and the completion handler calls it only when an exception escaped, so it is
    // called once either way.
    auto shared = std::make_shared<Responder>(std::move(respond));
    boost::asio::co_spawn(
        app.runtime,
        [body = std::move(body), shared]() mutable -> boost::asio::awaitable<void> {
            (*shared)(co_await std::move(body));
        },
        [shared](std::exception_ptr failure) {
            // A null exception_ptr means the body finished and has already answered; answering
            // again would send a second answer.
            if (!failure) return;
            try {
                // Rethrowing is how the exception's type is inspected: a Panic gives its message,
                // a standard exception gives what(), and anything else gives a fixed text.
                std::rethrow_exception(failure);
            } catch (const Panic& p) {
                (*shared)(err(p.message()));
            } catch (const std::exception& e) {
                (*shared)(err(e.what()));
            } catch (...) {
                (*shared)(err("the command failed"));
            }
        });
}

// Both a null control (no Bluetooth task registered) and a failed send (its receiving end is gone)
// report unavailable. Success only means the request was queued, not that the switch happened.
boost::asio::awaitable<CommandAnswer> set_bluetooth(std::shared_ptr<BleControl> control, bool enabled) {
    if (!control) co_return err(std::string(kBluetoothUnavailable));
    const bool queued = co_await control->sender.send(enabled, boost::asio::use_awaitable);
    if (!queued) co_return err(std::string(kBluetoothUnavailable));
    co_return std::string(kNull);
}

boost::asio::awaitable<CommandAnswer> install_update(AppHandle app) {
    auto updates = app->managed.updates;
    if (!updates || !app->services.updater) co_return err("No update available");
    std::optional<UpdateRelease> found;
    {
        // The release is copied under the lock, so update_mutex is not held across the
        // installation's co_await.
        std::lock_guard lock(updates->update_mutex);
        found = updates->update;
    }
    if (!found) co_return err("No update available");
    // exchange(true) tests and claims the flag in one step: a call made while another installs
    // gets null at once and starts nothing.
    if (updates->installing.exchange(true)) co_return std::string(kNull);
    // Cleared however a failed installation ends, a failure that escapes the updater
    // included. After a success the new program is in place and the restart under way: the
    // flag stays, so no second installation runs into the restart.
    struct ClearInstalling {
        std::atomic<bool>& flag;
        bool installed = false;
        ~ClearInstalling() {
            if (!installed) flag = false;
        }
    };
    // This error is only an initial value so the result can outlive the guard's scope; the install
    // result always overwrites it.
    Result<bool> installed = err("");
    {
        // The guard's destructor also runs when install throws, which clears the flag. installed
        // becomes true only after a successful result, and only that keeps the flag set.
        ClearInstalling clear{updates->installing};
        installed = co_await app->services.updater->install(std::move(*found));
        clear.installed = installed.ok();
    }
    if (!installed) co_return err(installed.error());
    // Without an AppControl, the answer is still null and no restart is requested.
    if (app->services.control) app->services.control->restart();
    co_return std::string(kNull);
}

boost::asio::awaitable<CommandAnswer> check_for_updates(AppHandle app) {
    auto updates = app->managed.updates;
    if (!updates || !app->services.updater) co_return err("Update checks are not available.");
    auto found = co_await run_update_check(*updates, *app->services.updater);
    if (!found) co_return err(found.error());
    // The answer is the JSON text true or false, depending on whether run_update_check found
    // something.
    co_return std::string(*found ? "true" : "false");
}

using Body = bool (*)(const AppHandle&, const CommandCall&, Responder&);

// Each body answers exactly once; `respond` is moved into asynchronous tasks.
const std::unordered_map<std::string_view, Body>& commands() {
    // The table is a function-local static, so it is initialised once in a thread-safe way, and
    // its string_view keys refer to string literals that never go away. Capture-less lambdas
    // convert to Body. The form `return respond(...), true` answers and reports the command as
    // handled in one statement.
    static const std::unordered_map<std::string_view, Body> table = {
        {"quit",
         [](const AppHandle& app, const CommandCall&, Responder& respond) {
             if (app->services.control) app->services.control->exit(0);
             respond(null_answer());
             return true;
         }},
        {"status",
         [](const AppHandle& app, const CommandCall&, Responder& respond) {
             // One StatusText shared by all status calls keeps the last rendered text, so polls
             // that differ only in secs_left reuse it. StatusText does its own locking.
             static StatusText text;
             auto status = build_status(*app);
             respond(status ? CommandAnswer(text.json(*status)) : CommandAnswer(err(status.error())));
             return true;
         }},
        {"qr_svg",
         [](const AppHandle& app, const CommandCall&, Responder& respond) {
             auto svg = qr_svg(*app);
             // dump() of a json string quotes and escapes the SVG, so the answer is a JSON string
             // value.
             respond(svg ? CommandAnswer(json(*svg).dump()) : CommandAnswer(err(svg.error())));
             return true;
         }},
        {"new_code",
         [](const AppHandle& app, const CommandCall& call, Responder& respond) {
             auto state = app_state(*app, call);
             if (!state) return respond(err(state.error())), true;
             (*state)->new_code();
             respond(null_answer());
             return true;
         }},
        {"set_wifi",
         [](const AppHandle& app, const CommandCall& call, Responder& respond) {
             auto enabled = bool_arg(call, "enabled");
             if (!enabled) return respond(err(enabled.error())), true;
             // With no state, the Wi-Fi switch changes nothing and still answers null, unlike the
             // other switches. An announcement, when registered, follows the switch; a missing
             // callback is skipped.
             if (auto state = app->managed.state) {
                 state->set_wifi_enabled(*enabled);
                 if (auto announcement = app->managed.announcement) {
                     if (*enabled && announcement->announce) announcement->announce();
                     if (!*enabled && announcement->withdraw) announcement->withdraw();
                 }
             }
             respond(null_answer());
             return true;
         }},
        {"set_apps",
         [](const AppHandle& app, const CommandCall& call, Responder& respond) {
             auto enabled = bool_arg(call, "enabled");
             if (!enabled) return respond(err(enabled.error())), true;
             auto state = app_state(*app, call);
             if (!state) return respond(err(state.error())), true;
             (*state)->set_apps_enabled(*enabled);
             respond(null_answer());
             return true;
         }},
        {"set_enabled",
         [](const AppHandle& app, const CommandCall& call, Responder& respond) {
             auto enabled = bool_arg(call, "enabled");
             if (!enabled) return respond(err(enabled.error())), true;
             auto state = app_state(*app, call);
             if (!state) return respond(err(state.error())), true;
             (*state)->set_enabled(*enabled);
             respond(null_answer());
             return true;
         }},
        {"answer_pair",
         [](const AppHandle& app, const CommandCall& call, Responder& respond) {
             auto id = string_arg(call, "id");
             if (!id) return respond(err(id.error())), true;
             auto allow = bool_arg(call, "allow");
             if (!allow) return respond(err(allow.error())), true;
             auto state = app_state(*app, call);
             if (!state) return respond(err(state.error())), true;
             // The page hears what the phone hears: null only when the waiting session
             // took this answer.
             if (!(*state)->answer_pending(*id, *allow)) return respond(err(std::string(kPairRequestGone))), true;
             respond(null_answer());
             return true;
         }},
        {"fit_popover",
         [](const AppHandle& app, const CommandCall& call, Responder& respond) {
             auto height = number_arg(call, "height");
             if (!height) return respond(err(height.error())), true;
             // The height is checked first, so a bad height reports the argument error even from a
             // foreign web view. A missing popover service is not an error.
             if (!call.from_window) return respond(err("current webview is not a WebviewWindow")), true;
             if (app->services.popover) app->services.popover->fit_height(*height);
             respond(null_answer());
             return true;
         }},
        {"fix_firewall",
         [](const AppHandle&, const CommandCall&, Responder& respond) {
             respond(err(std::string(kFirewallRepairUnavailable)));
             return true;
         }},
        {"set_bluetooth",
         [](const AppHandle& app, const CommandCall& call, Responder& respond) {
             auto enabled = bool_arg(call, "enabled");
             if (!enabled) return respond(err(enabled.error())), true;
             // respond is moved into the task here, and only the task may answer from now on.
             spawn_answer(*app, set_bluetooth(app->managed.ble, *enabled), std::move(respond));
             return true;
         }},
        {"remove_device",
         [](const AppHandle& app, const CommandCall& call, Responder& respond) {
             auto id = string_arg(call, "id");
             if (!id) return respond(err(id.error())), true;
             auto state = app_state(*app, call);
             if (!state) return respond(err(state.error())), true;
             // A removal that did not reach the disk would come back at the next start.
             if (auto forgotten = (*state)->forget_device(*id); !forgotten) return respond(err(forgotten.error())), true;
             respond(null_answer());
             return true;
         }},
        {"install_update",
         [](const AppHandle& app, const CommandCall&, Responder& respond) {
             spawn_answer(*app, install_update(app), std::move(respond));
             return true;
         }},
        {"restart_as_admin",
         [](const AppHandle&, const CommandCall&, Responder& respond) {
             respond(err("Restarting with administrator rights is not supported on Linux."));
             return true;
         }},
        {"check_updates_now",
         [](const AppHandle& app, const CommandCall&, Responder& respond) {
             auto updates = app->managed.updates;
             auto updater = app->services.updater;
             if (updates && updater) {
                 {
                     std::lock_guard lock(updates->manual_mutex);
                     // The check is marked as Checking with its start time before the task is
                     // spawned, so a status poll made right after this answer already sees it. The
                     // task's exceptions are discarded, and the answer is null even when no check
                     // can run.
                     updates->manual_check = {UpdateCheck::Checking, std::chrono::system_clock::now()};
                 }
                 boost::asio::co_spawn(
                     app->runtime,
                     [updates, updater]() -> boost::asio::awaitable<void> {
                         co_await check_now_task(*updates, *updater);
                     },
                     [](std::exception_ptr) {});
             }
             respond(null_answer());
             return true;
         }},
        {"check_for_updates",
         [](const AppHandle& app, const CommandCall&, Responder& respond) {
             spawn_answer(*app, check_for_updates(app), std::move(respond));
             return true;
         }},
        {"open_system_settings",
         [](const AppHandle& app, const CommandCall& call, Responder& respond) {
             auto page = string_arg(call, "page");
             if (!page) return respond(err(page.error())), true;
             // A null settings service and a failed open are both reported as errors with their
             // own text.
             if (!app->services.settings) return respond(err("No settings page is known for this desktop.")), true;
             auto opened = app->services.settings->open(*page);
             respond(opened ? null_answer() : CommandAnswer(err(opened.error())));
             return true;
         }},
        {"accessibility_granted",
         [](const AppHandle&, const CommandCall&, Responder& respond) {
             // These two answers are fixed: accessibility is reported as granted, and the request
             // does nothing.
             respond(std::string("true"));
             return true;
         }},
        {"request_accessibility",
         [](const AppHandle&, const CommandCall&, Responder& respond) {
             respond(null_answer());
             return true;
         }},
    };
    return table;
}

}  // namespace


bool dispatch_command(const AppHandle& app, CommandCall call, Responder respond) {
    const auto& table = commands();
    auto it = table.find(call.name);
    // An unknown name returns false without calling respond, which leaves the rejection to the
    // caller.
    if (it == table.end()) return false;
    // The body receives call by reference. The asynchronous bodies pass the values they need, such
    // as enabled or the AppHandle, to their coroutine before returning.
    return it->second(app, call, respond);
}

}  // namespace mirovane
