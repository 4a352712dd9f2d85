#include "core/panic.h"

int main() {
    return mirovane::run_guarded([] {}) ? 0 : 101;
}
