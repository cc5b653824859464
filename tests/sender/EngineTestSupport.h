#pragma once
// Driving the reference engine in tests: generated signals, references held in memory and handed
// out by a test loader, a clock the test moves, a host transport that plays blocks, and a probe that
// stands in for the sync search and the gain match.

#include "sender/references/ReferenceEngine.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <map>
#include <memory>

namespace korvid
{
/** Sets what the sync search and the gain match will set of a slot. */
struct ReferenceEngineProbe
{
    static void lockToHost (ReferenceEngine& engine, int slot, std::int64_t offset)
    {
        auto& shared = engine.sharedSlots[(size_t) slot];
        shared.syncOffset = offset;
        shared.syncOffsetValid = true;
    }

    static void setReferenceGain (ReferenceEngine& engine, int slot, float gain)
    {
        engine.sharedSlots[(size_t) slot].referenceGain = gain;
    }
};
}

namespace korvid::test
{
/** Milliseconds that move only when the test says so. */
struct ManualClock
{
    std::shared_ptr<std::atomic<double>> now = std::make_shared<std::atomic<double>> (1000.0);

    ReferenceEngine::MillisecondClock function() const
    {
        return [n = now] { return n->load(); };
    }

    void advance (double ms) const { *now = now->load() + ms; }
};

/** A sine of the given peak amplitude in every channel. */
inline juce::AudioBuffer<float> sine (double rate, double hz, double peak, double seconds, int channels = 2,
                                       double phase = 0.0)
{
    const int frames = (int) std::lround (rate * seconds);
    juce::AudioBuffer<float> audio (channels, frames);

    for (int i = 0; i < frames; ++i)
    {
        const auto v = (float) (peak * std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / rate + phase));

        for (int c = 0; c < channels; ++c)
            audio.setSample (c, i, v);
    }

    return audio;
}

/** Pieces of audio one after the other (all with the same channel count). */
inline juce::AudioBuffer<float> joined (std::initializer_list<juce::AudioBuffer<float>> pieces)
{
    int frames = 0;

    for (const auto& p : pieces)
        frames += p.getNumSamples();

    juce::AudioBuffer<float> audio (pieces.begin()->getNumChannels(), frames);
    int at = 0;

    for (const auto& p : pieces)
    {
        for (int c = 0; c < audio.getNumChannels(); ++c)
            audio.copyFrom (c, at, p, c, 0, p.getNumSamples());

        at += p.getNumSamples();
    }

    return audio;
}

inline std::shared_ptr<LoadedReference> makeReference (juce::AudioBuffer<float> audio, double rate,
                                                       ReferenceLoadKind kind = ReferenceLoadKind::loaded)
{
    auto reference = std::make_shared<LoadedReference>();
    reference->kind = kind;
    reference->targetRate = rate;
    reference->sourceRate = rate;
    reference->audio = std::move (audio);
    return reference;
}

/** A loader that hands out this one reference, once, and keeps nothing of it. */
inline ReferenceLoader handOut (std::shared_ptr<LoadedReference> reference)
{
    auto holder = std::make_shared<std::shared_ptr<LoadedReference>> (std::move (reference));
    return [holder] (const juce::File&, double, const std::atomic<bool>&, std::atomic<float>&)
    { return std::move (*holder); };
}

/** A loader that makes each file's audio at the rate asked for, from generators the test names by
    file name; unknown names come back unreadable. Counts its loads. */
struct MemoryLoader
{
    using Generator = std::function<juce::AudioBuffer<float> (double rate)>;

    std::map<juce::String, Generator> files;
    std::shared_ptr<std::atomic<int>> loads = std::make_shared<std::atomic<int>> (0);

    ReferenceLoader function() const
    {
        return [table = files, counter = loads] (const juce::File& file, double rate, const std::atomic<bool>&,
                                                 std::atomic<float>& progress)
        {
            ++*counter;
            progress = 1.0f;
            const auto found = table.find (file.getFileName());

            if (found == table.end())
                return makeReference ({}, rate, ReferenceLoadKind::unreadable);

            return makeReference (found->second (rate), rate);
        };
    }
};

/** Polls until every job has finished and its result is installed. */
inline bool finishJobs (ReferenceEngine& engine, int timeoutMs = 10000)
{
    const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (engine.getJobsRunning() > 0)
    {
        if (juce::Time::getMillisecondCounter() > until)
            return false;

        juce::Thread::sleep (1);
    }

    engine.poll();
    return true;
}

/** A host transport: plays audio through the engine in blocks, with a timeline that advances. */
struct Transport
{
    ReferenceEngine& engine;
    int blockSize = 480;
    std::int64_t time = 0;
    bool pollEveryBlock = true;
    bool recording = false, offline = false, hasTime = true;
    bool monoBus = false; // one buffer passed as both channels

    EnginePlayState now (bool playing) const
    {
        EnginePlayState s;
        s.playing = playing;
        s.recording = recording;
        s.offline = offline;
        s.hasTime = hasTime;
        s.timeInSamples = hasTime ? time : 0;
        return s;
    }

    /** Plays the audio from its start and returns what the engine made of it (one channel on a
        mono bus); calls after(frameEnd) after every block when given. */
    juce::AudioBuffer<float> play (const juce::AudioBuffer<float>& audio, const std::function<void (int)>& after = {})
    {
        juce::AudioBuffer<float> output (monoBus ? 1 : 2, audio.getNumSamples());

        for (int c = 0; c < output.getNumChannels(); ++c)
            output.copyFrom (c, 0, audio, std::min (c, audio.getNumChannels() - 1), 0, audio.getNumSamples());

        for (int start = 0; start < audio.getNumSamples(); start += blockSize)
        {
            const int n = std::min (blockSize, audio.getNumSamples() - start);
            float* left = output.getWritePointer (0, start);
            float* right = monoBus ? left : output.getWritePointer (1, start);
            engine.process (left, right, n, now (true));
            time += n;

            if (pollEveryBlock)
                engine.poll();

            if (after)
                after (start + n);
        }

        return output;
    }

    /** Blocks of silence with the host stopped. */
    void stop (int blocks = 1)
    {
        juce::AudioBuffer<float> block (2, blockSize);
        block.clear();

        for (int b = 0; b < blocks; ++b)
        {
            const auto state = now (false);
            engine.process (block.getWritePointer (0), block.getWritePointer (1), blockSize, state);
            engine.poll();
        }
    }

    /** The host jumps to another place on its timeline. */
    void jump (std::int64_t samples) { time += samples; }
};

/** An engine at 48 kHz on a manual clock, with a transport and a memory loader. Fixtures put their
    files into the loader before they call SetUp. */
struct EngineTest : ::testing::Test
{
    ManualClock clock;
    ReferenceEngine engine { clock.function() };
    Transport transport { engine };
    MemoryLoader files;

    void SetUp() override
    {
        engine.setReferenceLoader (files.function());
        engine.prepare (48000.0, 480);
    }

    /** Loads a file of the memory loader into a slot and installs it. */
    void load (int slot, const juce::String& name)
    {
        ASSERT_TRUE (engine.loadSlot (slot, juce::File ("/in-memory/" + name)));
        ASSERT_TRUE (finishJobs (engine));
    }
};
}
