# libFuzzer targets (KIT_BUILD_FUZZERS, with clang), each run briefly as a test.
option(KIT_BUILD_FUZZERS "Build the libFuzzer targets (needs clang)" OFF)

# Sets the build up for fuzzing, before any target is defined (a macro: enable_testing() must be
# called in the directory's own scope).
macro(kit_use_fuzzers)
  # The libraries that a fuzz target links are compiled for coverage feedback too, or the fuzzer
  # would be blind inside the code it tests; only the targets themselves link its main.
  add_compile_options(-fsanitize=fuzzer-no-link)
  # The fuzz runs are tests, also in a build without the unit tests.
  enable_testing()
endmacro()

# A libFuzzer target from one source and the libraries it links, run for 20 seconds as a test so
# that CI exercises it on every change.
function(kit_add_fuzzer name source)
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE ${ARGN})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus)
  file(MAKE_DIRECTORY ${corpus})
  add_test(NAME ${name} COMMAND ${name} -max_total_time=20 -timeout=10 ${corpus})
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 120)
endfunction()
