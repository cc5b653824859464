include(GoogleTest)

# orvo_add_test(name SOURCES ... LIBRARIES ... [LABEL label]): one GoogleTest binary whose cases
# CTest discovers. A labelled binary also joins the target orvo_<label>_tests, so that a build can
# make just those (the ThreadSanitizer stage builds orvo_tsan_tests and runs ctest -L tsan).
function(orvo_add_test name)
    cmake_parse_arguments(ARG "" "LABEL" "SOURCES;LIBRARIES;PROPERTIES" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} orvo_test_support GTest::gtest orvo_warnings)

    set(properties ${ARG_PROPERTIES})
    if(ARG_LABEL)
        list(APPEND properties LABELS ${ARG_LABEL})
        if(NOT TARGET orvo_${ARG_LABEL}_tests)
            add_custom_target(orvo_${ARG_LABEL}_tests)
        endif()
        add_dependencies(orvo_${ARG_LABEL}_tests ${name})
    endif()

    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
        PROPERTIES ${properties} ENVIRONMENT "ORVO_BUILD_DIR=${CMAKE_BINARY_DIR}")
endfunction()
