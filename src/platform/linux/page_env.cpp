#include "platform/linux/page_env.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

namespace mirovane {
namespace {

// The popover's page is drawn without the GPU, so WebKit's DMA-BUF renderer would only bring
// up a GL driver and its threads in the helper; and the web process checks its own size on
// the interval its memory-pressure settings give, so WebKit's thread in the helper reading
// the system's memory every few seconds has nothing to add.
constexpr const char* kNames[] = {"WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR"};

// The names the helper set, separated by colons. It survives a restart through execve, so a
// restarted helper still knows them for its own and not the user's.
constexpr const char* kSetNames = "MIROVANE_PAGE_ENV";

bool listed(std::string_view list, std::string_view name) {
    for (std::size_t start = 0; start <= list.size();) {
        const std::size_t end = std::min(list.find(':', start), list.size());
        if (list.substr(start, end - start) == name) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

void set_page_environment() {
    const char* before = std::getenv(kSetNames);
    std::string set = before ? before : "";
    for (const char* name : kNames) {
        if (std::getenv(name) || listed(set, name)) continue;
        ::setenv(name, "1", 0);
        set += (set.empty() ? "" : ":") + std::string(name);
    }
    if (!set.empty()) ::setenv(kSetNames, set.c_str(), 1);
}

void keep_page_environment_out(GAppLaunchContext* context) {
    const char* set = std::getenv(kSetNames);
    if (!set) return;
    for (const char* name : kNames)
        if (listed(set, name)) g_app_launch_context_unsetenv(context, name);
    g_app_launch_context_unsetenv(context, kSetNames);
}

}  // namespace mirovane
