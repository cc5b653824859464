#include "TakeRecorder.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace korvid
{
namespace
{
constexpr std::uint64_t takeSeconds = 720; // 12 minutes
constexpr std::uint64_t mostFrames = 32000000;
constexpr int yieldingChecks = 1000;
} // namespace

void TakeRecorder::setRate (double sampleRate) noexcept
{
    rate = sampleRate > 0.0 ? sampleRate : 48000.0;
}

bool TakeRecorder::arm()
{
    // Arming again while a take records or waits to be written would zero it.
    if (recording.load() || finished.load())
        return false;

    stopRequested = false;

    // Armed already: the audio thread may be starting the take with this very buffer.
    if (armed.load())
        return true;

    const auto r = (std::uint64_t) std::min (rate, 1.0e9);
    const auto frames = std::max (r, std::min (r * takeSeconds, mostFrames));

    // Idle: nothing writes into the buffer now.
    if (buffer.size() != frames * 2)
        buffer.assign ((size_t) frames * 2, 0.0f);

    capacity = frames;
    writePosition = 0;
    finished = false;
    recording = false;
    armed = true;
    return true;
}

void TakeRecorder::disarm()
{
    armed = false;
    recording = false;
    finished = false;
    release();
}

bool TakeRecorder::endFromOutside()
{
    bool expected = true;

    if (! recording.compare_exchange_strong (expected, false))
        return false;

    enabled = false;
    waitForWriter();
    finished = true;
    return true;
}

void TakeRecorder::endIfCallbacksStopped (double nowMs)
{
    if (recording.load() && nowMs - lastCallbackMs.load() > gapEndMs)
        endFromOutside();
}

std::vector<float> TakeRecorder::takeFinished()
{
    enabled = false;
    waitForWriter();
    const auto frames = std::min (writePosition.load(), (std::uint64_t) buffer.size() / 2);
    std::vector<float> take (buffer.begin(), buffer.begin() + (std::ptrdiff_t) (frames * 2));

    finished = false;
    armed = false;
    release();
    return take;
}

void TakeRecorder::release()
{
    enabled = false;
    capacity = 0;
    waitForWriter();
    writePosition = 0;
    std::vector<float>().swap (buffer);
}

void TakeRecorder::waitForWriter() const
{
    for (int checks = 0; writerBusy.load(); ++checks)
    {
        if (checks < yieldingChecks)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
}

//==============================================================================
bool TakeRecorder::endRecording() noexcept
{
    bool expected = true;

    if (! recording.compare_exchange_strong (expected, false))
        return false;

    enabled = false;
    finished = true;
    return true;
}

void TakeRecorder::processBlock (const float* left, const float* right, int n, bool playing, double previousCallbackMs,
                                 double nowMs) noexcept
{
    // The host stopped calling for a while (a device stop, an offline bounce that ended).
    if (recording.load() && previousCallbackMs > 0.0 && nowMs - previousCallbackMs > gapEndMs)
        endRecording();

    if (armed.load() && playing && ! playedLastBlock)
    {
        writePosition = 0;
        enabled = true;
        recording = true;
        armed = false;
    }

    playedLastBlock = playing;

    if (! recording.load())
        return;

    if (playing && enabled.load() && ! stopRequested.exchange (false))
        append (left, right, n);
    else
        endRecording();
}

void TakeRecorder::append (const float* left, const float* right, int n) noexcept
{
    writerBusy = true;

    if (enabled.load() && n > 0)
    {
        const auto room = capacity.load();
        const auto at = writePosition.load();

        if (room > at)
        {
            const auto frames = std::min ((std::uint64_t) n, room - at);
            float* to = buffer.data() + at * 2;

            for (std::uint64_t i = 0; i < frames; ++i)
            {
                to[2 * i] = left[i];
                to[2 * i + 1] = right[i];
            }

            writePosition = at + frames;

            // Full: the take ends at the next block.
            if (at + frames == room)
                enabled = false;
        }
        else
        {
            enabled = false;
        }
    }

    writerBusy = false;
}
} // namespace korvid
