// The default output device through PulseAudio. Each look at the device is a short-lived
// connection with a main loop of its own, so nothing is shared between threads and a
// server that restarts is simply found again. Every wait is bounded: a hung server delays
// one read, never the watcher for good.
#include "platform/linux/volume_pulse.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "platform/audio_output.h"

namespace mirovane {

namespace {

constexpr auto kStepLimit = std::chrono::seconds(2);

struct LoopFree {
    void operator()(pa_mainloop* m) const { pa_mainloop_free(m); }
};
struct ContextEnd {
    void operator()(pa_context* c) const {
        pa_context_disconnect(c);
        pa_context_unref(c);
    }
};
struct OperationUnref {
    void operator()(pa_operation* o) const { pa_operation_unref(o); }
};

// The last balance between channels seen on each sink. At level 0 every channel reads 0
// and the balance is gone from the sink itself, so a level raised again takes it from here.
class BalanceMemory {
public:
    void note(const std::string& sink, const pa_channel_map& map, const pa_cvolume& volume) {
        if (pa_cvolume_max(&volume) == PA_VOLUME_MUTED) return;
        std::lock_guard lock(mutex_);
        if (!sinks_.contains(sink) && sinks_.size() >= kSinks) sinks_.erase(sinks_.begin());
        sinks_[sink] = {map, volume};
    }

    // `volume` with its loudest channel at `level`; a silent one in the last balance seen.
    pa_cvolume scaled(const std::string& sink, const pa_channel_map& map, pa_cvolume volume, pa_volume_t level) {
        if (pa_cvolume_max(&volume) == PA_VOLUME_MUTED) {
            std::lock_guard lock(mutex_);
            auto it = sinks_.find(sink);
            if (it != sinks_.end() && pa_channel_map_equal(&it->second.map, &map) &&
                it->second.volume.channels == volume.channels)
                volume = it->second.volume;
        }
        pa_cvolume_scale(&volume, level);
        return volume;
    }

private:
    static constexpr std::size_t kSinks = 16;
    struct Seen {
        pa_channel_map map;
        pa_cvolume volume;
    };
    std::mutex mutex_;
    std::map<std::string, Seen> sinks_;
};

class PulseEndpoint : public AudioEndpoint {
public:
    // Connects and finds the default sink with its level and mute state.
    static Result<std::unique_ptr<AudioEndpoint>> open(const std::optional<std::string>& server,
                                                       std::shared_ptr<BalanceMemory> balance) {
        auto self = std::unique_ptr<PulseEndpoint>(new PulseEndpoint(std::move(balance)));
        self->loop_.reset(pa_mainloop_new());
        if (!self->loop_) return err("cannot create a main loop");
        self->context_.reset(pa_context_new(pa_mainloop_get_api(self->loop_.get()), "Mirovane Helper"));
        if (!self->context_) return err("cannot create a context");
        pa_context* c = self->context_.get();
        // Never start a sound server: the user's session owns that.
        if (pa_context_connect(c, server ? server->c_str() : nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return err(self->error_text());
        if (!self->wait([c] { return pa_context_get_state(c) == PA_CONTEXT_READY; }))
            return err(self->error_text());
        if (auto found = self->find_default_sink(); !found) return err(found.error());
        return std::unique_ptr<AudioEndpoint>(std::move(self));
    }

    std::optional<float> master_scalar() override {
        // A sink may be raised past 100 %; phones show 0 to 100.
        const double scalar = static_cast<double>(pa_cvolume_max(&volume_)) / PA_VOLUME_NORM;
        return static_cast<float>(std::clamp(scalar, 0.0, 1.0));
    }
    std::optional<bool> muted() override { return muted_; }

    bool set_muted(bool muted) override {
        return run_success([&](pa_context_success_cb_t done, void* data) {
            return pa_context_set_sink_mute_by_name(context_.get(), sink_.c_str(), muted ? 1 : 0, done, data);
        });
    }

    bool set_master_scalar(float scalar) override {
        const double clamped = std::clamp(static_cast<double>(scalar), 0.0, 1.0);
        // Scaling the loudest channel keeps the balance between channels.
        const pa_cvolume target =
            balance_->scaled(sink_, map_, volume_, static_cast<pa_volume_t>(std::lround(clamped * PA_VOLUME_NORM)));
        return run_success([&](pa_context_success_cb_t done, void* data) {
            return pa_context_set_sink_volume_by_name(context_.get(), sink_.c_str(), &target, done, data);
        });
    }

private:
    explicit PulseEndpoint(std::shared_ptr<BalanceMemory> balance) : balance_(std::move(balance)) {}

    std::string error_text() const {
        const int code = context_ ? pa_context_errno(context_.get()) : PA_ERR_UNKNOWN;
        return code == PA_OK ? "timed out" : pa_strerror(code);
    }

    // Runs the loop until `done` or the connection fails or the step's time is up.
    bool wait(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + kStepLimit;
        pa_mainloop* m = loop_.get();
        for (;;) {
            if (done()) return true;
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_.get()))) return false;
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= decltype(left)::zero()) return false;
            const auto usec = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
            if (pa_mainloop_prepare(m, static_cast<int>(usec)) < 0 || pa_mainloop_poll(m) < 0 ||
                pa_mainloop_dispatch(m) < 0)
                return false;
        }
    }

