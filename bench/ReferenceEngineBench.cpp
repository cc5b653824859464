// ReferenceEngine::process measuring the output and one playing reference, 512-frame blocks at
// 48 kHz stereo, beside two libebur128 states (momentary, integrated, true peak) fed the same
// blocks in the same loop: one for the output, one for the reference. libebur128 gets its frames
// interleaved in advance and is asked for no readout, so only its measuring is timed. Measured
// once while the output is heard, and once while listening to the reference with both trims set,
// so that every block is mixed.

#include <benchmark/benchmark.h>

#include "sender/references/ReferenceEngine.h"

#include <ebur128.h>

#include <chrono>
#include <random>
#include <vector>

namespace
{
constexpr int blockFrames = 512;
constexpr double sampleRate = 48000.0;
constexpr int materialBlocks = 940; // about 10 s

juce::AudioBuffer<float> material (unsigned seed)
{
    std::mt19937 random (seed);
    std::normal_distribution<float> gauss (0.0f, 0.1f);
    juce::AudioBuffer<float> audio (2, blockFrames * materialBlocks);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample (c, i, gauss (random));

    return audio;
}

std::vector<float> interleaved (const juce::AudioBuffer<float>& audio)
{
    std::vector<float> frames ((size_t) audio.getNumSamples() * 2);

    for (int i = 0; i < audio.getNumSamples(); ++i)
    {
        frames[(size_t) (2 * i)] = audio.getSample (0, i);
        frames[(size_t) (2 * i + 1)] = audio.getSample (1, i);
    }

    return frames;
}

using Ebur128State = std::unique_ptr<ebur128_state, void (*) (ebur128_state*)>;

Ebur128State peerState()
{
    return { ebur128_init (2, (unsigned long) sampleRate, EBUR128_MODE_M | EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK),
             [] (ebur128_state* s) { ebur128_destroy (&s); } };
}

void referenceEngineBesideLibebur128 (benchmark::State& state, bool listening)
{
    const auto output = material (1);
    const auto reference = material (2);
    const auto outputFrames = interleaved (output);
    const auto referenceFrames = interleaved (reference);

    korvid::ReferenceEngine engine;
    engine.prepare (sampleRate, blockFrames);
    auto loaded = std::make_shared<korvid::LoadedReference>();
    loaded->kind = korvid::ReferenceLoadKind::loaded;
    loaded->audio = reference;
    engine.setReferenceLoader ([loaded] (const juce::File&, double, const std::atomic<bool>&, std::atomic<float>&)
                               { return loaded; });
    engine.loadSlot (0, juce::File ("/in-memory/reference.wav"));

    while (engine.getJobsRunning() > 0)
        juce::Thread::sleep (1);

    engine.poll();

    if (engine.getSlotState (0) != korvid::SlotState::loaded)
    {
        state.SkipWithError ("the reference did not load");
        return;
    }

    auto outputPeer = peerState();
    auto referencePeer = peerState();
    juce::AudioBuffer<float> block (2, blockFrames);
    block.clear();
    korvid::EnginePlayState play;
    play.playing = true;
    play.hasTime = true;

    using Clock = std::chrono::steady_clock;
    Clock::duration engineTime {}, peerTime {};
    std::int64_t blocks = 0;

    if (listening)
    {
        engine.setOutputTrimDb (-3.0);
        engine.setReferenceTrimDb (-6.0);
        engine.process (block.getWritePointer (0), block.getWritePointer (1), blockFrames, play);
        play.timeInSamples += blockFrames;

        if (! engine.toggleListen())
        {
            state.SkipWithError ("listening did not start");
            return;
        }
    }

    for (auto _ : state)
    {
        const int index = (int) (blocks % materialBlocks);
        const int start = index * blockFrames;

        // Both play the material from its start again: the reference is sought back with it.
        if (index == 0 && blocks > 0)
            engine.seekSlot (0, 0.0);

        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, output, c, start, blockFrames);

        const auto t0 = Clock::now();
        engine.process (block.getWritePointer (0), block.getWritePointer (1), blockFrames, play);
        const auto t1 = Clock::now();
        ebur128_add_frames_float (outputPeer.get(), outputFrames.data() + 2 * start, blockFrames);
        ebur128_add_frames_float (referencePeer.get(), referenceFrames.data() + 2 * start, blockFrames);
        const auto t2 = Clock::now();

        engineTime += t1 - t0;
        peerTime += t2 - t1;
        play.timeInSamples += blockFrames;
        ++blocks;

        // The message thread's share, about every second of audio: not timed.
        if (blocks % 94 == 0)
            engine.poll();
    }

    const double audioSeconds = (double) blocks * blockFrames / sampleRate;
    const double engineSeconds = std::chrono::duration<double> (engineTime).count();
    const double peerSeconds = std::chrono::duration<double> (peerTime).count();

    if (audioSeconds > 0.0 && peerSeconds > 0.0)
    {
        state.counters["engine_realtime_%"] = 100.0 * engineSeconds / audioSeconds;
        state.counters["libebur128_realtime_%"] = 100.0 * peerSeconds / audioSeconds;
        state.counters["engine/libebur128"] = engineSeconds / peerSeconds;
    }
}
}

BENCHMARK_CAPTURE (referenceEngineBesideLibebur128, output_heard, false)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (referenceEngineBesideLibebur128, listening, true)->Unit (benchmark::kMicrosecond);
