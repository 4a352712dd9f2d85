// Stands in for a signed update that is broken: built once to crash as it starts, and
// once to start and never answer.
#include <unistd.h>

#include <cstdlib>

int main() {
#ifdef BROKEN_UPDATE_HANGS
    for (;;) ::pause();
#else
    std::abort();
#endif
}
