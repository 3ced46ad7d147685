# ledgerloom_test_binary(NAME SOURCES ... [LIBRARIES ...] [DEFINES ...] [TIMEOUT seconds]
#                        [THREADED_TESTS gtest-filter])
# One GoogleTest binary: built, its tests discovered for ctest, and listed for the sanitizer
# build's run (tests/reliability), so no binary can be left out of it by hand. THREADED_TESTS
# names (as a --gtest_filter pattern) the tests that run code on more than one thread; the
# ThreadSanitizer build builds only the binaries that have such tests and runs only those tests.
function(ledgerloom_test_binary name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "TIMEOUT;THREADED_TESTS" "SOURCES;LIBRARIES;DEFINES")
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_compile_definitions(${name} PRIVATE ${LEDGERLOOM_TEST_DEFINES} ${ARG_DEFINES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  set_property(GLOBAL APPEND PROPERTY LEDGERLOOM_TEST_BINARIES ${name})
  if(ARG_THREADED_TESTS)
    set_property(GLOBAL APPEND PROPERTY LEDGERLOOM_THREADED_TEST_BINARIES ${name})
    set_target_properties(${name} PROPERTIES LEDGERLOOM_THREADED_TESTS "${ARG_THREADED_TESTS}")
  endif()
endfunction()
