/*
 * Resampling works out how many output frames the rates give, then computes each frame directly as
 * a weighted sum of the source samples around its position. The length is settled first because it
 * sizes the destination and bounds the loop. No filter state passes between frames, and one set of
 * weights is shared by all channels.
 */
#include "Resampler.h"

#include "sender/metering/SincTable.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace korvid
{
namespace
{
constexpr int cancelCheckFrames = 65536;
constexpr double cutoffShare = 0.97;

bool isWholeNumber (double rate) noexcept
{
    // The upper bound also turns away infinity, which equals its own floor, and keeps the later
    // integer casts exact.
    return rate == std::floor (rate) && rate <= 1.0e15;
}
}

std::int64_t convertedLength (std::int64_t frames, double sourceRate, double targetRate) noexcept
{
    // Negating the comparison also catches NaN rates.
    if (! (sourceRate > 0.0 && targetRate > 0.0) || frames <= 0)
        return 0;

    // floor (frames / (sourceRate / targetRate)) in double loses a frame for thousands of lengths
    // (480 frames at 48 to 44.1 kHz gives 440): whole rates are worked out in integers.
    if (isWholeNumber (sourceRate) && isWholeNumber (targetRate))
    {
        const auto length = (std::uint64_t) frames, to = (std::uint64_t) targetRate, from = (std::uint64_t) sourceRate;

        // Guards the product against wrapping; a length too big for it falls through to the long
        // double formula.
        if (length <= std::numeric_limits<std::uint64_t>::max() / to)
            return (std::int64_t) (length * to / from);
    }

    return (std::int64_t) std::floor ((long double) frames * targetRate / sourceRate);
}

bool resampleBuffer (const juce::AudioBuffer<float>& source, double sourceRate, double targetRate,
                     juce::AudioBuffer<float>& destination, const std::atomic<bool>& cancel)
{
    const int channels = source.getNumChannels();
    const int length = source.getNumSamples();

    if (! (sourceRate > 0.0 && targetRate > 0.0) || length == 0 || channels == 0)
    {
        destination.setSize (channels, 0);
        return true;
    }

    if (std::abs (sourceRate - targetRate) < 1e-9)
    {
        destination.makeCopyOf (source);
        return true;
    }

    const auto& table = SincTable::forResampler();
    const double ratio = sourceRate / targetRate;
    // Going down from 48 to 44.1 kHz gives 0.91875 × 0.97, about 0.891; going up gives 0.97. A
    // smaller m widens the kernel, so h grows.
    const double m = std::min (1.0 / ratio, 1.0) * cutoffShare;
    const double h = table.getZeroCrossings() / m;
    const auto outputLength = (int) convertedLength (length, sourceRate, targetRate);
    // Old contents are neither kept nor cleared, so source and destination must be different
    // buffers, and a cancelled run leaves unwritten frames undefined.
    destination.setSize (channels, outputLength, false, false, true);

    // The taps of one output frame serve every channel.
    std::vector<double> weights ((size_t) (2.0 * std::ceil (h) + 2.0));

    for (int j = 0; j < outputLength; ++j)
    {
        if (j % cancelCheckFrames == 0 && cancel.load())
            return false;

        const double t = j * ratio;
        // Clamping to the buffer treats samples beyond either end as silence.
        const auto first = (int) std::max (std::floor (t - h) + 1.0, 0.0);
        const auto last = (int) std::min (std::floor (t + h), (double) (length - 1));
        const int taps = last - first + 1;

        for (int k = 0; k < taps; ++k)
            weights[(size_t) k] = table.kernel (std::abs (t - (first + k)) * m);

        for (int c = 0; c < channels; ++c)
        {
            const float* in = source.getReadPointer (c, first);
            double sum = 0.0;

            for (int k = 0; k < taps; ++k)
                sum += (double) in[k] * weights[(size_t) k];

            // Multiplying by m offsets the gain of the stretched kernel.
            destination.setSample (c, j, (float) (m * sum));
        }
    }

    return true;
}
}
