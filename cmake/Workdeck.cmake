# Shared build helpers.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json REQUIRED)

# Warnings for our own code.
function(workdeck_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

# Precompiled headers. Most of a file's compile time goes into the standard headers, tl::expected
# and (where used) nlohmann/json, so every C++ target reuses a precompiled set built once by a
# small host target (workdeck_apply_pch at the end of the top-level list picks each target's
# host). GCC accepts a shared header while the options agree and every macro the host defined is
# defined alike; macros a user adds are fine as long as these headers never mention them, which
# is why the hosts link nothing that brings definitions and every file is compiled with -pthread
# (its _REENTRANT is read by the standard headers). A header the compiler cannot use is only
# slower (-Winvalid-pch says so), never wrong.
#   plain  the standard headers, tl::expected, the JSON library's declarations
#   json   plain + nlohmann/json.hpp, for targets where at least a quarter of the files read JSON
#          (loading the larger header costs a file that does not use it about a second)
#   test   plain + GoogleTest and GoogleMock, for the programs and libraries that link GoogleTest
#          and, in a build without benchmarks, the tests' own libraries (fixtures, test servers:
#          the property WORKDECK_TEST_CODE);
#          their own code is compiled with WORKDECK_TEST_OPT (the libraries they test are not)
#   test_json  test + nlohmann/json.hpp
# A target opts out with the property WORKDECK_PCH set to OFF, or picks a set by name.
set(WORKDECK_PCH_HEADERS
  <algorithm> <array> <atomic> <chrono> <condition_variable> <cstddef> <cstdint> <cstring>
  <filesystem> <functional> <map> <memory> <mutex> <optional> <set> <span> <sstream> <string>
  <string_view> <unordered_map> <utility> <variant> <vector>
  <tl/expected.hpp> <nlohmann/json_fwd.hpp>)
set(WORKDECK_PCH_JSON_HEADERS <nlohmann/json.hpp>)
set(WORKDECK_TEST_PCH_HEADERS <gtest/gtest.h> <gmock/gmock.h>)
option(WORKDECK_UNITY_TESTS "Compile each test program's files several to a file" ON)
option(WORKDECK_UNITY_LIBRARIES "Compile each library's files several to a file" ON)
# How many files one combined file holds: what a library's or test program's files share is
# instantiated and optimised once per combined file, so fewer, larger ones take less CPU in all.
set(WORKDECK_UNITY_BATCH 16 CACHE STRING "Files per combined file of a library or test program")
# Test code runs once per test and is mostly assertions: optimising it for debugging compiles it
# in about 60 % of the time -O2 takes.
set(WORKDECK_TEST_OPT "$<$<CONFIG:RelWithDebInfo,Release,MinSizeRel>:-Og>" CACHE STRING
    "Optimisation options of the tests' own code (empty: the build type's)")
# The tests' own code is mostly GoogleTest's macros and templates, which GCC spends much of its time
# parsing and instantiating: letting its memory grow further before it collects garbage (it
# collects at 128 MB and then at each doubling) compiles test files in about a tenth less CPU, for
# some 100 MB more memory. The libraries gain nothing from it and keep GCC's default.
set(WORKDECK_TEST_COMPILER_OPTIONS
    "$<$<CXX_COMPILER_ID:GNU>:--param=ggc-min-heapsize=524288>"
    "$<$<CXX_COMPILER_ID:GNU>:--param=ggc-min-expand=400>")

# The host targets, one per set, built from one empty file each.
function(workdeck_pch_hosts)
  if(NOT WORKDECK_PCH)
    return()
  endif()
  foreach(set plain json test test_json)
    if(set MATCHES "test" AND NOT WORKDECK_TESTS)
      continue()
    endif()
    set(host workdeck_pch_${set})
    set(src "${CMAKE_BINARY_DIR}/pch/${host}.cpp")
    file(CONFIGURE OUTPUT "${src}" CONTENT "// Builds the precompiled headers of the set ${set}.\n")
    add_library(${host} STATIC "${src}")
    set(headers ${WORKDECK_PCH_HEADERS})
    if(set MATCHES "json")
      list(APPEND headers ${WORKDECK_PCH_JSON_HEADERS})
    endif()
    if(set MATCHES "test")
      list(APPEND headers ${WORKDECK_TEST_PCH_HEADERS})
      target_link_libraries(${host} PRIVATE GTest::gtest GTest::gmock)
      target_compile_options(${host} PRIVATE ${WORKDECK_TEST_OPT} ${WORKDECK_TEST_COMPILER_OPTIONS})
    endif()
    target_precompile_headers(${host} PRIVATE ${headers})
    set_target_properties(${host} PROPERTIES WORKDECK_PCH OFF WORKDECK_UNITY OFF)
    workdeck_warnings(${host})
  endforeach()
endfunction()

# Project headers that bring in nlohmann/json.hpp, directly or through another project header,
# as they are written in #include lines ("common/json.hpp", "support/stored_fixture.hpp").
function(_workdeck_json_headers out)
  set(roots core/src core/tests gui/src gui/tests)
  set(names "")
  set(includes "")
  foreach(root IN LISTS roots)
    file(GLOB_RECURSE headers RELATIVE "${CMAKE_SOURCE_DIR}/${root}" "${CMAKE_SOURCE_DIR}/${root}/*.hpp")
    foreach(h IN LISTS headers)
      file(STRINGS "${CMAKE_SOURCE_DIR}/${root}/${h}" lines REGEX "^#include [<\"]")
      string(REGEX REPLACE "#include [<\"]([^>\"]+)[>\"][^;]*" "\\1" lines "${lines}")
      list(APPEND names "${h}")
      string(REPLACE ";" "," lines "${lines}")
      list(APPEND includes "-,${lines}")
    endforeach()
  endforeach()
  set(json nlohmann/json.hpp)
  set(changed ON)
  while(changed)
    set(changed OFF)
    set(i 0)
    foreach(name IN LISTS names)
      list(GET includes ${i} inc)
      math(EXPR i "${i} + 1")
      if(name IN_LIST json)
        continue()
      endif()
      string(REPLACE "," ";" inc "${inc}")
      foreach(h IN LISTS inc)
        if(h IN_LIST json)
          list(APPEND json "${name}")
          set(changed ON)
          break()
        endif()
      endforeach()
    endforeach()
  endwhile()
  set(${out} "${json}" PARENT_SCOPE)
endfunction()

# Whether at least a quarter of a target's C++ files include a JSON header.
function(_workdeck_reads_json target json_headers out)
  get_target_property(dir ${target} SOURCE_DIR)
  get_target_property(sources ${target} SOURCES)
  set(files 0)
  set(users 0)
  foreach(src IN LISTS sources)
    if(NOT src MATCHES "\\.cpp$")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY "${dir}")
    math(EXPR files "${files} + 1")
    if(NOT EXISTS "${src}")
      continue()
    endif()
    file(STRINGS "${src}" lines REGEX "^#include [<\"]")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "#include [<\"]([^>\"]+)[>\"].*" "\\1" h "${line}")
      if(h IN_LIST json_headers)
        math(EXPR users "${users} + 1")
        break()
      endif()
    endforeach()
  endforeach()
  if(files GREATER 0 AND users GREATER 0)
    math(EXPR quadruple "${users} * 4")
    if(quadruple GREATER_EQUAL files)
      set(${out} ON PARENT_SCOPE)
    else()
      set(${out} OFF PARENT_SCOPE)
    endif()
  else()
    set(${out} OFF PARENT_SCOPE)
  endif()
