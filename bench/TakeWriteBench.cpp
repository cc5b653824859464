// Writing a 10-minute 48 kHz stereo take: writeTakeFile (trimmed range, 24-bit WAV through a
// temporary file placed under the folder's lock) beside libsndfile writing the same frames as a
// 24-bit WAV; and how long the sender's processor blocks the message thread when it goes away with
// that take still recording (it is written at once, on that thread).

#include "sender/engine/KorvidProcessor.h"
#include "sender/takes/TakeFiles.h"
#include "tests/support/ChildProcesses.h"

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr std::uint64_t takeFrames = (std::uint64_t) rate * 600;

using Clock = std::chrono::steady_clock;

/** Ten minutes of a tone with some movement, interleaved stereo. */
const std::vector<float>& tenMinutes()
{
    static const auto frames = []
    {
        std::vector<float> made (2 * takeFrames);
        juce::Random random (9);

        for (std::uint64_t f = 0; f < takeFrames; ++f)
        {
            const auto t = (double) f / rate;
            const auto tone = (float) (0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * t));
            made[2 * f] = tone + 0.01f * (random.nextFloat() - 0.5f);
            made[2 * f + 1] = -tone;
        }

        return made;
    }();

    return frames;
}

void writeTakeFileTenMinutes (benchmark::State& state)
{
    const auto& frames = tenMinutes();
    korvid::test::TempFolder folder;

    for (auto _ : state)
    {
        const auto file = korvid::writeTakeFile (frames.data(), { 0, takeFrames }, rate, folder.get(), "take");

        if (file == juce::File())
            state.SkipWithError ("the take was not written");

        file.deleteFile();
    }

    state.counters["MB"] = benchmark::Counter ((double) takeFrames * 6 / 1.0e6 * (double) state.iterations(),
                                                 benchmark::Counter::kIsRate);
}

void libsndfileTenMinutes (benchmark::State& state)
{
    const auto& frames = tenMinutes();
    korvid::test::TempFolder folder;
    const auto path = (folder / "take.wav").getFullPathName();

    for (auto _ : state)
    {
        SF_INFO info {};
        info.samplerate = (int) rate;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
        SNDFILE* out = sf_open (path.toRawUTF8(), SFM_WRITE, &info);

        if (out == nullptr || sf_writef_float (out, frames.data(), (sf_count_t) takeFrames) != (sf_count_t) takeFrames)
            state.SkipWithError ("libsndfile could not write the take");

        sf_close (out);
    }

    state.counters["MB"] = benchmark::Counter ((double) takeFrames * 6 / 1.0e6 * (double) state.iterations(),
                                                 benchmark::Counter::kIsRate);
}

/** The processor's destruction with ten minutes recording: the time the message thread is held. */
void destructorWithATenMinuteTake (benchmark::State& state)
{
    korvid::test::TempFolder config, data, music;
    ::setenv ("XDG_CONFIG_HOME", config.get().getFullPathName().toRawUTF8(), 1);
    ::setenv ("XDG_DATA_HOME", data.get().getFullPathName().toRawUTF8(), 1);
    ::setenv ("KORVID_MUSIC_DIR", music.get().getFullPathName().toRawUTF8(), 1);
    ::setenv ("KORVID_SETTINGS_NS", "bench", 1);
    ::setenv ("KORVID_NO_NETWORK", "1", 1);
    juce::ScopedJuceInitialiser_GUI juce;

    struct Playing final : juce::AudioPlayHead
    {
        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo info;
            info.setIsPlaying (true);
            return info;
        }
    } playing;

    const auto& frames = tenMinutes();
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;

    for (auto _ : state)
    {
        state.PauseTiming();
        auto processor = std::make_unique<korvid::KorvidProcessor>();
        processor->setPlayHead (&playing);
        processor->prepareToPlay (rate, 512);
        processor->armRecording(); // the first block that plays starts the take

        for (std::uint64_t at = 0; at + 512 <= takeFrames; at += 512)
        {
            for (int i = 0; i < 512; ++i)
            {
                block.setSample (0, i, frames[2 * (at + (std::uint64_t) i)]);
                block.setSample (1, i, frames[2 * (at + (std::uint64_t) i) + 1]);
            }

            processor->processBlock (block, midi);
        }

        state.ResumeTiming();
        processor.reset();
        state.PauseTiming();

        for (const auto& f : music.get().findChildFiles (juce::File::findFiles, true, "*.wav"))
            f.deleteFile();

        state.ResumeTiming();
    }
}
} // namespace

BENCHMARK (writeTakeFileTenMinutes)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();
BENCHMARK (libsndfileTenMinutes)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();
BENCHMARK (destructorWithATenMinuteTake)->Unit (benchmark::kMillisecond)->Iterations (2)->UseRealTime();
