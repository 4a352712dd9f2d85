/*
 * Picks the data folder from an environment lookup: XDG_DATA_HOME if absolute, else HOME plus
 * .local/share, each joined with kAppIdentifier; the no-argument form reads the process
 * environment.
 */
#include "app/data_dir.h"

#include <cstdlib>

#include "state/identity_store.h"

namespace mirovane {

namespace {

std::optional<std::filesystem::path> absolute_var(const EnvLookup& env, const char* name) {
    auto value = env(name);
    // Empty or relative values such as "data" count as unset, so the caller falls through to the
    // next variable.
    if (!value || value->empty() || (*value)[0] != '/') return std::nullopt;
    return std::filesystem::path(*value);
}

}  // namespace

Result<std::filesystem::path> resolve_data_dir(const EnvLookup& env) {
    if (auto xdg = absolute_var(env, "XDG_DATA_HOME")) return *xdg / kAppIdentifier;
    if (auto home = absolute_var(env, "HOME")) return *home / ".local" / "share" / kAppIdentifier;
    // No default path is guessed; the caller gets an error.
    return err("unknown path: neither XDG_DATA_HOME nor HOME names the user's data folder");
}

Result<std::filesystem::path> resolve_data_dir() {
    return resolve_data_dir([](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (!value) return std::nullopt;
        return std::string(value);
    });
}

}  // namespace mirovane
