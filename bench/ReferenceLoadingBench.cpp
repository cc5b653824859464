// Loading references. A 5-minute 44.1 kHz FLAC into a 48 kHz engine through loadReference (decode,
// convert, analyse), beside the same work by peers: JUCE's FLAC reader, libsoxr (SOXR_VHQ) and
// libebur128 (integrated loudness and true peak). And the peak memory of 11-minute loads, each in a
// child process of its own, beside the 768 MiB that the limits allow (512 for the decoded source,
// 256 for the converted audio).

#include "sender/references/ReferenceLoading.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <benchmark/benchmark.h>
#include <ebur128.h>
#include <soxr.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <random>

namespace
{
constexpr double engineRate = 48000.0;

using Clock = std::chrono::steady_clock;

juce::File scratch (const juce::String& name)
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("orvo-bench-" + name);
}

/** Music-like stereo: tones under a swell, with some noise, 16-bit FLAC. */
juce::File fiveMinuteFlac()
{
    const auto file = scratch ("five-minutes.flac");
    file.deleteFile();
    const double rate = 44100.0;
    juce::AudioBuffer<float> audio (2, (int) rate * 300);
    std::mt19937 random (3);
    std::normal_distribution<float> noise (0.0f, 0.02f);

    const double twoPi = 2.0 * juce::MathConstants<double>::pi;

    for (int i = 0; i < audio.getNumSamples(); ++i)
    {
        const double t = i / rate;
        const double swell = 0.6 + 0.4 * std::sin (twoPi * 0.2 * t);

        for (int c = 0; c < 2; ++c)
        {
            const double tones = 0.3 * std::sin (twoPi * (220.0 + 110.0 * c) * t) + 0.1 * std::sin (twoPi * 3300.0 * t);
            audio.setSample (c, i, (float) (swell * tones) + noise (random));
        }
    }

    juce::FlacAudioFormat flac;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        flac.createWriterFor (file.createOutputStream().release(), rate, 2, 16, {}, 5));
    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    return file;
}

/** A 16-bit stereo WAV header and a hole as long as its data: it reads as silence and takes no disk. */
juce::File sparseWav (double rate, double seconds)
{
    const auto file = scratch ("sparse-" + juce::String ((int) rate) + ".wav");
    const auto frames = (std::uint32_t) (rate * seconds);
    const std::uint32_t dataBytes = frames * 4, sampleRate = (std::uint32_t) rate;
    juce::MemoryOutputStream header;
    header.write ("RIFF", 4);
    header.writeInt ((int) (36 + dataBytes));
    header.write ("WAVEfmt ", 8);
    header.writeInt (16);
    header.writeShort (1);
    header.writeShort (2);
    header.writeInt ((int) sampleRate);
    header.writeInt ((int) (sampleRate * 4));
    header.writeShort (4);
    header.writeShort (16);
    header.write ("data", 4);
    header.writeInt ((int) dataBytes);
    file.replaceWithData (header.getData(), header.getDataSize());
    ::truncate (file.getFullPathName().toRawUTF8(), (off_t) (header.getDataSize() + dataBytes));
    return file;
}

std::shared_ptr<korvid::LoadedReference> load (const juce::File& file)
{
    const std::atomic<bool> cancel { false };
    std::atomic<float> progress { 0.0f };
    return korvid::loadReference (file, engineRate, cancel, progress);
}

/** The peak resident memory of one load, in MiB, measured in a child process. */
double peakMiBOfLoad (const juce::File& file)
{
    int channel[2];

    if (::pipe (channel) != 0)
        return -1.0;

    const auto child = ::fork();

    if (child == 0)
    {
        rusage before{}, after{};
        ::getrusage (RUSAGE_SELF, &before);
        const bool loaded = load (file)->kind == korvid::ReferenceLoadKind::loaded;
        ::getrusage (RUSAGE_SELF, &after);
        const double mib = loaded ? (double) (after.ru_maxrss - before.ru_maxrss) / 1024.0 : -1.0;
        (void) ::write (channel[1], &mib, sizeof (mib));
        ::_exit (0);
    }

    double mib = -1.0;
    ::close (channel[1]);
    (void) ::read (channel[0], &mib, sizeof (mib));
    ::close (channel[0]);
    ::waitpid (child, nullptr, 0);
    return mib;
}

void peakMemoryOfElevenMinutes (benchmark::State& state)
{
    const double rate = (double) state.range (0);
    const auto file = sparseWav (rate, 660.0);
    double mib = 0.0;

    for (auto _ : state)
        mib = peakMiBOfLoad (file);

    file.deleteFile();
    state.counters["peak_MiB"] = mib;
    state.counters["limits_MiB"] = 768.0;
}

/** The same work by peers: decode with JUCE's reader, convert with libsoxr, measure with libebur128. */
double peersLoudness (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    juce::AudioBuffer<float> decoded (2, (int) reader->lengthInSamples);
    reader->read (&decoded, 0, decoded.getNumSamples(), 0, true, true);

    const auto capacity = (size_t) std::ceil (decoded.getNumSamples() * engineRate / reader->sampleRate) + 16;
    juce::AudioBuffer<float> converted (2, (int) capacity);
    const auto io = soxr_io_spec (SOXR_FLOAT32_S, SOXR_FLOAT32_S);
    const auto quality = soxr_quality_spec (SOXR_VHQ, 0);
    float* outputs[] = { converted.getWritePointer (0), converted.getWritePointer (1) };
    size_t done = 0;
    soxr_oneshot (reader->sampleRate, engineRate, 2, decoded.getArrayOfReadPointers(), (size_t) decoded.getNumSamples(),
                  nullptr, outputs, capacity, &done, &io, &quality, nullptr);

    auto* state = ebur128_init (2, (unsigned long) engineRate, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
    std::vector<float> frames (2 * done);

    for (size_t i = 0; i < done; ++i)
    {
        frames[2 * i] = converted.getSample (0, (int) i);
        frames[2 * i + 1] = converted.getSample (1, (int) i);
    }

    ebur128_add_frames_float (state, frames.data(), done);
    double loudness = 0.0, peak = 0.0;
    ebur128_loudness_global (state, &loudness);
    ebur128_true_peak (state, 0, &peak);
    ebur128_destroy (&state);
    return loudness;
}

void fiveMinuteFlacIntoA48kHzEngine (benchmark::State& state)
{
    const auto file = fiveMinuteFlac();
    double ours = 0.0, peers = 0.0, ourLoudness = 0.0, peerLoudness = 0.0;

    for (auto _ : state)
    {
        const auto t0 = Clock::now();
        ourLoudness = load (file)->integratedLufs;
        const auto t1 = Clock::now();
        peerLoudness = peersLoudness (file);
        const auto t2 = Clock::now();
        ours += std::chrono::duration<double> (t1 - t0).count();
        peers += std::chrono::duration<double> (t2 - t1).count();
    }

    file.deleteFile();
    const auto n = (double) state.iterations();
    state.counters["loadReference_s"] = ours / n;
    state.counters["juce_soxr_ebur128_s"] = peers / n;
    state.counters["ratio"] = ours / peers;
    state.counters["loadReference_LUFS"] = ourLoudness;
    state.counters["libebur128_LUFS"] = peerLoudness;
}
}

// Memory first: each child starts from this process as it stands.
BENCHMARK (peakMemoryOfElevenMinutes)
    ->Arg (44100)
    ->Arg (48000)
    ->Arg (96000)
    ->Iterations (1)
    ->Unit (benchmark::kMillisecond);
BENCHMARK (fiveMinuteFlacIntoA48kHzEngine)->Iterations (2)->Unit (benchmark::kMillisecond);