endfunction()

function(_workdeck_targets_below dir out)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _workdeck_targets_below("${sub}" more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# The targets of the whole tree whose TYPE matches the regular expression `types`.
function(_workdeck_targets_of_type types out)
  _workdeck_targets_below("${CMAKE_SOURCE_DIR}" all)
  set(found "")
  foreach(t IN LISTS all)
    get_target_property(type ${t} TYPE)
    if(type MATCHES "${types}")
      list(APPEND found ${t})
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Gives every C++ library and program of the tree the precompiled set that fits it.
function(workdeck_apply_pch)
  if(NOT WORKDECK_PCH)
    return()
  endif()
  _workdeck_json_headers(json_headers)
  _workdeck_targets_of_type("^(STATIC_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$" targets)
  foreach(t IN LISTS targets)
    get_target_property(choice ${t} WORKDECK_PCH)
    get_target_property(own ${t} PRECOMPILE_HEADERS)
    get_target_property(reused ${t} PRECOMPILE_HEADERS_REUSE_FROM)
    get_target_property(pic ${t} POSITION_INDEPENDENT_CODE)
    get_target_property(sources ${t} SOURCES)
    if((NOT choice AND NOT choice MATCHES "NOTFOUND$") OR own OR reused OR pic)
      continue()
    endif()
    # Only C++ targets: a C file would need a C set of its own.
    if(NOT sources MATCHES "\\.cpp(;|$)" OR sources MATCHES "\\.c(;|$)")
      continue()
    endif()
    get_target_property(links ${t} LINK_LIBRARIES)
    # The tests' own libraries are compiled like test code, except where benchmarks link them too
    # (their servers and the panel harness take part in what a benchmark times).
    get_target_property(test_code ${t} WORKDECK_TEST_CODE)
    set(test OFF)
    if((test_code AND NOT WORKDECK_BENCH) OR links MATCHES "(^|;)(GTest::gtest|GTest::gmock|GTest::GTest|gtest)(;|$)")
      set(test ON)
    endif()
    if(NOT choice MATCHES "^(plain|json|test|test_json)$")
      _workdeck_reads_json(${t} "${json_headers}" reads_json)
      if(test AND reads_json)
        set(choice test_json)
      elseif(test)
        set(choice test)
      elseif(reads_json)
        set(choice json)
      else()
        set(choice plain)
      endif()
    endif()
    if(NOT TARGET workdeck_pch_${choice})
      continue()
    endif()
    if(choice MATCHES "test")
      target_compile_options(${t} PRIVATE ${WORKDECK_TEST_OPT} ${WORKDECK_TEST_COMPILER_OPTIONS})
      if(test_code)
        # GoogleTest's own macros, as in the set's host, without linking GoogleTest.
        target_compile_options(${t} PRIVATE $<TARGET_PROPERTY:GTest::gtest,INTERFACE_COMPILE_OPTIONS>)
        target_compile_definitions(${t} PRIVATE $<TARGET_PROPERTY:GTest::gtest,INTERFACE_COMPILE_DEFINITIONS>)
      endif()
    endif()
    target_precompile_headers(${t} REUSE_FROM workdeck_pch_${choice})
    if(WORKDECK_PCH_TRACE)
      message(STATUS "pch ${choice}: ${t}")
    endif()
  endforeach()
endfunction()

# Compiles every C++ library of the tree several files to one: a library's files share most of
# what they compile (the project's headers, the JSON library's and Asio's templates and their
# inline code), which a combined file instantiates and optimises once. A library opts out with
# the property WORKDECK_UNITY set to OFF; a single file opts out with SKIP_UNITY_BUILD_INCLUSION.
function(workdeck_apply_unity)
  # A fuzz program links only the files of a library it reaches, and leaves out the libraries
  # their neighbours would need: there the files stay one by one.
  if(NOT WORKDECK_UNITY_LIBRARIES OR WORKDECK_FUZZ)
    return()
  endif()
  _workdeck_targets_of_type("^(STATIC_LIBRARY|OBJECT_LIBRARY|MODULE_LIBRARY|SHARED_LIBRARY)$" targets)
  foreach(t IN LISTS targets)
    get_target_property(choice ${t} WORKDECK_UNITY)
    get_target_property(set_already ${t} UNITY_BUILD)
    if((NOT choice AND NOT choice MATCHES "NOTFOUND$") OR set_already)
      continue()
    endif()
    # A library whose files declare file-local helpers of the same name keeps smaller batches (its
    # property WORKDECK_UNITY_BATCH).
    get_target_property(batch ${t} WORKDECK_UNITY_BATCH)
    if(NOT batch)
      set(batch ${WORKDECK_UNITY_BATCH})
    endif()
    set_target_properties(${t} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch})
    # A combined file includes the others' files, which GCC then takes for headers and warns of
    # every type of an anonymous namespace that a class of ours holds.
    target_compile_options(${t} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
    # A file that defines a macro before an include (to pick a library's API) needs that header
    # read after the macro, not earlier by another file: it is compiled alone.
    get_target_property(dir ${t} SOURCE_DIR)
    get_target_property(sources ${t} SOURCES)
    foreach(src IN LISTS sources)
      if(NOT src MATCHES "\\.cpp$")
        continue()
      endif()
      cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY "${dir}" OUTPUT_VARIABLE path)
      if(NOT EXISTS "${path}")
        continue()
      endif()
      file(STRINGS "${path}" lines REGEX "^#(define|include)")
      set(defined OFF)
      foreach(line IN LISTS lines)
        if(line MATCHES "^#define")
          set(defined ON)
        elseif(defined)
          set_source_files_properties("${path}" TARGET_DIRECTORY ${t} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
          break()
        endif()
      endforeach()
    endforeach()
  endforeach()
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

# workdeck_tests(NAME SOURCES ... [DEPS ...] [LABELS ...] [SEPARATE_FILES]) — one GoogleTest
# program, every test case registered with CTest when CTest runs (not at build time).
# SEPARATE_FILES: its files are compiled one by one (they declare helpers of the same name), or in
# groups given by workdeck_unity_groups.
function(workdeck_tests name)
  if(NOT WORKDECK_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "SEPARATE_FILES" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  target_compile_definitions(${name} PRIVATE WORKDECK_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  # The header-only helpers every test may use (core/tests/support/).
  target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}/core/tests")
  workdeck_warnings(${name})
  if(WORKDECK_UNITY_TESTS AND NOT ARG_SEPARATE_FILES)
    # Test files spend most of their time on what they share (GoogleTest's templates, the project's
    # headers and their inline code): compiled eight to a file they take about half the CPU.
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${WORKDECK_UNITY_BATCH})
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

# workdeck_unity_groups(<test program> GROUP <file>... [GROUP <file>...]) — a test program whose
# files declare file-local helpers of the same name is combined by hand: each group's files
# compile as one file (files in no group stay alone).
function(workdeck_unity_groups target)
  if(NOT TARGET ${target} OR NOT WORKDECK_UNITY_TESTS)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  set(n 0)
  foreach(arg IN LISTS ARGN)
    if(arg STREQUAL "GROUP")
      math(EXPR n "${n} + 1")
    else()
      set_source_files_properties("${arg}" TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP "${target}_${n}")
    endif()
  endforeach()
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
