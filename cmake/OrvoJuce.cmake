# One build of JUCE's modules, shared by the project's libraries, the plug-ins, the tools and the
# tests. Only the plug-in targets compile their own wrapper on top of it.
add_library(orvo_juce STATIC)

target_link_libraries(orvo_juce
    PRIVATE
        juce::juce_core
        juce::juce_events
        juce::juce_data_structures
        juce::juce_cryptography
        juce::juce_audio_basics
        juce::juce_audio_formats
        juce::juce_audio_processors
        juce::juce_audio_devices
        juce::juce_audio_utils
        juce::juce_graphics
        juce::juce_gui_basics
        juce::juce_gui_extra
    PUBLIC
        juce::juce_recommended_config_flags
        PkgConfig::FLAC PkgConfig::VORBIS PkgConfig::CURL PkgConfig::PNG PkgConfig::JPEG
        PkgConfig::ZLIB PkgConfig::ALSA PkgConfig::FREETYPE
        Threads::Threads ${CMAKE_DL_LIBS})

target_compile_definitions(orvo_juce
    PUBLIC
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=1
        JUCE_LOAD_CURL_SYMBOLS_LAZILY=0
        JUCE_INCLUDE_FLAC_CODE=0
        JUCE_INCLUDE_OGGVORBIS_CODE=0
        JUCE_INCLUDE_ZLIB_CODE=0
        JUCE_INCLUDE_PNGLIB_CODE=0
        JUCE_INCLUDE_JPEGLIB_CODE=0
        JUCE_USE_FLAC=1
        JUCE_USE_OGGVORBIS=1
        JUCE_USE_MP3AUDIOFORMAT=1
        JUCE_PLUGINHOST_VST3=1
        JUCE_JACK=0
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_REPORT_APP_USAGE=0
        JUCE_STRICT_REFCOUNTEDPOINTER=1
        JUCE_MODAL_LOOPS_PERMITTED=1
        JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)

# Consumers see the modules' headers and definitions, but never compile the modules again.
target_compile_definitions(orvo_juce INTERFACE $<TARGET_PROPERTY:orvo_juce,COMPILE_DEFINITIONS>)
target_include_directories(orvo_juce SYSTEM INTERFACE $<TARGET_PROPERTY:orvo_juce,INCLUDE_DIRECTORIES>)

# JUCE's own sources do not build warning-free; keep the noise out of our logs.
target_compile_options(orvo_juce PRIVATE -w)

# JUCE's FLAC decoder shifts negative samples left, which every compiler does as two's complement
# (and C++20 defines): the undefined-behaviour checks skip that one kind in JUCE's own code.
if(ORVO_SANITIZE MATCHES "undefined" OR ORVO_FUZZ)
    target_compile_options(orvo_juce PRIVATE -fno-sanitize=shift-base)
endif()

# Plug-in bundles install where Linux VST3 hosts look: ~/.vst3 by default, <prefix>/.vst3 when
# `cmake --install` is given a prefix.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
    set(CMAKE_INSTALL_PREFIX "$ENV{HOME}" CACHE PATH "Install prefix" FORCE)
endif()
set(ORVO_VST3_DESTINATION ".vst3" CACHE STRING "Plug-in folder, relative to the install prefix")
set(ORVO_PROGRAM_DESTINATION ".local/bin" CACHE STRING "Program folder, relative to the install prefix")

# orvo_add_vst3(target NAME name BUNDLE_ID id CODE code CATEGORIES ... ENTRY source ENGINE library):
# one of the family's VST3 plug-ins, its entry source behind JUCE's wrapper, with the face fonts and
# the face art, installed with the others.
function(orvo_add_vst3 target)
    cmake_parse_arguments(ARG "" "NAME;BUNDLE_ID;CODE;ENTRY;ENGINE" "CATEGORIES" ${ARGN})
    juce_add_plugin(${target}
        PRODUCT_NAME "${ARG_NAME}"
        COMPANY_NAME "Halvory Audio"
        BUNDLE_ID "${ARG_BUNDLE_ID}"
        VERSION ${PROJECT_VERSION}
        PLUGIN_MANUFACTURER_CODE Hlvy
        PLUGIN_CODE ${ARG_CODE}
        FORMATS VST3
        IS_SYNTH FALSE
        NEEDS_MIDI_INPUT FALSE
        NEEDS_MIDI_OUTPUT FALSE
        IS_MIDI_EFFECT FALSE
        COPY_PLUGIN_AFTER_BUILD FALSE
        VST3_CATEGORIES ${ARG_CATEGORIES})

    target_sources(${target} PRIVATE ${ARG_ENTRY})
    # There is no VST2 build to stand in for.
    target_compile_definitions(${target} PUBLIC JUCE_VST3_CAN_REPLACE_VST2=0)
    target_link_libraries(${target} PRIVATE ${ARG_ENGINE} orvo_face_fonts)

    get_target_property(bundle ${target}_VST3 JUCE_PLUGIN_ARTEFACT_FILE)

    # The face art goes inside the bundle, two folders above the module, where the face art store
    # looks; refreshed whenever the art is rebuilt.
    get_target_property(art orvo_face_art_folder ORVO_FOLDER)
    set(copied "${CMAKE_CURRENT_BINARY_DIR}/${target}_face_art.stamp")
    add_custom_command(OUTPUT "${copied}"
        COMMAND ${CMAKE_COMMAND} -E rm -rf "${bundle}/Contents/Resources/face"
        COMMAND ${CMAKE_COMMAND} -E copy_directory "${art}" "${bundle}/Contents/Resources/face"
        COMMAND ${CMAKE_COMMAND} -E touch "${copied}"
        DEPENDS "${art}/MANIFEST.sha256" orvo_face_art_folder
        VERBATIM)
    add_custom_target(${target}_face_art DEPENDS "${copied}")
    add_dependencies(${target}_VST3 ${target}_face_art)

    install(DIRECTORY "${bundle}" DESTINATION "${ORVO_VST3_DESTINATION}" USE_SOURCE_PERMISSIONS)
endfunction()
