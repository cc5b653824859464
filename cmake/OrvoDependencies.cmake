# Every dependency comes from Debian (scripts/setup installs them).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)

find_package(JUCE 7.0.5 CONFIG REQUIRED)

# Debian's JUCE carries none of these libraries' sources: JUCE is built against the system's.
pkg_check_modules(FLAC REQUIRED IMPORTED_TARGET flac)
pkg_check_modules(VORBIS REQUIRED IMPORTED_TARGET vorbis vorbisenc vorbisfile ogg)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(JPEG REQUIRED IMPORTED_TARGET libjpeg)
pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)
pkg_check_modules(ALSA REQUIRED IMPORTED_TARGET alsa)
pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)

# The fuzz build reaches JUCE (the face art store's JSON parser, the reference loader's readers)
# and nothing below.
if(ORVO_FUZZ)
    return()
endif()

# Asio/Beast with TLS: the receiver's WebSocket client, and the stand-in service (HTTP, WebSocket
# and UDP), which keeps its data in SQLite and speaks JSON.
find_package(Boost 1.74 REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(nlohmann_json 3 CONFIG REQUIRED)

if(ORVO_BUILD_TESTS)
    find_package(GTest CONFIG REQUIRED)
endif()

# The independent reference for loudness and true peak, in the tests and beside the benchmarks.
if(ORVO_BUILD_TESTS OR ORVO_BUILD_BENCHMARKS)
    pkg_check_modules(EBUR128 REQUIRED IMPORTED_TARGET libebur128)
    # Take files read back, and written beside ours, by an independent WAV library.
    pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
endif()

if(ORVO_BUILD_BENCHMARKS)
    find_package(benchmark CONFIG REQUIRED)
    # The peers for the receiver's rate conversion and the reference resampler.
    pkg_check_modules(SOXR REQUIRED IMPORTED_TARGET soxr)
    pkg_check_modules(SAMPLERATE REQUIRED IMPORTED_TARGET samplerate)
endif()
