/*
 * Records one take into a buffer allocated ahead, so the audio thread only copies samples. The
 * state runs idle, armed, recording, finished and back to idle: arm prepares the buffer,
 * processBlock starts and ends the take, and takeFinished hands it over. The buffer is guarded by
 * enabled and writerBusy: append raises writerBusy before it reads enabled, while release clears
 * enabled before it waits for writerBusy.
 */
#include "TakeRecorder.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace korvid
{
namespace
{
constexpr std::uint64_t takeSeconds = 720; // 12 minutes
// At 44100 Hz 12 minutes are 31752000 frames and fit; at 48000 Hz they would be 34560000, so this
// cap ends the take after about 666 s.
constexpr std::uint64_t mostFrames = 32000000;
constexpr int yieldingChecks = 1000;
} // namespace

void TakeRecorder::setRate (double sampleRate) noexcept
{
    rate = sampleRate > 0.0 ? sampleRate : 48000.0;
}

bool TakeRecorder::arm()
{
    // Armed already: the audio thread may be starting the take with this very buffer. Recording or
    // finished: arming again would zero the take.
    if (state.load() != State::idle)
        return state.load() == State::armed;

    stopRequested = false;
    const auto r = (std::uint64_t) std::min (rate, 1.0e9);
    const auto frames = std::max (r, std::min (r * takeSeconds, mostFrames));

    // Idle: the audio thread leaves the buffer alone (a late append sees capacity 0 until below).
    if (buffer.size() != frames * 2)
        buffer.assign ((size_t) frames * 2, 0.0f);

    // The state comes last: once it reads armed, the audio thread may start writing at its next
    // block.
    writePosition = 0;
    capacity = frames;
    state = State::armed;
    return true;
}

void TakeRecorder::disarm()
{
    state = State::idle;
    release();
}

bool TakeRecorder::endFromOutside()
{
    if (! endRecording())
        return false;

    waitForWriter();
    return true;
}

void TakeRecorder::endIfCallbacksStopped (double nowMs)
{
    // Covers a host that never calls again, where the gap check in processBlock would not run.
    if (isRecording() && nowMs - lastCallbackMs.load() > gapEndMs)
        endFromOutside();
}

std::vector<float> TakeRecorder::takeFinished()
{
    if (! isFinished())
        return {};

    enabled = false;
    waitForWriter();
    const auto frames = std::min (writePosition.load(), (std::uint64_t) buffer.size() / 2);
    std::vector<float> take (buffer.begin(), buffer.begin() + (std::ptrdiff_t) (frames * 2));

    // Idle only after the release, since arm refuses other states and so cannot touch the buffer
    // meanwhile.
    release();
    state = State::idle;
    return take;
}

void TakeRecorder::release()
{
    enabled = false;
    capacity = 0;
    waitForWriter();
    writePosition = 0;
    // The swap gives the memory back; clear() would keep it allocated.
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
    auto expected = State::recording;

    // The audio thread and an outside caller may both try to end the take; the exchange lets just
    // one succeed.
    if (! state.compare_exchange_strong (expected, State::finished))
        return false;

    enabled = false;
    return true;
}

void TakeRecorder::processBlock (const float* left, const float* right, int n, bool playing, double previousCallbackMs,
                                 double nowMs) noexcept
{
    // The host stopped calling for a while (a device stop, an offline bounce that ended).
    if (previousCallbackMs > 0.0 && nowMs - previousCallbackMs > gapEndMs)
        endRecording();

    // Only a change from stopped to playing starts a take, so arming during playback waits for the
    // next start.
    const bool started = playing && ! playedLastBlock;
    playedLastBlock = playing;

    if (auto expected = State::armed; started && state.compare_exchange_strong (expected, State::recording))
    {
        writePosition = 0;
        enabled = true;
    }

    if (state.load() != State::recording)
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
            // With room for 1000 frames and 900 written, a block of 512 adds 100.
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
