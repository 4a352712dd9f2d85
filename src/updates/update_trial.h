#pragma once
// An installed update is on trial until the new program has started and answered; until
// then the previous program is kept, and it comes back when the new one crashes, fails its
// start or hangs.
//
// The installation keeps the previous program beside the executable (".<name>.previous",
// the same file under a second name) and leaves a marker (".<name>.trial") that names a
// watcher: a process forked from the installing helper, which does nothing but wait. The
// new program answers by reaching its ready point (its setup has run: the server, the
// Bluetooth task, the update loop and the tray are up) and removing the marker
// (confirm_update). When the helper's process ends first (the new program crashed at
// start, or could not be started at all) or the time limit passes (it hangs), the watcher
// takes the marker, ends that process, puts the previous program back and becomes it.
// Time the new program spends waiting on the user does not count (UpdateTrialPause). A new
// program that ends by the user's or its own choice before its ready point (a stop signal,
// Quit, a start that ends with its line) keeps the update: it is no broken program, and the
// user who stopped it does not want the previous one started (keep_update_on_chosen_exit).
#include <sys/types.h>

#include <chrono>
#include <filesystem>

#include "core/result.h"

namespace mirovane {

struct UpdateTrialOptions {
    // How long the new program may take, from the moment its file is in place through the
    // restart to its ready point.
    std::chrono::milliseconds limit = std::chrono::minutes(1);
    // Off, the files are kept and marked but nothing watches (tests that do not restart).
    bool watch = true;
};

struct UpdateTrialFiles {
    std::filesystem::path program;
    std::filesystem::path previous;  // ".<name>.previous"
    std::filesystem::path marker;    // ".<name>.trial": the watcher's process id
    std::filesystem::path claimed;   // ".<name>.trial-ended": the watcher took the marker
    std::filesystem::path paused;    // ".<name>.trial-paused": the time does not count now
    static UpdateTrialFiles of(const std::filesystem::path& program);
};

class UpdateTrial {
public:
    // Before the new file replaces `program`: keeps the previous program, starts the
    // watcher and leaves the marker. The time limit waits for placed(): writing a large
    // file to a slow disk is no sign of a broken update.
    static Result<UpdateTrial> begin(const std::filesystem::path& program, const UpdateTrialOptions& options);

    // The new file is in place: the time limit runs from now.
    void placed();

    // The new file could not be put in place: the watcher ends, the marker and the kept
    // copy go.
    void abandon();

private:
    UpdateTrial(UpdateTrialFiles files, pid_t watcher) : files_(std::move(files)), watcher_(watcher) {}
    UpdateTrialFiles files_;
    pid_t watcher_;
};

// At the ready point: when `program` is on trial and this process runs the file now in
// its place (not the kept previous one), the update is confirmed: the marker and the
// previous program go, and the watcher ends.
void confirm_update(const std::filesystem::path& program,
                    const std::filesystem::path& running = "/proc/self/exe");

// Confirms the update (as confirm_update) on every chosen exit of this process (see
// on_chosen_exit). Call first in main.
void keep_update_on_chosen_exit();

// While it lives, a new program on trial (as confirm_update judges it) waits on the user,
// for example on the key store's unlock prompt: the trial's time stands still, and runs
// again in full from its end. Nothing when this process is not on trial.
class UpdateTrialPause {
public:
    explicit UpdateTrialPause(const std::filesystem::path& program,
                              const std::filesystem::path& running = "/proc/self/exe");
    ~UpdateTrialPause();
    UpdateTrialPause(const UpdateTrialPause&) = delete;
    UpdateTrialPause& operator=(const UpdateTrialPause&) = delete;

private:
    std::filesystem::path paused_;  // empty when not on trial
};

}  // namespace mirovane
