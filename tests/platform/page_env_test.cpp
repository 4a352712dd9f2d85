#include "platform/linux/page_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace mirovane {
namespace {

constexpr const char* kDmabuf = "WEBKIT_DISABLE_DMABUF_RENDERER";
constexpr const char* kMonitor = "WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR";
constexpr const char* kSet = "MIROVANE_PAGE_ENV";

using Env = std::map<std::string, std::optional<std::string>>;

// The three variables as a program the helper starts would have them.
Env launched_env() {
    GAppLaunchContext* context = g_app_launch_context_new();
    keep_page_environment_out(context);
    char** env = g_app_launch_context_get_environment(context);
    Env out;
    for (const char* name : {kDmabuf, kMonitor, kSet}) {
        const char* value = g_environ_getenv(env, name);
        out[name] = value ? std::optional<std::string>(value) : std::nullopt;
    }
    g_strfreev(env);
    g_object_unref(context);
    return out;
}

std::optional<std::string> own(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

TEST(PageEnvironment, TheHelperHasItsOwnVariablesAndTheProgramsItStartsOnlyTheUsers) {
    struct Case {
        const char* name;
        Env before;     // the helper's environment at start
        Env helper;     // after set_page_environment
        Env launched;   // what a program it starts gets
    };
    const Case cases[] = {
        {"nothing set by the user",
         {},
         {{kDmabuf, "1"}, {kMonitor, "1"}},
         {{kDmabuf, std::nullopt}, {kMonitor, std::nullopt}, {kSet, std::nullopt}}},
        {"the user's own choice for one",
         {{kDmabuf, "0"}},
         {{kDmabuf, "0"}, {kMonitor, "1"}},
         {{kDmabuf, "0"}, {kMonitor, std::nullopt}, {kSet, std::nullopt}}},
        {"both the user's",
         {{kDmabuf, "1"}, {kMonitor, "1"}},
         {{kDmabuf, "1"}, {kMonitor, "1"}},
         {{kDmabuf, "1"}, {kMonitor, "1"}, {kSet, std::nullopt}}},
        {"restarted by itself with both its own",
         {{kDmabuf, "1"}, {kMonitor, "1"}, {kSet, std::string(kDmabuf) + ":" + kMonitor}},
         {{kDmabuf, "1"}, {kMonitor, "1"}},
         {{kDmabuf, std::nullopt}, {kMonitor, std::nullopt}, {kSet, std::nullopt}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* name : {kDmabuf, kMonitor, kSet}) ::unsetenv(name);
        for (const auto& [name, value] : c.before) ::setenv(name.c_str(), value->c_str(), 1);
        set_page_environment();
        for (const auto& [name, value] : c.helper) EXPECT_EQ(own(name.c_str()), value) << name;
        EXPECT_EQ(launched_env(), c.launched);
    }
    for (const char* name : {kDmabuf, kMonitor, kSet}) ::unsetenv(name);
}

}  // namespace
}  // namespace mirovane
