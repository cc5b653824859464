#pragma once
// The receiver's short level history, for its face: one point per quarter second of audio holding
// the peak magnitude of both channels, the last 128 points. The audio thread writes it; the message
// thread reads it without a lock (a point read mid-write only changes what is drawn).

#include <array>
#include <atomic>

namespace korvid
{
class LevelHistory
{
public:
    static constexpr int maxPoints = 128;
    static constexpr double secondsPerPoint = 0.25;

    /** The host's prepare: a point per quarter second at sampleRate. */
    void prepare (double sampleRate) noexcept;

    /** Audio thread: n samples of two channels (the same channel twice for a mono bus). */
    void feed (const float* a, const float* b, int n) noexcept;

    /** Message thread: the newest points, oldest first, at most maxPoints of them; their count. */
    int read (float* dest, int maxPointsWanted) const noexcept;

    /** Any thread: the history starts over at the next block. */
    void restart() noexcept { resetRequested = true; }

private:
    std::array<std::atomic<float>, maxPoints> points {};
    std::atomic<int> count { 0 };
    std::atomic<int> index { 0 }; // the slot written next
    std::atomic<bool> resetRequested { false };

    // Audio thread (and prepare)
    int samplesPerPoint = 12000;
    int pointCounter = 0;
    float pointMax = 0.0f;
};
}
