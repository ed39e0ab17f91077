# Shared build helpers.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json REQUIRED)

# Warnings for our own code.
function(workdeck_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

# Precompiled headers for the test programs: GoogleTest and GoogleMock, built once by a small host
# target and reused by every test program (GCC accepts the shared header while the options agree;
# macros given on the command line may differ as long as these headers never mention them).
# Measured: a test file compiles in about 60 % of the CPU time. A larger set (the standard headers,
# JSON) costs more to load than it saves, and so does a precompiled header for the libraries.
set(WORKDECK_TEST_PCH_HEADERS <gtest/gtest.h> <gmock/gmock.h>)

# The test host.
function(workdeck_test_pch_host)
  if(NOT WORKDECK_PCH)
    return()
  endif()
  set(src "${CMAKE_BINARY_DIR}/pch/workdeck_test_pch.cpp")
  file(CONFIGURE OUTPUT "${src}" CONTENT "// Builds the test programs' precompiled headers.\n")
  add_library(workdeck_test_pch STATIC "${src}")
  target_link_libraries(workdeck_test_pch PRIVATE GTest::gtest GTest::gmock Threads::Threads)
  target_precompile_headers(workdeck_test_pch PRIVATE ${WORKDECK_TEST_PCH_HEADERS})
  workdeck_warnings(workdeck_test_pch)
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
  # The header-only helpers every test may use (core/tests/support/).
  target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}/core/tests")
  workdeck_warnings(${name})
  if(WORKDECK_PCH AND TARGET workdeck_test_pch)
    target_precompile_headers(${name} REUSE_FROM workdeck_test_pch)
  endif()
  set(labels ${ARG_LABELS})
  if(NOT labels)
    set(labels unit)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS "${labels}" TIMEOUT 600)
  # Panel tests run once more with every click and key press held over several frames, the other
  # timing people produce (gui/tests/support/gui_harness.hpp).
  if("workdeck_gui_test_support" IN_LIST ARG_DEPS)
    add_test(NAME ${name}.held_input COMMAND ${name})
    set_tests_properties(${name}.held_input PROPERTIES ENVIRONMENT "WORKDECK_TEST_INPUT_TIMING=held"
                                                       LABELS "${labels}" TIMEOUT 1800)
  endif()
endfunction()

# A test program that runs the real program's scripted check of a module under a virtual X server
# (gui/tests/support/smoke_run.hpp): labelled smoke, built after the program it runs.
function(workdeck_smoke_tests name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  workdeck_tests(${name} SOURCES ${ARG_SOURCES} DEPS workdeck_common ${ARG_DEPS} LABELS smoke)
  if(TARGET ${name})
    target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}/gui/tests" "${CMAKE_SOURCE_DIR}/core/tests")
    target_compile_definitions(${name} PRIVATE WORKDECK_BINARY="$<TARGET_FILE:workdeck>")
    add_dependencies(${name} workdeck)
  endif()
endfunction()

# The modules. Adding a module is adding its name here: core/src/<module>/ brings its library and
# tests, gui/src/panels/<module>/ its panel library (workdeck_<module>_gui) and panel tests, and
# an entry.cpp there its module registry entry (wd::modules::<module>_entry()), which the program
# plugs into the module's slot.
set(WORKDECK_MODULES
  api_bench sql_pier table_forge ink_slate flow_yard yard_station agent_desk frame_reel page_lens
  paper_turn)

# WORKDECK_ONLY_MODULES, when set, limits the build to the listed modules (a quicker build while
# working on one of them): every module library is still known, so the listed ones link what they
# use, but only the listed modules are built by default and only their tests exist.
set(WORKDECK_ONLY_MODULES "" CACHE STRING "Build and test only these modules (empty: all)")
foreach(module IN LISTS WORKDECK_ONLY_MODULES)
  if(NOT module IN_LIST WORKDECK_MODULES)
    message(FATAL_ERROR "WORKDECK_ONLY_MODULES: no module named ${module} (known: ${WORKDECK_MODULES})")
  endif()
endforeach()

# Sets `out` to whether `module` is built and tested in this build.
function(workdeck_module_selected module out)
  if(NOT WORKDECK_ONLY_MODULES OR module IN_LIST WORKDECK_ONLY_MODULES)
    set(${out} ON PARENT_SCOPE)
  else()
    set(${out} OFF PARENT_SCOPE)
  endif()
