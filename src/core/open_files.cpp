/*
 * Raises the soft open-files limit to the hard one and remembers the old limit for children.
 * raised is set only after setrlimit succeeds, so the restore does nothing when nothing changed.
 */
#include "core/open_files.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "core/stderr_line.h"

namespace mirovane {
namespace {

// Written once in main before any thread starts; read after fork in children.
rlimit inherited{RLIM_INFINITY, RLIM_INFINITY};
bool raised = false;

}  // namespace

void raise_open_files_limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        stderr_line(std::string("cannot raise the open-files limit: ") + std::strerror(errno));
        return;
    }
    // Nothing to raise; raised stays false.
    if (limit.rlim_cur == limit.rlim_max) return;
    // Kept before the change so the error line can report the old soft limit.
    inherited = limit;
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        stderr_line("cannot raise the open-files limit from " + std::to_string(inherited.rlim_cur) + ": " +
                    std::strerror(errno));
        return;
    }
    raised = true;
}

void restore_inherited_open_files_limit() {
    if (raised) setrlimit(RLIMIT_NOFILE, &inherited);
}

}  // namespace mirovane
