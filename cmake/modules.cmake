# mirovane_module(NAME [DEPS other modules or libraries...])
#   Builds every .cpp of the calling folder into the static library mirovane_NAME.
#   Headers are included as "NAME/file.h" (or "platform/..."), from src/.
function(mirovane_module name)
  cmake_parse_arguments(M "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(mirovane_${name} STATIC ${sources})
    target_include_directories(mirovane_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR})
    target_link_libraries(mirovane_${name} PUBLIC ${M_DEPS})
  else()
    add_library(mirovane_${name} INTERFACE)
    target_include_directories(mirovane_${name} INTERFACE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR})
    target_link_libraries(mirovane_${name} INTERFACE ${M_DEPS})
  endif()
endfunction()

# Test code is built for a short build rather than for speed: -O1 with line tables only
# takes about 40% less time than -O2 -g and keeps a failing test's stack readable. The
# libraries under test keep the program's flags.
set(MIROVANE_TEST_COMPILE_OPTIONS -O1 -g1 CACHE STRING "Compile options of test sources")

# mirovane_test(NAME SOURCES files... [DEPS ...] [LABELS ...] [TIMEOUT seconds])
#   One GoogleTest executable test_NAME, its cases registered with CTest.
function(mirovane_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(test_${name} ${T_SOURCES})
  target_compile_options(test_${name} PRIVATE ${MIROVANE_TEST_COMPILE_OPTIONS})
  target_include_directories(test_${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(test_${name} PRIVATE ${T_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(test_${name} PRIVATE
    MIROVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}" MIROVANE_BINARY_DIR="${CMAKE_BINARY_DIR}")
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  # A sanitized build (cmake/sanitize.cmake) builds and registers only its own tests.
  mirovane_sanitized(${name} sanitized)
  if(NOT sanitized)
    set_target_properties(test_${name} PROPERTIES EXCLUDE_FROM_ALL TRUE)
    return()
  endif()
  set(discovery DISCOVERY_TIMEOUT 60)
  if(MIROVANE_SANITIZE)
    target_link_libraries(test_${name} PRIVATE mirovane_sanitizer_options)
    add_dependencies(sanitized-tests test_${name})
    set(T_LABELS sanitized)
    # Sanitized code runs several times slower.
    math(EXPR T_TIMEOUT "${T_TIMEOUT} * 3")
    list(JOIN MIROVANE_SANITIZE_EXCLUDED_CASES ":" excluded)
    list(APPEND discovery TEST_FILTER "-${excluded}")
  endif()
  gtest_discover_tests(test_${name} ${discovery}
    PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
endfunction()

include(GoogleTest)
