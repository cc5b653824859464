// The receiver's processBlock at 512 frames into a 48 kHz host, from a 48 kHz stream (a copy out of
// the jitter ring) and from a 44.1 kHz and a 96 kHz one (through the windowed-sinc converter),
// beside a plain copy of the same frames from an interleaved buffer into the two channels; and the
// jitter ring's read of
// one block beside a plain memcpy of it. Only the blocks are timed; the packets that keep the ring
// filled between them are the packet thread's work.

#include "FedReceiver.h"
#include "RealTime.h"

#include "receiver/JitterRing.h"

#include <juce_events/juce_events.h>

#include <cstring>
#include <vector>

namespace
{
constexpr int blockFrames = 512;
constexpr double hostRate = 48000.0;

std::vector<float> noiseFrames (int frames)
{
    juce::Random random (7);
    std::vector<float> v ((std::size_t) frames * 2);

    for (auto& s : v)
        s = random.nextFloat() - 0.5f;

    return v;
}

void receiverProcessBlock (benchmark::State& state, std::uint32_t streamRate)
{
    juce::ScopedJuceInitialiser_GUI juce;
    korvid::bench::FedReceiver receiver (hostRate, blockFrames, streamRate);
    const auto frames = noiseFrames (8192);
    juce::AudioBuffer<float> block (2, blockFrames);
    juce::MidiBuffer midi;
    int next = 0;

    korvid::bench::TimedRealTimeShare share (state, blockFrames, hostRate);

    for (auto _ : state)
    {
        while (receiver.fill() < 4096)
        {
            receiver.feed (frames.data() + 2 * next, korvid::bench::FedReceiver::packetFrames);
            next = (next + korvid::bench::FedReceiver::packetFrames) % 8192;
        }

        share.time ([&] { receiver.processor.processBlock (block, midi); });
        benchmark::DoNotOptimize (block.getReadPointer (0));
    }
}

void plainCopy (benchmark::State& state)
{
    const auto frames = noiseFrames (blockFrames);
    juce::AudioBuffer<float> block (2, blockFrames);

    korvid::bench::RealTimeShare share (state, blockFrames, hostRate);

    for (auto _ : state)
    {
        float* left = block.getWritePointer (0);
        float* right = block.getWritePointer (1);

        for (int i = 0; i < blockFrames; ++i)
        {
            left[i] = frames[(std::size_t) (2 * i)];
            right[i] = frames[(std::size_t) (2 * i + 1)];
        }

        benchmark::DoNotOptimize (left);
        benchmark::ClobberMemory();
    }
}

/** Blocks of noise frames at 16 places a quarter of a page apart, taken in turn: neither copy
    below gains or loses by where its buffers happen to lie against each other. */
struct RotatingBlocks
{
    std::vector<float> buffer = noiseFrames (blockFrames + 16 * 32);
    int turn = 0;

    float* next() noexcept { return buffer.data() + 64 * (turn++ % 16); }
};

void ringRead (benchmark::State& state)
{
    korvid::JitterRing ring;
    ring.init (hostRate, 2, korvid::ReceiverStream::ringSeconds);
    ring.setTarget (0);
    RotatingBlocks sources, destinations;

    korvid::bench::TimedRealTimeShare share (state, blockFrames, hostRate);

    for (auto _ : state)
    {
        ring.write (sources.next(), blockFrames);
        float* block = destinations.next();
        share.time ([&] { ring.read (block, blockFrames); });
        benchmark::DoNotOptimize (block);
        benchmark::ClobberMemory();
    }
}

void blockMemcpy (benchmark::State& state)
{
    // As the ring does: each block is put one block further on in a buffer as long as the ring's
    // (not timed), then copied out of it.
    const int ringFrames = (int) (hostRate * korvid::ReceiverStream::ringSeconds);
    std::vector<float> storage ((std::size_t) ringFrames * 2);
    auto blockBytes = sizeof (float) * 2 * blockFrames;
    benchmark::DoNotOptimize (blockBytes); // the library's memcpy, as the ring's, not one unrolled here
    RotatingBlocks sources, destinations;
    int next = 0;

    korvid::bench::TimedRealTimeShare share (state, blockFrames, hostRate);

    for (auto _ : state)
    {
        float* slot = storage.data() + 2 * next;
        std::memcpy (slot, sources.next(), blockBytes);
        float* block = destinations.next();
        share.time ([&] { std::memcpy (block, slot, blockBytes); });
        next = (next + blockFrames) % (ringFrames - blockFrames);
        benchmark::DoNotOptimize (block);
        benchmark::ClobberMemory();
    }
}
}

BENCHMARK_CAPTURE (receiverProcessBlock, equal_rates_48k, 48000u);
BENCHMARK_CAPTURE (receiverProcessBlock, converted_44k1_to_48k, 44100u);
BENCHMARK_CAPTURE (receiverProcessBlock, converted_96k_to_48k, 96000u);
BENCHMARK (plainCopy);
BENCHMARK (ringRead);
BENCHMARK (blockMemcpy);
