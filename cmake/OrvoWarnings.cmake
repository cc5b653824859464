# Warnings for the project's own code; JUCE's modules are built without them.
add_library(orvo_warnings INTERFACE)
target_compile_options(orvo_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual
    -Wcast-align -Wunused -Wdouble-promotion -Wformat=2
    -Wno-missing-field-initializers)
