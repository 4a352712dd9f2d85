# MIROVANE_SANITIZE: the sanitizers a whole build is compiled with, as -fsanitize takes them
# ("address,undefined" or "thread"). Such a build registers with CTest only the tests listed
# for it below, each labelled `sanitized`, and the target `sanitized-tests` builds just those
# tests and what they need: `make sanitize` builds that target, never the whole tree.
set(MIROVANE_SANITIZE "" CACHE STRING "Sanitizers for every target: address,undefined or thread; empty for none")

# The tests that run without a desktop and where memory and thread faults pay off: the
# channels, parsers, crypto and session code, the servers and the stores.
set(MIROVANE_SANITIZE_ADDRESS_TESTS
  core secure session state config discovery ble ble_peripheral ble_bluez input_executor input_translate
  commands_qr commands_status commands_dispatch media site apps imaging
  server_local_peer server_lan_ip server_ws server_ws_load server_powershell server_firewall)
# Threads meet in the channels, the sessions, the shared state, the input worker, the
# Bluetooth task, the icon draw pool and the WebSocket server.
set(MIROVANE_SANITIZE_THREAD_TESTS core session state input_executor ble imaging server_ws server_ws_load)
# Cases that cannot run sanitized. A process out of file descriptors on purpose leaves the
# sanitizers' run-time none for its own checks (UBSan's vptr check then fails on any
# object); resident memory says nothing of a bound while ASan holds freed memory back.
set(MIROVANE_SANITIZE_EXCLUDED_CASES
  WsFault.RunningOutOfDescriptorsDoesNotSpin
  Bluez.AWriteFloodKeepsMemoryBoundedAndEndsOnlyItsLink)

if(MIROVANE_SANITIZE)
  # UBSan halts on the first fault, as ASan does; frame pointers give whole stacks cheaply.
  set(sanitize_flags -fsanitize=${MIROVANE_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_options(${sanitize_flags})
  add_link_options(${sanitize_flags})
  # GCC's flow analysis sees the sanitizers' checks as paths on which values are unset; its
  # manual warns of these false reports. The plain build keeps the warning.
  add_compile_options(-Wno-maybe-uninitialized)
  # Line tables are all the sanitizers' stacks need, and -Og keeps them exact: it compiles
  # in about 40% less time than -O1 with UBSan's checks in, and the tests still run fast.
  add_compile_options(-Og -g1)
  if(MIROVANE_SANITIZE MATCHES "thread")
    set(MIROVANE_SANITIZED_TESTS ${MIROVANE_SANITIZE_THREAD_TESTS})
    # ThreadSanitizer does not model a lone fence, and Boost.Asio orders with fences in two
    # places: the blocks around each handler (its scheduler's locks already order handlers,
    # and the sanitizer sees those) and the reference counts of shared executors (release,
    # then a fence before the delete), which would read as races. Without std::atomic Asio
    # counts with read-modify-writes the sanitizer understands.
    add_compile_definitions(BOOST_ASIO_DISABLE_FENCED_BLOCK BOOST_ASIO_DISABLE_STD_ATOMIC)
  else()
    set(MIROVANE_SANITIZED_TESTS ${MIROVANE_SANITIZE_ADDRESS_TESTS})
  endif()
  # The sanitizers' run-time options, built into each test (also when run by hand).
  add_library(mirovane_sanitizer_options OBJECT ${CMAKE_SOURCE_DIR}/tests/support/sanitizer_options.cpp)
  add_custom_target(sanitized-tests)
endif()

# Called by mirovane_test: whether test_NAME belongs to this build's CTest run.
function(mirovane_sanitized name out)
  if(NOT MIROVANE_SANITIZE OR name IN_LIST MIROVANE_SANITIZED_TESTS)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()
