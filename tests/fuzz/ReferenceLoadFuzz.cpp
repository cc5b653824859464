// loadReference over mutated WAV, AIFF, FLAC and MP3 files: whatever the bytes, a reference comes
// back; a loaded one holds two channels of finite samples within the limits, with its analysis
// consistent, and a failed one holds no audio. The bytes' first four choose the file's extension.

#include "sender/references/ReferenceLoading.h"

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace
{
const char* extensionFor (const std::uint8_t* data, std::size_t size)
{
    const auto starts = [&] (const char* magic) { return size >= 4 && std::memcmp (data, magic, 4) == 0; };

    if (starts ("RIFF") || starts ("RF64"))
        return ".wav";

    if (starts ("FORM"))
        return ".aiff";

    if (starts ("fLaC"))
        return ".flac";

    return ".mp3";
}

void require (bool holds)
{
    if (! holds)
        std::abort();
}

/** Where each input is written as a file; removed when the fuzzer exits. */
struct ScratchFolder
{
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getChildFile ("orvo-fuzz-reference-" + juce::String (::getpid()));

    ScratchFolder() { folder.createDirectory(); }
    ~ScratchFolder() { folder.deleteRecursively(); }
};

const juce::File& scratchFolder()
{
    static const ScratchFolder scratch;
    return scratch.folder;
}
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto file = scratchFolder().getChildFile (juce::String ("input") + extensionFor (data, size));
    file.replaceWithData (data, size);

    // Odd sizes go to a 44.1 kHz engine, so conversion runs both ways.
    const double rate = size % 2 == 1 ? 44100.0 : 48000.0;
    const std::atomic<bool> cancel { false };
    std::atomic<float> progress { 0.0f };
    const auto reference = korvid::loadReference (file, rate, cancel, progress);

    require (reference != nullptr);
    require (reference->kind != korvid::ReferenceLoadKind::cancelled);
    const auto& audio = reference->audio;

    if (reference->kind != korvid::ReferenceLoadKind::loaded)
    {
        require (audio.getNumSamples() == 0);
        return 0;
    }

    require (audio.getNumChannels() == 2);
    require (audio.getNumSamples() <= korvid::ReferenceLimits::maxConvertedFrames);
    require (progress.load() == 1.0f);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            require (std::isfinite (audio.getSample (c, i)));

    require (reference->blockMeanSquares.size() == (std::size_t) (audio.getNumSamples() / std::lround (rate * 0.1)));
    require (reference->silent == (audio.getMagnitude (0, audio.getNumSamples()) < 0.00001f));
    require (! reference->integratedValid || std::isfinite (reference->integratedLufs));
    require (! std::isnan (reference->truePeakDb) && reference->truePeakDb < std::numeric_limits<double>::infinity());
    return 0;
}
