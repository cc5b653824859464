#include "ReferenceLoading.h"

#include "Resampler.h"

#include "sender/metering/KWeightingFilter.h"
#include "sender/metering/TruePeakDetector.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <sys/stat.h>

#include <array>
#include <cmath>
#include <limits>
#include <new>

namespace korvid
{
namespace
{
constexpr int decodeChunkFrames = 65536;
constexpr float silenceThreshold = 0.00001f;

/** stat follows links; a FIFO or a device exists as a file to JUCE but must not be opened. */
bool isRegularFile (const juce::File& file)
{
    struct stat info
    {
    };
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
}

juce::AudioFormat* formatOf (juce::AudioFormatManager& formats, const juce::AudioFormatReader& reader)
{
    for (auto* format : formats)
        if (format->getFormatName() == reader.getFormatName())
            return format;

    return nullptr;
}

/** WAV and AIFF readers fill what a cut file lacks with zeros and report success, so the frames
    the file really holds are worked out from its size before anything is decoded. Formats that
    cannot map their data (FLAC, MP3) cannot tell and pass. */
bool holdsEveryFrame (juce::AudioFormat& format, const juce::File& file, std::int64_t frames)
{
    std::unique_ptr<juce::MemoryMappedAudioFormatReader> mapped (format.createMemoryMappedReader (file));

    if (mapped == nullptr)
        return true;

    return mapped->mapEntireFile() && mapped->getMappedSection().getEnd() >= frames;
}

void zeroWhatIsNotFinite (float* samples, int count) noexcept
{
    for (int i = 0; i < count; ++i)
        if (! std::isfinite (samples[i]))
            samples[i] = 0.0f;
}

/** All frames into a two-channel buffer: the file's first two channels, a mono file's one twice. */
bool decode (juce::AudioFormatReader& reader, juce::AudioBuffer<float>& decoded, const std::atomic<bool>& cancel)
{
    const auto length = (int) reader.lengthInSamples;
    const int channels = reader.numChannels >= 2 ? 2 : 1;
    decoded.setSize (2, length); // every frame is written below

    for (int start = 0; start < length; start += decodeChunkFrames)
    {
        if (cancel.load())
            return true; // the caller sees the flag

        const int count = std::min (decodeChunkFrames, length - start);
        float* destinations[2] = { decoded.getWritePointer (0, start), decoded.getWritePointer (1, start) };

        if (! reader.read (destinations, channels, start, count))
            return false;

        if (reader.usesFloatingPointData)
            for (int c = 0; c < channels; ++c)
                zeroWhatIsNotFinite (destinations[c], count);
    }

    if (channels == 1)
        decoded.copyFrom (1, 0, decoded, 0, 0, length);

    return true;
}

/** The mean squares of the K-weighted stereo signal over 100 ms blocks; a last partial block is
    dropped. */
std::vector<double> blockMeanSquaresOf (const juce::AudioBuffer<float>& audio, double rate)
{
    const int blockLength = (int) std::max (1L, std::lround (rate * 0.1));
    std::array<KWeightingFilter, 2> filters;

    for (auto& filter : filters)
        filter.setSampleRate (rate);

    std::vector<double> blocks;
    blocks.reserve ((size_t) (audio.getNumSamples() / blockLength));
    const float* left = audio.getReadPointer (0);
    const float* right = audio.getReadPointer (1);
    double sum = 0.0;
    int count = 0;

    for (int i = 0; i < audio.getNumSamples(); ++i)
    {
        const double l = filters[0].process (left[i]);
        const double r = filters[1].process (right[i]);
        sum += l * l + r * r;

        if (++count == blockLength)
        {
            blocks.push_back (sum / blockLength);
            sum = 0.0;
            count = 0;
        }
    }

    return blocks;
}

/** A file has no gaps: every four consecutive blocks make a gating value. */
std::optional<GatedLoudness> integratedLoudnessOf (const std::vector<double>& blocks)
{
    GatingWindow window;
    std::vector<double> values;
    values.reserve (blocks.size());

    for (const double meanSquare : blocks)
        if (const auto block = window.add ({ meanSquare, 0.0, true, 0 }))
            values.push_back (block->meanSquare);

    return gatedLoudness (values.data(), values.size());
}

ReferenceLoadKind loadInto (LoadedReference& reference, const std::atomic<bool>& cancel, std::atomic<float>& progress)
{
    const auto& file = reference.file;

    if (! file.existsAsFile())
        return ReferenceLoadKind::missing;

    if (! isReferenceAudioFile (file))
        return ReferenceLoadKind::unsupported;

    if (! isRegularFile (file))
        return ReferenceLoadKind::unreadable;

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    if (reader == nullptr || ! (reader->sampleRate > 0.0) || reader->lengthInSamples < 1 || reader->numChannels < 1)
        return ReferenceLoadKind::unreadable;

    reference.sourceRate = reader->sampleRate;
    const auto length = reader->lengthInSamples;

    if (length > std::numeric_limits<std::int32_t>::max() || length > ReferenceLimits::maxSourceFrames
        || convertedLength (length, reference.sourceRate, reference.targetRate) > ReferenceLimits::maxConvertedFrames)
        return ReferenceLoadKind::tooLong;

    if (auto* format = formatOf (formats, *reader); format != nullptr && ! holdsEveryFrame (*format, file, length))
        return ReferenceLoadKind::unreadable;

    {
        juce::AudioBuffer<float> decoded;

        if (! decode (*reader, decoded, cancel))
            return ReferenceLoadKind::unreadable;

        reader.reset();
        progress = 0.7f;

        if (cancel.load()
            || ! resampleBuffer (decoded, reference.sourceRate, reference.targetRate, reference.audio, cancel))
            return ReferenceLoadKind::cancelled;
    }

    const auto& audio = reference.audio;
    reference.silent = audio.getMagnitude (0, audio.getNumSamples()) < silenceThreshold;

    if (cancel.load())
        return ReferenceLoadKind::cancelled;

    progress = 0.9f;
    reference.blockMeanSquares = blockMeanSquaresOf (audio, reference.targetRate);

    if (const auto integrated = integratedLoudnessOf (reference.blockMeanSquares))
    {
        reference.integratedValid = true;
        reference.integratedLufs = integrated->lufs;
    }

    reference.truePeakDb =
        wholeFileTruePeakDb (audio.getArrayOfReadPointers(), audio.getNumChannels(), audio.getNumSamples());
    progress = 1.0f;
    return ReferenceLoadKind::loaded;
}
}

std::shared_ptr<LoadedReference> loadReference (const juce::File& file, double targetRate,
                                                const std::atomic<bool>& cancel, std::atomic<float>& progress)
{
    auto reference = std::make_shared<LoadedReference>();
    reference->file = file;
    reference->fileName = file.getFileName();
    reference->targetRate = targetRate;

    try
    {
        reference->kind = loadInto (*reference, cancel, progress);
    }
    catch (const std::bad_alloc&)
    {
        reference->kind = ReferenceLoadKind::unreadable;
    }

    // Only a loaded reference keeps audio; whatever a failure left behind is let go now.
    if (reference->kind != ReferenceLoadKind::loaded)
    {
        reference->audio.setSize (2, 0);
        reference->blockMeanSquares = {};
    }

    return reference;
}
}
