#pragma once
// In-process output device: a level and a mute flag the test sets, each readable or not,
// refusals on request, and a record of every change in call order.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio_output.h"

namespace mirovane {

class FakeAudioOutput : public AudioOutput {
public:
    struct Device {
        std::optional<std::string> missing;  // the endpoint fails with this text
        std::optional<float> scalar = 0.5f;  // nothing: the level cannot be read
        std::optional<bool> muted = false;
        bool refuse_mute = false;
        bool refuse_level = false;
    };

    Result<std::unique_ptr<AudioEndpoint>> default_endpoint() override {
        std::lock_guard lock(mutex_);
        ++endpoints_;
        if (device_.missing) return err(*device_.missing);
        return std::unique_ptr<AudioEndpoint>(new Endpoint(*this));
    }

    void set(Device device) {
        std::lock_guard lock(mutex_);
        device_ = std::move(device);
    }
    Device device() const {
        std::lock_guard lock(mutex_);
        return device_;
    }
    // "mute:0", "mute:1" or "level:<scalar>" per change, in call order.
    std::vector<std::string> changes() const {
        std::lock_guard lock(mutex_);
        return changes_;
    }
    int endpoints() const {
        std::lock_guard lock(mutex_);
        return endpoints_;
    }

private:
    class Endpoint : public AudioEndpoint {
    public:
        explicit Endpoint(FakeAudioOutput& out) : out_(out) {}
        std::optional<float> master_scalar() override {
            std::lock_guard lock(out_.mutex_);
            return out_.device_.scalar;
        }
        std::optional<bool> muted() override {
            std::lock_guard lock(out_.mutex_);
            return out_.device_.muted;
        }
        bool set_muted(bool muted) override {
            std::lock_guard lock(out_.mutex_);
            out_.changes_.push_back(std::string("mute:") + (muted ? "1" : "0"));
            if (out_.device_.refuse_mute) return false;
            out_.device_.muted = muted;
            return true;
        }
        bool set_master_scalar(float scalar) override {
            std::lock_guard lock(out_.mutex_);
            out_.changes_.push_back("level:" + std::to_string(scalar));
            if (out_.device_.refuse_level) return false;
            out_.device_.scalar = scalar;
            return true;
        }

    private:
        FakeAudioOutput& out_;
    };

    mutable std::mutex mutex_;
    Device device_;
    std::vector<std::string> changes_;
    int endpoints_ = 0;
};

}  // namespace mirovane
