# ledgerloom_test_binary(NAME SOURCES ... [LIBRARIES ...] [DEFINES ...] [TIMEOUT seconds])
# One GoogleTest binary: built, its tests discovered for ctest, and listed for the sanitizer
# build's run (tests/reliability), so no binary can be left out of it by hand.
function(ledgerloom_test_binary name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "TIMEOUT" "SOURCES;LIBRARIES;DEFINES")
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_compile_definitions(${name} PRIVATE ${LEDGERLOOM_TEST_DEFINES} ${ARG_DEFINES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  set_property(GLOBAL APPEND PROPERTY LEDGERLOOM_TEST_BINARIES ${name})
endfunction()
