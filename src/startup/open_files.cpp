/*
 * Lifts the soft open-files limit to the hard limit, logging one stderr line on failure.
 */
#include "startup/open_files.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "core/stderr_line.h"

namespace mirovane {

void raise_open_files_limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        stderr_line(std::string("cannot raise the open-files limit: ") + std::strerror(errno));
        return;
    }
    // Nothing to raise when the soft limit already equals the hard one; the old soft value is kept
    // only for the failure message.
    if (limit.rlim_cur == limit.rlim_max) return;
    const rlim_t soft = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
        stderr_line("cannot raise the open-files limit from " + std::to_string(soft) + ": " + std::strerror(errno));
}

}  // namespace mirovane