endfunction()

# Adds the folder of one module (core or panel side): a module left out by WORKDECK_ONLY_MODULES
# is added without its tests and outside the default target; a listed module has its tests even
# inside a shared folder (the panel folders sit inside the shared gui/src/panels).
macro(workdeck_add_module module dir)
  workdeck_module_selected(${module} _wd_selected)
  set(_wd_tests_before ${WORKDECK_TESTS})
  if(_wd_selected)
    set(WORKDECK_TESTS $CACHE{WORKDECK_TESTS})
    add_subdirectory(${dir} ${ARGN})
  else()
    set(WORKDECK_TESTS OFF)
    add_subdirectory(${dir} ${ARGN} EXCLUDE_FROM_ALL)
  endif()
  set(WORKDECK_TESTS ${_wd_tests_before})
endmacro()

# Adds a folder of shared code; in a build limited by WORKDECK_ONLY_MODULES its tests are left out.
macro(workdeck_add_shared dir)
  set(_wd_tests_before ${WORKDECK_TESTS})
  if(WORKDECK_ONLY_MODULES)
    set(WORKDECK_TESTS OFF)
  endif()
  add_subdirectory(${dir} ${ARGN})
  set(WORKDECK_TESTS ${_wd_tests_before})
endmacro()

# workdeck_soname(<var> <library file>) — the name the system loader knows a shared library by
# (its SONAME, "libpq.so.5"), for the libraries the program opens on their first use instead of
# linking them (platform/on_demand_library.hpp).
function(workdeck_soname out file)
  get_filename_component(real "${file}" REALPATH)
  if(NOT CMAKE_OBJDUMP)
    find_program(CMAKE_OBJDUMP objdump REQUIRED)
  endif()
  execute_process(COMMAND "${CMAKE_OBJDUMP}" -p "${real}" OUTPUT_VARIABLE dump ERROR_QUIET)
  string(REGEX MATCH "SONAME +([^ \n]+)" found "${dump}")
  if(NOT CMAKE_MATCH_1)
    message(FATAL_ERROR "workdeck_soname: ${file} names no SONAME")
  endif()
  set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

# workdeck_soname_of(<var> <pkg-config prefix> <library name>) — the same for a library found by
# pkg_check_modules (its <prefix>_LINK_LIBRARIES), e.g. (LIBPQ pq).
function(workdeck_soname_of out prefix name)
  foreach(lib IN LISTS ${prefix}_LINK_LIBRARIES)
    get_filename_component(base "${lib}" NAME)
    if(base MATCHES "^lib${name}\\.so")
      workdeck_soname(soname "${lib}")
      set(${out} "${soname}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "workdeck_soname_of: ${prefix} links no lib${name}")
endfunction()

# workdeck_headers_of(<target> <pkg-config prefix>...) — the headers and compile flags of these
# pkg-config packages for the target, without linking their libraries.
function(workdeck_headers_of target)
  foreach(prefix IN LISTS ARGN)
    target_include_directories(${target} SYSTEM PUBLIC ${${prefix}_INCLUDE_DIRS})
    target_compile_options(${target} PRIVATE ${${prefix}_CFLAGS_OTHER})
  endforeach()
endfunction()

# workdeck_loadable_library(NAME SOURCES ... DEPS ... LOADER <target> LOADER_SOURCE <file>
#   PATH_MACRO <macro>) — a library the program opens when first needed rather than links
# (platform::load_own_library): only its entry function is visible outside it, it is built with
# the loader target, and the loader's source learns the build's copy under <macro>.
function(workdeck_loadable_library name)
  cmake_parse_arguments(ARG "" "LOADER;LOADER_SOURCE;PATH_MACRO" "SOURCES;DEPS" ${ARGN})
  add_library(${name} MODULE ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${WORKDECK_CORE_SRC})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_link_options(${name} PRIVATE -Wl,--as-needed)
  workdeck_warnings(${name})
  add_dependencies(${ARG_LOADER} ${name})
  set_source_files_properties(${ARG_LOADER_SOURCE}
    PROPERTIES COMPILE_DEFINITIONS "${ARG_PATH_MACRO}=\"$<TARGET_FILE:${name}>\"")
endfunction()
