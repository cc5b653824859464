/*
 * Moves interleaved stereo between one writer and one reader through a ring buffer. push copies
 * what fits without a lock, while read gives a whole block or nothing and shares a lock with
 * prepare.
 */
#include "StreamFifo.h"

#include "transport/SampleRates.h"

#include <cstring>

namespace korvid
{
void StreamFifo::prepare (double sampleRate)
{
    const juce::ScopedLock sl (resizeLock);
    const int frames = oneSecondCapacity (sampleRate);
    buffer.assign ((size_t) (frames * channels), 0.0f);
    fifo.setTotalSize (frames);
    fifo.reset();
}

int StreamFifo::push (const float* left, const float* right, int frames) noexcept
{
    if (buffer.empty() || frames <= 0)
        return 0;

    // A block that crosses the end of the ring comes as two pieces: 200 frames from position 4000
    // of 4096 are 96 there and 104 at the start.
    const auto scope = fifo.write (juce::jmin (frames, fifo.getFreeSpace()));
    auto copy = [&] (int fifoStart, int count, int sourceStart)
    {
        float* out = buffer.data() + fifoStart * channels;

        for (int i = 0; i < count; ++i)
        {
            out[2 * i] = left[sourceStart + i];
            out[2 * i + 1] = right[sourceStart + i];
        }
    };

    copy (scope.startIndex1, scope.blockSize1, 0);
    copy (scope.startIndex2, scope.blockSize2, scope.blockSize1);
    return scope.blockSize1 + scope.blockSize2;
}

bool StreamFifo::read (float* out, int frames)
{
    if (fifo.getNumReady() < frames)
        return false;

    const juce::ScopedLock sl (resizeLock);

    // Asked again under the lock, since prepare may have emptied the FIFO after the first test.
    if (fifo.getNumReady() < frames)
        return false;

    const auto scope = fifo.read (frames);
    std::memcpy (out, buffer.data() + scope.startIndex1 * channels, sizeof (float) * (size_t) (scope.blockSize1 * channels));
    std::memcpy (out + scope.blockSize1 * channels, buffer.data() + scope.startIndex2 * channels,
                 sizeof (float) * (size_t) (scope.blockSize2 * channels));
    return true;
}
}
