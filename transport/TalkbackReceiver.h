#pragma once
// A plug-in's talkback sink: converts arriving talkback to the plug-in's rate (linear, keeping its
// phase across packets, so a stream of packets is converted as one signal) and buffers it for the
// audio thread, which plays a burst once 40 ms of it wait (the sender ducks its program meanwhile).

#include "Clock.h"
#include "TalkbackSink.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace korvid
{
class TalkbackReceiver final : public TalkbackSink
{
public:
    static constexpr double preRollSeconds = 0.04;
    static constexpr double activeWindowMs = 250.0;

    /** capacitySeconds: how much talkback the FIFO holds at the plug-in's rate. */
    explicit TalkbackReceiver (const Clock& clock = steadyClock(), double capacitySeconds = 1.0);

    /** Message thread, never while the audio thread reads: sizes the FIFO to capacitySeconds at the
        rate (at least 4096 samples), empty, and restarts the pre-roll. Until the first prepare all
        talkback is ignored. */
    void prepare (double sampleRate);

    /** Any thread but the audio thread, while no talkback arrives: the talkback queued so far is
        dropped by the audio thread's next read (the FIFO's read side stays the audio thread's own),
        and the conversion starts afresh. */
    void discardQueued();

    /** Network thread: resamples to the plug-in's rate (unchanged when the rates are within 1 Hz or
        the packet's rate is 0 or less) and queues what fits; the rest is dropped. */
    void receive (const float* samples, int count, double sampleRate) override;

    /** Audio thread, no lock: fills out[0..count), with zeros where there is no talkback to play.
        True when any talkback was read. */
    bool read (float* out, int count) noexcept;

    /** Audio thread: whether talkback has arrived within the last 250 ms. */
    bool isActive() const noexcept;

private:
    void resample (const float* samples, int count, double step) noexcept;
    void write (const float* samples, int count) noexcept;
    int numReady() const noexcept;
    int freeSpace() const noexcept;

    const Clock& clock;
    const double capacitySeconds;
    std::mutex lock; // the network side against prepare

    double pluginRate = 48000.0;
    std::vector<float> buffer;
    std::atomic<std::uint64_t> writtenCount { 0 }, readCount { 0 };
    int preRoll = 0;

    // Network side, under the lock: the resampler's phase across packets.
    double position = 0.0; // input index of the next output, relative to the next packet (>= -1)
    float lastSample = 0.0f;

    bool playing = false; // audio thread (and prepare)
    std::atomic<std::uint64_t> discardUpTo { 0 };
    std::atomic<bool> discardPending { false };

    std::atomic<double> lastArrivalMs { 0.0 };
    std::atomic<bool> hasArrived { false };
};
}
