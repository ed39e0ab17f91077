# The fuzz build (-DWORKDECK_FUZZ=ON): clang only. Every library compiled after
# workdeck_fuzz_instrument() carries the fuzzer's coverage hooks and the address and undefined
# behaviour sanitizers; the fuzz programs add libFuzzer's driver when they link.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT CMAKE_C_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "WORKDECK_FUZZ needs clang: configure with CC=clang CXX=clang++ in a build folder of its own")
endif()

set(WORKDECK_FUZZ_SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=undefined)

macro(workdeck_fuzz_instrument)
  # Asserts stay on: a broken invariant is a finding too.
  set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O1 -g1")
  set(CMAKE_C_FLAGS_RELWITHDEBINFO "-O1 -g1")
  add_compile_options(-fsanitize=fuzzer-no-link ${WORKDECK_FUZZ_SANITIZERS} -fno-omit-frame-pointer)
  add_link_options(${WORKDECK_FUZZ_SANITIZERS})
  cmake_language(DEFER CALL workdeck_fuzz_pch)
endmacro()

# Most of an instrumented file's compile time goes into parsing the standard headers and the JSON
# library. Every C++ library of core/ and gui/ precompiles them once for itself, with its own
# options, so each of its files loads them instead: a header of one target is never reused by
# another, whose macros and options clang would not compare with the header's. A file compiled
# with options of its own sets SKIP_PRECOMPILE_HEADERS.
function(workdeck_fuzz_pch)
  _workdeck_targets_below("${CMAKE_SOURCE_DIR}/core" core_targets)
  _workdeck_targets_below("${CMAKE_SOURCE_DIR}/gui" gui_targets)
  foreach(t IN LISTS core_targets gui_targets)
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY)$")
      continue()
    endif()
    get_target_property(sources ${t} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.(cpp|c)$")
    set(cpp ${sources})
    list(FILTER cpp INCLUDE REGEX "\\.cpp$")
    list(LENGTH cpp n)
    # One file gains nothing from a header precompiled for it alone; a C file would need a C set.
    if(n LESS 2 OR NOT sources STREQUAL cpp)
      continue()
    endif()
    target_precompile_headers(${t} PRIVATE ${WORKDECK_PCH_HEADERS} ${WORKDECK_PCH_JSON_HEADERS})
  endforeach()
endfunction()

# workdeck_fuzzer(NAME SOURCES ... DEPS ...) — one libFuzzer program, part of `workdeck_fuzzers`.
function(workdeck_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  workdeck_warnings(${name})
  add_dependencies(workdeck_fuzzers ${name})
endfunction()
