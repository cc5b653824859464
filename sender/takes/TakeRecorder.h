#pragma once
// The take recorder: arms on the message thread, records the input from the audio thread while the
// transport plays, and hands the finished take back to the message thread. The audio thread never
// waits, locks or allocates here: it appends into a buffer made when arming, between raising and
// lowering writerBusy, and only while enabled.
//
// The hand-over: a thread that ends or releases a take clears enabled, then waits until writerBusy
// is seen low; both flags are sequentially consistent, so the audio thread either sees enabled off
// or is seen busy. Capacity and write position are read once per block. The take's state is one
// atomic that moves by exchange only, so a disarm racing the transport's start leaves no take half
// started.

#include <atomic>
#include <cstdint>
#include <vector>

namespace korvid
{
class TakeRecorder
{
public:
    static constexpr double gapEndMs = 1000.0; // callbacks this far apart end a take

    //==============================================================================
    // Message thread

    /** The take's sample rate: the plug-in's, 48000 when it is not above 0. */
    void setRate (double sampleRate) noexcept;
    double getRate() const noexcept { return rate; }

    /** Arms a take for the next start of the transport, with room for 12 minutes. False, changing
        nothing, while a take records or is finished and not yet taken. */
    bool arm();
    /** Back to idle from any state; what was recorded is dropped. */
    void disarm();
    /** The editor's stop: the audio thread ends the take at its next block. */
    void requestStop() noexcept { stopRequested = true; }

    /** Ends a recording take from outside the audio thread (its callbacks stopped, the plug-in
        goes, the rate changes); false when none was recording. */
    bool endFromOutside();
    /** The tick's check: a take whose callbacks stopped more than a second before nowMs ends. */
    void endIfCallbacksStopped (double nowMs);

    /** The finished take's frames, interleaved stereo, and the recorder released: idle again. */
    std::vector<float> takeFinished();

    //==============================================================================
    // Audio thread

    /** Every callback, also an empty one: the time of the previous callback (0 before the first). */
    double noteCallback (double nowMs) noexcept { return lastCallbackMs.exchange (nowMs); }

    /** One block of n frames of the input (right may be left, for a mono bus); playing from the
        host, previousCallbackMs from noteCallback. */
    void processBlock (const float* left, const float* right, int n, bool playing, double previousCallbackMs,
                       double nowMs) noexcept;

    //==============================================================================
    // Any thread

    bool isArmed() const noexcept { return state.load() == State::armed; }
    bool isRecording() const noexcept { return state.load() == State::recording; }
    bool isFinished() const noexcept { return state.load() == State::finished; }
    /** A take is under way: armed, recording, or finished and not yet taken. */
    bool isBusy() const noexcept { return state.load() != State::idle; }
    std::uint64_t getWritePosition() const noexcept { return writePosition.load(); }
    std::uint64_t getCapacity() const noexcept { return capacity.load(); }

private:
    enum class State { idle, armed, recording, finished };

    void append (const float* left, const float* right, int n) noexcept;
    /** Recording to finished, once: enabled off. */
    bool endRecording() noexcept;
    void waitForWriter() const;
    void release();

    std::vector<float> buffer; // frames × 2, sized on the message thread while nothing writes
    double rate = 48000.0;
    std::atomic<std::uint64_t> capacity{ 0 }, writePosition{ 0 };
    std::atomic<bool> enabled{ false }, writerBusy{ false };
    std::atomic<State> state{ State::idle };
    std::atomic<bool> stopRequested{ false };
    std::atomic<double> lastCallbackMs{ 0.0 };
    bool playedLastBlock = false; // audio thread only
};
} // namespace korvid
