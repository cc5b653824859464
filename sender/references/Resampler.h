#pragma once
// The offline rate converter for reference audio: a direct windowed-sinc convolution per channel,
// its cutoff at 97 % of the lower Nyquist frequency, run on the engine's pool thread.

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>

namespace korvid
{
/** floor(frames × targetRate / sourceRate), exact for whole-number rates (no frame lost to
    rounding the ratio); 0 when either rate is not above 0. */
std::int64_t convertedLength (std::int64_t frames, double sourceRate, double targetRate) noexcept;

/** Converts every channel of source into destination (resized to the same channels and
    convertedLength frames). Rates within 1e-9 of each other copy the source; a rate not above 0 or
    an empty source gives 0 frames. A set cancel flag, looked at every 65536 output frames, stops it
    with false. Throws std::bad_alloc when the destination cannot be had. */
bool resampleBuffer (const juce::AudioBuffer<float>& source, double sourceRate, double targetRate,
                     juce::AudioBuffer<float>& destination, const std::atomic<bool>& cancel);
}
