// The sanitizers' run-time options for the tests of a sanitized build; the environment's
// ASAN_OPTIONS, UBSAN_OPTIONS and TSAN_OPTIONS still override them.
extern "C" {

// A stack frame used after its function returned is a fault too; globals are checked for
// use before they are built.
const char* __asan_default_options() {
    return "detect_stack_use_after_return=1:strict_init_order=1:check_initialization_order=1";
}

const char* __ubsan_default_options() { return "print_stacktrace=1"; }

// A lock-order inversion shows both places that took the locks.
const char* __tsan_default_options() { return "second_deadlock_stack=1"; }

}  // extern "C"
