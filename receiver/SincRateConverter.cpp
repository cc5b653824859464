#include "SincRateConverter.h"

#include "sender/metering/SincTable.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace korvid
{
namespace
{
constexpr int lanes = 8; // taps summed side by side, so that the sums vectorise
constexpr double fractionUnit = 18446744073709551616.0; // 2^64: one sample in 64.64 fixed point

/** The filter, phase by phase: row p holds the taps for a point p / phases of a sample past an
    input (upwards) or for an input p / phases of a sample past an output (downwards). The taps run
    from the oldest input to the one lookahead samples ahead; a row's first taps - 2 × lookahead
    are 0, there only to round the row up to whole lanes. */
struct PhaseBank
{
    int phases = 0;
    int lookahead = 0;
    int taps = 0;
    int spreadWidth = 0;     // the taps that are not 0, rounded up to fours, into the next row's zeros
    std::vector<float> rows; // phases + 1 rows, and zeros for the last one's spread

    const float* row (int p) const noexcept { return rows.data() + (std::size_t) p * (std::size_t) taps; }
};

const PhaseBank& phaseBank()
{
    static const PhaseBank bank = [] {
        const auto& table = SincTable::forStreamConversion();
        PhaseBank b;
        b.phases = table.getPhases();
        b.lookahead = (int) std::ceil (table.getZeroCrossings() / SincRateConverter::cutoff);
        b.taps = (2 * b.lookahead + lanes - 1) / lanes * lanes;
        b.spreadWidth = (2 * b.lookahead + 3) / 4 * 4;
        b.rows.resize ((std::size_t) (b.phases + 1) * (std::size_t) b.taps + lanes);

        for (int p = 0; p <= b.phases; ++p)
            for (int i = 0; i < b.taps; ++i)
            {
                const double distance = (double) p / b.phases - b.lookahead + (b.taps - 1 - i);
                const double scaled = std::abs (distance) * SincRateConverter::cutoff;
                b.rows[(std::size_t) p * (std::size_t) b.taps + (std::size_t) i] =
                    (float) (SincRateConverter::cutoff * table.kernel (scaled));
            }

        return b;
    }();

    return bank;
}

/** Four floats side by side, summed lane by lane (the compiler's vector extension). */
using Four = float __attribute__ ((vector_size (16)));

Four loadFour (const float* at) noexcept
{
    Four v;
    std::memcpy (&v, at, sizeof (v));
    return v;
}

void storeFour (float* at, Four v) noexcept
{
    std::memcpy (at, &v, sizeof (v));
}

float sumOf (Four v) noexcept
{
    return (v[0] + v[1]) + (v[2] + v[3]);
}

/** Two rows of taps over the same samples of both channels at once: each tap's coefficients and
    samples are loaded once for the four sums, eight taps a turn. */
struct TwoRowSums
{
    float left0, left1, right0, right1;
};

TwoRowSums sumRows (const float* row0, const float* row1, const float* left, const float* right, int count) noexcept
{
    Four l0a {}, l0b {}, l1a {}, l1b {}, r0a {}, r0b {}, r1a {}, r1b {};

    for (int i = 0; i < count; i += lanes)
    {
        const auto a = loadFour (row0 + i), b = loadFour (row1 + i), x = loadFour (left + i), y = loadFour (right + i);
        const auto c = loadFour (row0 + i + 4), d = loadFour (row1 + i + 4);
        const auto u = loadFour (left + i + 4), v = loadFour (right + i + 4);
        l0a += a * x;
        l1a += b * x;
        r0a += a * y;
        r1a += b * y;
        l0b += c * u;
        l1b += d * u;
        r0b += c * v;
        r1b += d * v;
    }

    return { sumOf (l0a + l0b), sumOf (l1a + l1b), sumOf (r0a + r0b), sumOf (r1a + r1b) };
}

struct Phase
{
    int whole;      // the sample at or before the point
    int row;        // the bank's row at or before the point's fraction
    float fraction; // how far the point lies from that row towards the next
};

using Fixed = SincRateConverter::Fixed;

Fixed wholeSamples (int count) noexcept
{
    return (Fixed) (std::uint64_t) count << 64;
}

Phase phaseOf (Fixed position, int phases) noexcept
{
    const auto rows = (Fixed) (std::uint64_t) position * (Fixed) (unsigned) phases;
    return { (int) (position >> 64), (int) (rows >> 64), (float) ((double) (std::uint64_t) rows / fractionUnit) };
}
}

void SincRateConverter::prepare (int maxOutputs, int maxPush)
{
    const auto& bank = phaseBank();
    const auto size = (std::size_t) (std::max (1, maxOutputs) + bank.taps + std::max (1, maxPush) + 1);

    for (auto& buffer : buffers)
        buffer.assign (size, 0.0f);

    reset();
}

void SincRateConverter::setRates (double inputRate, double outputRate) noexcept
{
    upwards = inputRate <= outputRate;
    const double perStep = upwards ? inputRate / outputRate : outputRate / inputRate;
    const double whole = std::floor (perStep);
    step = wholeSamples ((int) whole) + (Fixed) (std::uint64_t) std::ldexp (perStep - whole, 64);
    spreadGain = upwards ? 1.0f : (float) perStep;
    reset();
}

void SincRateConverter::reset() noexcept
{
    const auto& bank = phaseBank();

    for (auto& buffer : buffers)
        std::fill (buffer.begin(), buffer.end(), 0.0f);

    // Upwards the first output is the first input's moment, with silence before it; downwards the
    // first output is due once the first input has been spread.
    held = upwards ? bank.taps - bank.lookahead - 1 : 0;
    position = wholeSamples (held);
}

int SincRateConverter::inputNeeded (int outputs) const noexcept
{
    if (outputs <= 0)
        return 0;

    const auto& bank = phaseBank();

    if (upwards)
    {
        const auto last = position + (Fixed) (unsigned) (outputs - 1) * step;
        return std::max (0, (int) (last >> 64) + bank.lookahead + 1 - held);
    }

    // The last output is whole once the next input lies a lookahead past it.
    const auto due = wholeSamples (outputs - 1 + bank.lookahead);
    return due <= position ? 0 : (int) ((due - position + step - 1) / step);
}

void SincRateConverter::push (const float* frames, int count) noexcept
{
    if (! upwards)
    {
        spread (frames, count);
        return;
    }

    count = std::min (count, (int) buffers[0].size() - held);

    for (int k = 0; k < count; ++k)
    {
        buffers[0][(std::size_t) (held + k)] = frames[2 * k];
        buffers[1][(std::size_t) (held + k)] = frames[2 * k + 1];
    }

    held += std::max (0, count);
}

void SincRateConverter::spread (const float* frames, int count) noexcept
{
    const auto& bank = phaseBank();
    const int width = 2 * bank.lookahead;
    const int first = bank.taps - width; // the first tap that is not 0
    const int size = (int) buffers[0].size();

    for (int k = 0; k < count; ++k, position += step)
    {
        const auto at = phaseOf (position, bank.phases);
        const int start = at.whole - bank.lookahead + 1; // the first output this input reaches

        if (start + bank.spreadWidth > size)
            return; // more than was asked for: no room, and nothing that a pull would play

        const float* r0 = bank.row (at.row) + first;
        const float* r1 = r0 + bank.taps;
        const float left = frames[2 * k] * spreadGain, right = frames[2 * k + 1] * spreadGain;
        float* sums0 = buffers[0].data() + start;
        float* sums1 = buffers[1].data() + start;

        if (start >= 0)
        {
            for (int i = 0; i < bank.spreadWidth; i += 4)
            {
                const auto a = loadFour (r0 + i);
                const auto c = a + at.fraction * (loadFour (r1 + i) - a);
                storeFour (sums0 + i, loadFour (sums0 + i) + left * c);
                storeFour (sums1 + i, loadFour (sums1 + i) + right * c);
            }
        }
        else
        {
            // The first inputs after a reset: they reach back before the first output.
            for (int i = -start; i < width; ++i)
            {
                const float c = r0[i] + at.fraction * (r1[i] - r0[i]);
                sums0[i] += left * c;
                sums1[i] += right * c;
            }
        }

        held = std::max (held, start + width);
    }
}

void SincRateConverter::pull (float* left, float* right, int outputs) noexcept
{
    if (outputs <= 0)
        return;

    if (upwards)
    {
        gather (left, right, outputs);
        return;
    }

    // The sums of the outputs due, and what is summing for later moved to the front.
    outputs = std::min (outputs, (int) buffers[0].size());
    float* out[2] = { left, right };

    for (int c = 0; c < 2; ++c)
    {
        auto* sums = buffers[c].data();

        if (out[c] != nullptr)
            std::memcpy (out[c], sums, sizeof (float) * (std::size_t) outputs);

        const int later = std::max (0, held - outputs);
        std::memmove (sums, sums + outputs, sizeof (float) * (std::size_t) later);
        std::fill (sums + later, sums + std::max (held, later), 0.0f);
    }

    held = std::max (0, held - outputs);
    position -= wholeSamples (outputs);
}

void SincRateConverter::gather (float* left, float* right, int outputs) noexcept
{
    const auto& bank = phaseBank();
    const int taps = bank.taps;
    const int reachBack = taps - 1 - bank.lookahead; // from a point's sample to its oldest tap

    for (int j = 0; j < outputs; ++j, position += step)
    {
        const auto at = phaseOf (position, bank.phases);

        if (at.whole + bank.lookahead >= held) // not pushed: silence rather than what is not there
        {
            std::fill (left + j, left + outputs, 0.0f);

            if (right != nullptr)
                std::fill (right + j, right + outputs, 0.0f);

            break;
        }

        const float* r0 = bank.row (at.row);
        const auto oldest = (std::size_t) (at.whole - reachBack);
        const auto sums = sumRows (r0, r0 + taps, buffers[0].data() + oldest, buffers[1].data() + oldest, taps);
        left[j] = sums.left0 + at.fraction * (sums.left1 - sums.left0);

        if (right != nullptr)
            right[j] = sums.right0 + at.fraction * (sums.right1 - sums.right0);
    }

    // What no later output reaches back to goes.
    const int done = (int) (position >> 64) - reachBack;

    for (auto& buffer : buffers)
        std::memmove (buffer.data(), buffer.data() + done, sizeof (float) * (std::size_t) (held - done));

    held -= done;
    position -= wholeSamples (done);
}

double SincRateConverter::latencySamples (double inputRate, double outputRate) noexcept
{
    const double lookahead = phaseBank().lookahead;
    return inputRate < outputRate ? lookahead * outputRate / inputRate : lookahead;
}
}
