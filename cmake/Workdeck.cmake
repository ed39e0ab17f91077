# Shared build helpers.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json REQUIRED)

# Warnings for our own code.
function(workdeck_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

# workdeck_library(NAME SOURCES ... [DEPS ...]) — one static library per unit, headers reached
# from core/src (so includes read "common/result.hpp", "api_bench/records.hpp").
function(workdeck_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${WORKDECK_CORE_SRC})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  workdeck_warnings(${name})
endfunction()

# workdeck_tests(NAME SOURCES ... [DEPS ...] [LABELS ...]) — one GoogleTest program, every test
# case registered with CTest when CTest runs (not at build time).
function(workdeck_tests name)
  if(NOT WORKDECK_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  target_compile_definitions(${name} PRIVATE WORKDECK_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  workdeck_warnings(${name})
  set(labels ${ARG_LABELS})
  if(NOT labels)
    set(labels unit)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS "${labels}" TIMEOUT 600)
endfunction()
