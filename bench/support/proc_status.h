#pragma once
// Memory figures of a process as the kernel counts them, from /proc/<pid>/status. Read
// with C stdio into fixed buffers, so a child measuring itself adds next to nothing.
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace mirovane::bench {

// The value of `key` ("VmRSS:", "VmHWM:") in KiB, of process `pid` or of this one when
// `pid` is 0; -1 when it cannot be read.
inline long status_kib(const char* key, int pid = 0) {
    char path[64];
    if (pid > 0) std::snprintf(path, sizeof path, "/proc/%d/status", pid);
    else std::snprintf(path, sizeof path, "/proc/self/status");
    FILE* f = std::fopen(path, "r");
    if (!f) return -1;
    char line[256];
    long value = -1;
    const std::size_t length = std::strlen(key);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, key, length) == 0) value = std::atol(line + length);
    std::fclose(f);
    return value;
}

}  // namespace mirovane::bench
