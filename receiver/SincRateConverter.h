#pragma once
// The receiver's rate conversion: a streaming polyphase windowed-sinc converter for stereo, from
// any stream rate into any host rate above a 48th of it (the span of the stream's rates), its state
// kept across blocks and its phase in 64.64 fixed point, so that it does not drift. The
// cut-off sits just below the lower of the two Nyquist frequencies. Upwards each output gathers the
// inputs around it; downwards each input is spread over the outputs around it; both through one
// bank of filter phases built once from the sinc table. Nothing allocates after prepare.

#include <cstdint>
#include <vector>

namespace korvid
{
class SincRateConverter
{
public:
    /** A position or a step in samples, 64.64 fixed point. */
    __extension__ typedef unsigned __int128 Fixed;

    /** The widest ratio converted: the highest stream rate over the lowest. */
    static constexpr double maxRatio = 48.0;
    /** Where the cut-off sits, as a share of the lower Nyquist frequency. */
    static constexpr double cutoff = 0.99;

    /** Room for pulls of up to maxOutputs samples and pushes of up to maxPush frames; the state
        starts afresh. Not on the audio thread. */
    void prepare (int maxOutputs, int maxPush);

    /** A new pair of rates, inputRate / outputRate at most maxRatio: the state starts afresh. */
    void setRates (double inputRate, double outputRate) noexcept;

    /** Nothing of what was pushed plays on; the next input is heard from its start. */
    void reset() noexcept;

    /** The frames to push before a pull of outputs samples can be served; 0 when it can. */
    int inputNeeded (int outputs) const noexcept;

    /** count interleaved stereo frames, at most the prepared maxPush and what inputNeeded asks. */
    void push (const float* frames, int count) noexcept;

    /** outputs samples of each channel, once inputNeeded says so; right may be null (a mono bus). */
    void pull (float* left, float* right, int outputs) noexcept;

    /** How far the output lags the input, in output samples: half the filter's length. */
    static double latencySamples (double inputRate, double outputRate) noexcept;

private:
    void gather (float* left, float* right, int outputs) noexcept;
    void spread (const float* frames, int count) noexcept;

    bool upwards = true;
    Fixed step = (Fixed) 1 << 64; // upwards input samples per output, downwards outputs per input
    float spreadGain = 1.0f;                      // downwards: each input's share, outputs per input

    // Upwards: the inputs from the oldest any output still needs; position is the next output's,
    // in input samples from buffers[c][0].
    // Downwards: the sums of the outputs from the next one due; position is the next input's, in
    // output samples from buffers[c][0].
    std::vector<float> buffers[2];
    int held = 0; // upwards: inputs in the buffers
    Fixed position = 0;
};
}
