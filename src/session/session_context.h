#pragma once
// What every phone session shares: built once by the start-up, handed to each transport,
// which gives every session a new handle. Read-only once built; safe to share between
// threads (the members it holds are themselves thread-safe).
#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/kick.h"
#include "core/unbounded_queue.h"
#include "core/watch.h"
#include "input/input_command.h"
#include "media/media_snapshot.h"
#include "platform/apps.h"
#include "platform/pair_prompt.h"
#include "platform/volume.h"
#include "secure/identity.h"
#include "state/app_state.h"
#include "state/host_info.h"

namespace mirovane {

struct SessionTimings {
    std::chrono::steady_clock::duration idle_timeout = std::chrono::seconds(30);
    std::chrono::steady_clock::duration pair_answer_timeout = std::chrono::seconds(90);
    // Shortest time between two accepted "open" or "url" commands of one session.
    std::chrono::steady_clock::duration open_interval = std::chrono::milliseconds(800);
};

struct SessionContext {
    UnboundedSender<InputCommand> input;  // to the input worker
    HostInfo host;
    std::shared_ptr<AppState> state;
    WatchReceiver<MediaSnapshot> media;   // each session copies it when it starts
    std::shared_ptr<Kick> media_kick;     // makes the media watcher read again soon
    Identity identity;
    std::string version = "1.0.0";        // the application's version, sent in "welcome"

    std::shared_ptr<PairPrompt> pair_prompt;
    std::shared_ptr<Volume> volume;
    std::shared_ptr<Apps> apps;
    // The blocking pool: app list, launches and icons run here.
    boost::asio::any_io_executor blocking;
    // A serial executor on the blocking pool (a strand): volume changes run one at a
    // time, in the order phones sent them.
    boost::asio::any_io_executor volume_jobs;

    // One line on standard error per event that nobody waits for; stderr when empty.
    std::function<void(std::string_view)> log;

    SessionTimings timings;
    // The clock of the "open"/"url" interval; the steady clock when empty.
    std::function<std::chrono::steady_clock::time_point()> clock;
};

}  // namespace mirovane
