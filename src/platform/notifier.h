#pragma once
// Desktop notifications: a title and a body, everything else the notification service's
// defaults. `show` may block for as long as the service takes to answer, so it is never
// called on the event loop or the shared runtime.
#include <string>

#include "core/result.h"

namespace mirovane {

class Notifier {
public:
    virtual ~Notifier() = default;
    virtual Result<void> show(const std::string& title, const std::string& body) = 0;
};

}  // namespace mirovane
