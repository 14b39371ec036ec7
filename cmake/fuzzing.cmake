# vantrel_add_fuzzer(<name> SOURCES <files...> [LIBS <targets...>]
#                    [CORPUS <dir>] [THREADS])
#
# A libFuzzer entry point (LLVMFuzzerTestOneInput). With VANTREL_FUZZ (clang)
# it links against libFuzzer; the whole build is then instrumented for
# coverage, AddressSanitizer and UndefinedBehaviorSanitizer (CMakeLists.txt),
# so the code under test is too. In every other host build it links a small
# driver that feeds each file of the committed corpus once. Either way the
# committed corpus is replayed as a test, so that inputs that once broke a
# parser keep being checked; scripts/fuzz.sh runs the real fuzzing.
# THREADS: the target runs the simulated device; its replay also runs in
# the ThreadSanitizer configuration.
function(vantrel_add_fuzzer name)
  cmake_parse_arguments(A "THREADS" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  vantrel_host_flags(${name})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  if(VANTREL_FUZZ)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzzers)
    file(WRITE ${CMAKE_BINARY_DIR}/fuzzers/.corpus_${name} "${A_CORPUS}")
    if(NOT TARGET fuzzers)
      add_custom_target(fuzzers)
    endif()
    add_dependencies(fuzzers ${name})
    # -runs=0: execute the corpus and stop, without mutating or writing.
    set(replay ${name} -runs=0 ${A_CORPUS})
  else()
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/common/fuzz_replay_main.cc)
    set(replay ${name} ${A_CORPUS})
  endif()
  if(A_CORPUS)
    add_test(NAME ${name}_replay COMMAND ${replay})
    set(labels fuzz_replay)
    if(A_THREADS)
      list(APPEND labels tsan)
      add_dependencies(tsan_tests ${name})
    endif()
    set_tests_properties(${name}_replay PROPERTIES LABELS "${labels}" TIMEOUT 600)
  endif()
  set_property(GLOBAL APPEND PROPERTY VANTREL_FUZZERS ${name})
endfunction()
