#pragma once
// Adds arriving talkback to the output and ducks the program under it: toward 0.25 with a 30 ms
// time constant while talkback arrives, back toward 1 with 300 ms after. The talkback itself is
// never scaled. Audio thread only; the coefficients are worked out once a block. The gain moves in
// double precision: in float it would stall short of its target (at about -0.004 dB on the way
// back), and the mix would never again pass through untouched.

namespace korvid
{
class TalkbackMix
{
public:
    static constexpr float duckedGain = 0.25f;
    static constexpr double duckSeconds = 0.03;
    static constexpr double releaseSeconds = 0.3;

    void reset() noexcept { gain = 1.0; }

    /** Once a block, before process. */
    void beginBlock (bool talkbackActive, double sampleRate) noexcept;

    /** out = g * out + talk on left and on right (null for a mono bus), g moving sample by sample. */
    void process (float* left, float* right, const float* talk, int count) noexcept;

    float getGain() const noexcept { return (float) gain; }

private:
    double gain = 1.0;
    double target = 1.0;
    double down = 0.0;
    double up = 0.0;
};
}