    // Waits for an operation; on failure it is cancelled so no callback outlives its data.
    bool finish(pa_operation* raw, const bool& done) {
        if (!raw) return false;
        std::unique_ptr<pa_operation, OperationUnref> op(raw);
        if (wait([&] { return done; })) return true;
        pa_operation_cancel(op.get());
        return false;
    }

    template <class Start>
    bool run_success(Start start) {
        struct Outcome {
            bool done = false;
            bool success = false;
        } outcome;
        auto on_done = [](pa_context*, int success, void* data) {
            auto* o = static_cast<Outcome*>(data);
            o->done = true;
            o->success = success != 0;
        };
        return finish(start(on_done, &outcome), outcome.done) && outcome.success;
    }

    Result<void> find_default_sink() {
        struct ServerInfo {
            bool done = false;
            std::string sink;
        } server;
        auto on_server = [](pa_context*, const pa_server_info* info, void* data) {
            auto* s = static_cast<ServerInfo*>(data);
            s->done = true;
            if (info && info->default_sink_name) s->sink = info->default_sink_name;
        };
        if (!finish(pa_context_get_server_info(context_.get(), on_server, &server), server.done))
            return err(error_text());
        if (server.sink.empty()) return err("no default output device");
        sink_ = server.sink;

        struct SinkInfo {
            bool done = false;
            bool found = false;
            pa_cvolume volume{};
            pa_channel_map map{};
            bool muted = false;
        } sink;
        auto on_sink = [](pa_context*, const pa_sink_info* info, int eol, void* data) {
            auto* s = static_cast<SinkInfo*>(data);
            if (eol != 0) {
                s->done = true;
                return;
            }
            if (!info) return;
            s->found = true;
            s->volume = info->volume;
            s->map = info->channel_map;
            s->muted = info->mute != 0;
        };
        if (!finish(pa_context_get_sink_info_by_name(context_.get(), sink_.c_str(), on_sink, &sink), sink.done))
            return err(error_text());
        if (!sink.found) return err("no default output device");
        volume_ = sink.volume;
        map_ = sink.map;
        muted_ = sink.muted;
        balance_->note(sink_, map_, volume_);
        return {};
    }

    // The context is declared after the loop so that it ends first.
    std::unique_ptr<pa_mainloop, LoopFree> loop_;
    std::unique_ptr<pa_context, ContextEnd> context_;
    std::shared_ptr<BalanceMemory> balance_;
    std::string sink_;
    pa_cvolume volume_{};
    pa_channel_map map_{};
    bool muted_ = false;
};

class PulseAudioOutput : public AudioOutput {
public:
    explicit PulseAudioOutput(std::optional<std::string> server) : server_(std::move(server)) {}
    Result<std::unique_ptr<AudioEndpoint>> default_endpoint() override {
        return PulseEndpoint::open(server_, balance_);
    }

private:
    std::optional<std::string> server_;
    std::shared_ptr<BalanceMemory> balance_ = std::make_shared<BalanceMemory>();
};

}  // namespace

std::unique_ptr<AudioOutput> make_pulse_audio_output(std::optional<std::string> server) {
    return std::make_unique<PulseAudioOutput>(std::move(server));
}

}  // namespace mirovane
