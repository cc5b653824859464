/*
 * Locates a mono capture inside a reference, working from coarse to fine. syncSearch turns both
 * signals into onset envelopes, scores every whole-hop lag, keeps a few strong lags that lie
 * apart, then refines each on the samples through monoSpan and bestOver, where PearsonAgainstSpan
 * does the scoring. No state survives a call. The early returns leave ok false, so offset and the
 * correlations mean something only once ok is set.
 */
#include "SyncSearch.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

namespace korvid
{
namespace
{
constexpr double silenceDb = -50.0;
constexpr int candidateSpacingHops = 50; // 0.5 s of 10 ms hops
constexpr std::size_t maxCandidates = 8;
constexpr int cancelEveryLags = 1024;
constexpr double mediumWindowSeconds = 3.0;
constexpr int mediumStride = 4;
// The medium pass tests every fourth sample, so a peak between two tested lags is at most 3
// samples from one of them; a reach of 6 covers that.
constexpr int fineReach = 6;
constexpr double giveUpBelow = 0.35;
constexpr double giveUpAfterSeconds = 8.0;
constexpr double foundFrom = 0.6;

/** The reference as mono, formed as it is read: a copy of a long reference would be large. */
struct ReferenceMono
{
    const float* left;
    const float* right;

    // A single-channel reference passes the same pointer twice, and (x + x) * 0.5 gives x back.
    float operator[] (std::int64_t i) const noexcept { return (left[i] + right[i]) * 0.5f; }
};

template <typename Signal>
std::vector<double> onsetEnvelope (const Signal& x, std::int64_t length, int hop)
{
    // The integer division drops a partial last hop.
    std::vector<double> envelope ((size_t) (length / hop), 0.0);

    for (std::size_t k = 0; k < envelope.size(); ++k)
    {
        // Sample 0 has no predecessor, so the first hop starts at 1; x[j - 1] would otherwise read
        // before the signal.
        const auto first = std::max<std::int64_t> ((std::int64_t) k * hop, 1);
        const auto end = ((std::int64_t) k + 1) * hop;
        double sum = 0.0;

        for (auto j = first; j < end; ++j)
            sum += std::abs ((double) x[j] - (double) x[j - 1]);

        envelope[k] = sum;
    }

    return envelope;
}

/** Σ x·y over m samples, in four running sums so that they need not wait for each other. */
double dot (const float* x, const float* y, int m) noexcept
{
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    int i = 0;

    for (; i + 4 <= m; i += 4)
    {
        s0 += (double) x[i] * (double) y[i];
        s1 += (double) x[i + 1] * (double) y[i + 1];
        s2 += (double) x[i + 2] * (double) y[i + 2];
        s3 += (double) x[i + 3] * (double) y[i + 3];
    }

    for (; i < m; ++i)
        s0 += (double) x[i] * (double) y[i];

    return (s0 + s1) + (s2 + s3);
}

/** Pearson correlation of x against windows of m samples of a span: the sums of x once, those of
    the span's windows by prefix sums, so each lag costs one dot product. */
struct PearsonAgainstSpan
{
    PearsonAgainstSpan (const float* xIn, int mIn, const std::vector<float>& spanIn) : x (xIn), m (mIn), span (spanIn)
    {
        for (int i = 0; i < m; ++i)
        {
            sx += (double) x[i];
            sxx += (double) x[i] * (double) x[i];
        }

        sums.resize (span.size() + 1, 0.0);
        squares.resize (span.size() + 1, 0.0);

        for (size_t i = 0; i < span.size(); ++i)
        {
            // sums[i] covers the first i samples. For a span 1, 2, 3, 4 the sums are 0, 1, 3, 6,
            // 10, and the window of 2 at offset 1 is 6 - 1 = 5.
            sums[i + 1] = sums[i] + (double) span[i];
            squares[i + 1] = squares[i] + (double) span[i] * (double) span[i];
        }
    }

    /** The correlation with the window at offset o of the span; 0 when either does not vary. */
    double at (std::int64_t o) const noexcept
    {
        // Needs 0 <= o and o + m <= span.size(). vx and vy are variances times m, a factor that
        // cancels in the quotient.
        const double vx = sxx - sx * sx / m;

        if (vx <= 0.0)
            return 0.0;

        const double sy = sums[(size_t) (o + m)] - sums[(size_t) o];
        const double vy = squares[(size_t) (o + m)] - squares[(size_t) o] - sy * sy / m;

        // Rounding can leave a constant window slightly below zero, which the square root must not
        // see.
        if (vy <= 0.0)
            return 0.0;

        return (dot (x, span.data() + o, m) - sx * sy / m) / std::sqrt (vx * vy);
    }

