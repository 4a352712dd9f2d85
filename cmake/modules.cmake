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

# mirovane_test(NAME SOURCES files... [DEPS ...] [LABELS ...] [TIMEOUT seconds])
#   One GoogleTest executable test_NAME, its cases registered with CTest.
function(mirovane_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(test_${name} ${T_SOURCES})
  target_include_directories(test_${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(test_${name} PRIVATE ${T_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(test_${name} PRIVATE
    MIROVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}" MIROVANE_BINARY_DIR="${CMAKE_BINARY_DIR}")
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
endfunction()

include(GoogleTest)
