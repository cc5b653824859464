// The sender's processBlock at 512 frames, 48 kHz stereo, beside a bare copy of the same frames
// into and out of an interleaved buffer (what the stream copy has to do at the least).

#include "RealTime.h"

#include "sender/engine/KorvidProcessor.h"

#include <juce_events/juce_events.h>

#include <cstring>
#include <vector>

namespace
{
constexpr int blockFrames = 512;
constexpr double sampleRate = 48000.0;

juce::AudioBuffer<float> testBlock()
{
    juce::AudioBuffer<float> block (2, blockFrames);
    juce::Random random (7);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < blockFrames; ++i)
            block.setSample (c, i, random.nextFloat() - 0.5f);

    return block;
}

void senderProcessBlock (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    ::setenv ("KORVID_SETTINGS_NS", "bench", 1);
    ::setenv ("KORVID_NO_NETWORK", "1", 1); // the loop below drains the FIFO as the sender's thread would
    korvid::KorvidProcessor processor;
    processor.prepareToPlay (sampleRate, blockFrames);

    auto block = testBlock();
    juce::MidiBuffer midi;
    std::vector<float> packet (256);

    korvid::bench::RealTimeShare share (state, blockFrames, sampleRate);

    for (auto _ : state)
    {
        processor.processBlock (block, midi);

        // The network thread's share: drain what the block put in, as it would.
        while (processor.getStreamFifo().read (packet.data(), 128))
            benchmark::DoNotOptimize (packet.data());
    }
}

void bareInterleavedCopy (benchmark::State& state)
{
    auto block = testBlock();
    std::vector<float> interleaved (2 * blockFrames), packet (256);

    korvid::bench::RealTimeShare share (state, blockFrames, sampleRate);

    for (auto _ : state)
    {
        const float* l = block.getReadPointer (0);
        const float* r = block.getReadPointer (1);

        for (int i = 0; i < blockFrames; ++i)
        {
            interleaved[(size_t) (2 * i)] = l[i];
            interleaved[(size_t) (2 * i + 1)] = r[i];
        }

        for (int start = 0; start + 128 <= blockFrames; start += 128)
        {
            std::memcpy (packet.data(), interleaved.data() + 2 * start, 256 * sizeof (float));
            benchmark::DoNotOptimize (packet.data());
        }

        benchmark::ClobberMemory();
    }
}
}

BENCHMARK (senderProcessBlock);
BENCHMARK (bareInterleavedCopy);
