# vantrel_add_gtest(<name> SOURCES <files...> [LIBS <targets...>]
#                   [TSAN] [LABELS <labels...>] [TIMEOUT <s>])
#
# One GoogleTest executable, registered as one CTest test. TSAN marks tests
# that exercise threads: they are also built and run in the ThreadSanitizer
# configuration (target tsan_tests, label tsan).
if(NOT TARGET tsan_tests)
  add_custom_target(tsan_tests)
endif()

function(vantrel_add_gtest name)
  cmake_parse_arguments(A "TSAN" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  vantrel_host_flags(${name})
  target_link_libraries(${name} PRIVATE ${A_LIBS} test_data GTest::gtest GTest::gtest_main GTest::gmock)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1 second_deadlock_stack=1")
  set(labels ${A_LABELS})
  if(A_TSAN)
    list(APPEND labels tsan)
    add_dependencies(tsan_tests ${name})
  endif()
  if(labels)
    set_tests_properties(${name} PROPERTIES LABELS "${labels}")
  endif()
  if(A_TIMEOUT)
    set_tests_properties(${name} PROPERTIES TIMEOUT ${A_TIMEOUT})
  else()
    set_tests_properties(${name} PROPERTIES TIMEOUT 600)
  endif()
endfunction()
