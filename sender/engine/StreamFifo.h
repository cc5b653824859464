#pragma once
// Carries the program audio from the audio thread to the network sender's thread: interleaved
// stereo frames in a lock-free single-producer, single-consumer FIFO. The lock only keeps a resize
// in prepare from overlapping a read; the writer never takes it.

#include "transport/ProgramSource.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace korvid
{
class StreamFifo final : public ProgramSource
{
public:
    static constexpr int channels = 2;

    /** Message thread, never during processing: sizes the FIFO to max(4096, rate) frames, empty. */
    void prepare (double sampleRate);

    /** Audio thread: appends as many whole frames as fit and drops the rest. right may equal left.
        Returns the frames taken. */
    int push (const float* left, const float* right, int frames) noexcept;

    /** Reader thread: reads exactly frames interleaved frames into out when that many are ready. */
    bool read (float* out, int frames) override;

    int getNumReady() const noexcept { return fifo.getNumReady(); }
    int getCapacityFrames() const noexcept { return fifo.getTotalSize(); }

private:
    juce::CriticalSection resizeLock;
    juce::AbstractFifo fifo { 1 };
    std::vector<float> buffer;
};
}
