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
endmacro()

# workdeck_fuzzer(NAME SOURCES ... DEPS ...) — one libFuzzer program, part of `workdeck_fuzzers`.
function(workdeck_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  workdeck_warnings(${name})
  add_dependencies(workdeck_fuzzers ${name})
endfunction()
