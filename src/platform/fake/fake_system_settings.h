/*
 * Records each settings page asked for, in call order, and answers every call with the result the
 * test set.
 */
#pragma once
#include <string>
#include <vector>

#include "platform/system_settings.h"

namespace mirovane {

class FakeSystemSettings : public SystemSettings {
public:
    std::vector<std::string> opened;
    Result<void> answer;

    Result<void> open(std::string_view page) override {
        opened.emplace_back(page);
        return answer;
    }
};

}  // namespace mirovane
