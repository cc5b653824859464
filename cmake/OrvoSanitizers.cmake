# -DORVO_SANITIZE=address,undefined (or thread) instruments every target, JUCE included.
if(ORVO_SANITIZE)
    add_compile_options(-fsanitize=${ORVO_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=${ORVO_SANITIZE})
endif()
