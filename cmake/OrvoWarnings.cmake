# Warnings for the project's own code; JUCE's modules are built without them.
add_library(orvo_warnings INTERFACE)
target_compile_options(orvo_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual
    -Wcast-align -Wunused -Wnull-dereference -Wdouble-promotion -Wformat=2
    -Wno-missing-field-initializers)

# GCC's flow-based checks (null dereference, maybe-uninitialised) fire inside Asio's and Beast's own
# headers, where system-header silencing does not reach. Source options follow the shared warning
# flags on the command line, so these hold for the sources named.
function(orvo_quiet_boost_flow_warnings)
    set_source_files_properties(${ARGN} DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
        PROPERTIES COMPILE_OPTIONS "-Wno-null-dereference;-Wno-maybe-uninitialized")
endfunction()
