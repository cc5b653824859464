include(GoogleTest)

# orvo_add_test(name SOURCES ... LIBRARIES ...): one GoogleTest binary whose cases CTest discovers.
function(orvo_add_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES;PROPERTIES" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} orvo_test_support GTest::gtest orvo_warnings)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
        PROPERTIES ${ARG_PROPERTIES} ENVIRONMENT "ORVO_BUILD_DIR=${CMAKE_BINARY_DIR}")
endfunction()