    const float* x;
    int m;
    // Held by reference: the span must outlive this object and stay unchanged, as its prefix sums
    // are taken once.
    const std::vector<float>& span;
    double sx = 0.0, sxx = 0.0;
    std::vector<double> sums, squares;
};

/** The reference mono over [from, from + length), for the waveform searches around one candidate. */
void monoSpan (const ReferenceMono& mono, std::int64_t from, std::int64_t length, std::vector<float>& out)
{
    out.resize ((size_t) length);

    for (std::int64_t i = 0; i < length; ++i)
        out[(size_t) i] = mono[from + i];
}

struct Refined
{
    std::int64_t lag = 0;
    double correlation = 0.0;
};

/** The highest correlation of x against the span over lags [from, to] in steps; an earlier lag
    keeps an equal value. The span starts at reference index spanStart, x at offset 0 of the lag. */
Refined bestOver (const float* x, int m, const std::vector<float>& span, std::int64_t spanStart, std::int64_t from,
                  std::int64_t to, int step, std::int64_t offsetInLag, Refined best)
{
    // Starting this low lets the first lag tested replace the best passed in, which is returned as
    // it came when the range is empty.
    double highest = -std::numeric_limits<double>::infinity();
    const PearsonAgainstSpan pearson (x, m, span);

    for (auto lag = from; lag <= to; lag += step)
    {
        const double c = pearson.at (lag + offsetInLag - spanStart);

        if (c > highest)
        {
            highest = c;
            best = { lag, c };
        }
    }

    return best;
}
}

SyncResult syncSearch (const float* capture, int count, std::int64_t captureStart,
                       const juce::AudioBuffer<float>& reference, double sampleRate, int attempt,
                       const std::atomic<bool>& cancel)
{
    SyncResult result;
    result.seconds = sampleRate > 0.0 ? count / sampleRate : 0.0;
    const std::int64_t referenceLength = reference.getNumSamples();

    // A capture no longer than the reference leaves at least lag 0 to test; the negated comparison
    // also turns away a NaN rate.
    if (capture == nullptr || count < 1 || referenceLength < count || ! (sampleRate > 0.0)
        || reference.getNumChannels() < 1)
        return result;

    double power = 0.0;

    for (int i = 0; i < count; ++i)
    {
        const auto x = (double) capture[i];
        power += x * x;
    }

    // -50 dB is an RMS of about 0.0032. The 1e-30 keeps the logarithm finite for pure zeros, and
    // the negated test also stops a NaN.
    if (! (10.0 * std::log10 (power / count + 1e-30) >= silenceDb))
        return result;

    const ReferenceMono mono { reference.getReadPointer (0),
                               reference.getReadPointer (reference.getNumChannels() > 1 ? 1 : 0) };
    const int hop = (int) std::max (1L, std::lround (sampleRate / 100.0));

    auto captured = onsetEnvelope (capture, count, hop);
    const auto referenceEnvelope = onsetEnvelope (mono, referenceLength, hop);
    const auto n = (std::int64_t) captured.size();

    if (n <= 3)
        return result;

    // 1000 hops of reference and 400 of capture give 601 lags, each holding the whole capture
    // envelope.
    const auto lagCount = (std::int64_t) referenceEnvelope.size() - n + 1;

    if (lagCount < 1)
        return result;

    // Centring the capture once is enough: its values then sum to zero, so the mean of the
    // reference window drops out of num below.
    const double mean = std::accumulate (captured.begin(), captured.end(), 0.0) / (double) n;
    double norm = 0.0;

    for (auto& e : captured)
    {
        e -= mean;
        norm += e * e;
    }

    norm = std::sqrt (norm);

    if (! (norm > 0.0))
        return result;

    // Coarse: every envelope lag, the reference's mean and variance over the window by prefix sums.
    std::vector<double> sums (referenceEnvelope.size() + 1, 0.0), squares (referenceEnvelope.size() + 1, 0.0);

    for (std::size_t i = 0; i < referenceEnvelope.size(); ++i)
    {
        sums[i + 1] = sums[i] + referenceEnvelope[i];
        squares[i + 1] = squares[i] + referenceEnvelope[i] * referenceEnvelope[i];
    }

    std::vector<double> correlation ((size_t) lagCount, 0.0);

    for (std::int64_t g = 0; g < lagCount; ++g)
    {
        if (g % cancelEveryLags == 0 && cancel.load())
            return result;

        const double* r = referenceEnvelope.data() + g;
        double num = 0.0;

        for (std::int64_t k = 0; k < n; ++k)
            num += r[k] * captured[(size_t) k];

        const double s = sums[(size_t) (g + n)] - sums[(size_t) g];
        const double v = squares[(size_t) (g + n)] - squares[(size_t) g] - s * s / (double) n;
        correlation[(size_t) g] = v > 0.0 ? num / (std::sqrt (v) * norm) : 0.0;
    }

    std::vector<std::int64_t> order ((size_t) lagCount);
    std::iota (order.begin(), order.end(), (std::int64_t) 0);
    // Stable, so among equal correlations the earlier lag comes first.
    std::stable_sort (order.begin(), order.end(), [&] (std::int64_t a, std::int64_t b)
                      { return correlation[(size_t) a] > correlation[(size_t) b]; });

    std::vector<std::int64_t> candidates;

    for (const auto g : order)
    {
        // Strongest first, so a peak shuts out its own neighbours: with lag 100 taken, 150 is
        // refused and 151 may enter.
        const bool apart = std::all_of (candidates.begin(), candidates.end(), [g] (std::int64_t c)
                                        { return std::abs (g - c) > candidateSpacingHops; });

        if (apart)
            candidates.push_back (g);

        if (candidates.size() == maxCandidates)
            break;
    }

    // Refine each on the waveform: a centred 3 s window at stride 4, then the whole capture.
    const auto maxLag = referenceLength - count;
    // A 4 s capture at 48000 Hz gives w = 144000 and d = 24000; one shorter than 3 s is used
    // whole, with d = 0.
    const int w = (int) std::min ((double) count, mediumWindowSeconds * sampleRate);
    const int d = (count - w) / 2;
    std::vector<Refined> kept;
    std::vector<float> span;

    for (const auto c : candidates)
    {
        const auto e = c * hop;
        // Both envelopes drop their partial hop, so e can pass maxLag by less than one hop: at hop
        // 480, a count of 192479 in 480000 samples allows lag 287521, while envelope lag 600 gives
        // 288000.
        Refined best { std::clamp (e, (std::int64_t) 0, maxLag), 0.0 };

        const auto mediumFrom = std::max (e - 2 * hop, (std::int64_t) 0);
        const auto mediumTo = std::min (e + 2 * hop, maxLag);

        if (mediumFrom <= mediumTo)
        {
            // The extra w samples give the last lag a full window, which still ends inside the
            // reference because mediumTo is at most maxLag.
            monoSpan (mono, mediumFrom + d, mediumTo - mediumFrom + w, span);
            best = bestOver (capture + d, w, span, mediumFrom + d, mediumFrom, mediumTo, mediumStride, d, best);
        }

        if (cancel.load())
            return result;

        const auto fineFrom = std::max (best.lag - fineReach, (std::int64_t) 0);
        const auto fineTo = std::min (best.lag + fineReach, maxLag);
        monoSpan (mono, fineFrom, fineTo - fineFrom + count, span);
        // The whole-capture correlation replaces the medium one, so the sort below compares values
        // taken over the same length.
        kept.push_back (bestOver (capture, count, span, fineFrom, fineFrom, fineTo, 1, 0, best));
    }

    std::stable_sort (kept.begin(), kept.end(), [] (const Refined& a, const Refined& b)
                      { return a.correlation > b.correlation; });

    if (kept.empty())
        return result;

    const auto best = kept.front();
    const auto apart = std::lround (sampleRate * 0.5);
    // Starting at 0 keeps a negative rival from widening the margin. Candidates that refined to
    // within half a second of the winner do not count as rivals.
    double runnerUp = 0.0;

    for (const auto& k : kept)
        if (std::abs (k.lag - best.lag) > apart)
            runnerUp = std::max (runnerUp, k.correlation);

    // With 0.72 against 0.65 the lead is 0.07: too little for attempt 0, which needs 0.08, but
    // enough for attempt 1, which needs 0.06.
    const double margin = syncAttemptMargins[std::clamp (attempt, 0, 2)];
    result.best = best.correlation;
    result.runnerUp = runnerUp;
    result.margin = best.correlation - runnerUp;
    result.found = best.correlation >= foundFrom && result.margin >= margin;
    // The length condition keeps a 4 s capture from giving up, however low its correlation.
    result.giveUp = ! result.found && best.correlation < giveUpBelow && result.seconds >= giveUpAfterSeconds;
    // Adding offset to a host position gives the reference index: a capture from 96000 that
    // matches at 120000 yields 24000.
    result.offset = best.lag - captureStart;
    result.ok = true;
    return result;
}
}
