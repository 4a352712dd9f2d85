/*
 * Writes the line and its newline with one fwrite call, then flushes standard error.
 */
#include "core/stderr_line.h"

#include <cstdio>
#include <string>

namespace mirovane {

void stderr_line(std::string_view line) {
    std::string text(line);
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace mirovane
