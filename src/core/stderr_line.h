#pragma once
// One line on standard error, written whole and flushed, so lines from several threads never
// interleave mid-line.
#include <string_view>

namespace mirovane {

void stderr_line(std::string_view line);

}  // namespace mirovane
