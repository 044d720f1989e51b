# Every test has a time limit, so that a test that waits for a wake which
# never comes fails the run instead of holding it up. The waits inside the
# test programs give up long before it (20 s at most) and say what they
# waited for; the limit catches what they do not cover (a hang in exit, a
# join, a blocked system call).
#
# VORC_TEST_TIMEOUT: the limit, in seconds, of a test that sets none. A test
# case takes at most a few seconds (the compiler and install checks about
# 15), also under ThreadSanitizer; a busy 2-core machine makes that several
# times longer, and this stays well above it.
set(VORC_TEST_TIMEOUT 300)

# gtest_discover_tests(TARGET) with the tests listed at test time and each
# given the limit. LABELS: labels of every test found.
function(vorc_discover_tests target)
  cmake_parse_arguments(arg "" "" "LABELS" ${ARGN})
  set(properties TIMEOUT ${VORC_TEST_TIMEOUT})
  if(arg_LABELS)
    list(APPEND properties LABELS "${arg_LABELS}")
  endif()
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST PROPERTIES ${properties})
endfunction()

# Gives the limit to every test of the calling folder that has no TIMEOUT
# of its own. Call it at the end of each CMakeLists.txt that calls add_test.
function(vorc_limit_tests)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test IN LISTS tests)
    get_test_property(${test} TIMEOUT timeout)
    if(NOT timeout)
      set_tests_properties(${test} PROPERTIES TIMEOUT ${VORC_TEST_TIMEOUT})
    endif()
  endforeach()
endfunction()
