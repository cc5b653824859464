// One sync attempt: 16 s of capture searched in an 11-minute 48 kHz reference, beside FFTW's
// cross-correlation finding the same lag in the same run; and the search's peak extra memory,
// which stays far below a copy of the reference.

#include "sender/references/SyncSearch.h"
#include "tests/sender/ProgramMaterial.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
// Every heap byte the process holds, and the most since the last reset.
std::atomic<std::int64_t> heldBytes { 0 }, peakBytes { 0 };

// Adds change to the held total and raises the peak if the new total passes it. A failed exchange
// reloads peak, so the loop also ends when another thread has already stored a higher one.
void track (std::int64_t change)
{
    const auto now = heldBytes += change;
    auto peak = peakBytes.load();

    while (now > peak && ! peakBytes.compare_exchange_weak (peak, now))
    {
    }
}

constexpr double rate = 48000.0;
// 14,400,000 + 12,345 = 14,412,345 frames, a little over five minutes in.
constexpr int lag = 5 * 60 * 48000 + 12345;

struct Material
{
    juce::AudioBuffer<float> reference = korvid::test::programLike (rate, 11.0 * 60.0, 41);
    // Cut from reference at the known lag, so it must be declared after it; 16 s is 768,000
    // frames.
    std::vector<float> capture = korvid::test::monoOf (reference, lag, 16 * 48000);
};

const Material& material()
{
    // Built on the first call and shared by both benchmarks, before their timed loops start.
    static const Material m;
    return m;
}

void syncAttemptOnElevenMinutes (benchmark::State& state)
{
    const auto& m = material();
    const std::atomic<bool> cancel { false };
    korvid::SyncResult result;
    double peakMiB = 0.0;

    for (auto _ : state)
    {
        // Lowers the peak to what is held now; otherwise an earlier, higher peak would hide what
        // this search adds.
        peakBytes = heldBytes.load();
        const auto before = heldBytes.load();
        result = korvid::syncSearch (m.capture.data(), (int) m.capture.size(), 0, m.reference, rate, 2, cancel);
        peakMiB = (double) (peakBytes.load() - before) / (1024.0 * 1024.0);
        benchmark::DoNotOptimize (result);
    }

    // Right only on the exact frame: an offset one frame away gives 0.
    state.counters["lag_right"] = result.found && result.offset == lag ? 1.0 : 0.0;
    state.counters["peak_extra_MiB"] = peakMiB;
    state.counters["reference_MiB"] = (double) m.reference.getNumSamples() * 2 * sizeof (float) / (1024.0 * 1024.0);
}

void fftwCrossCorrelationOnElevenMinutes (benchmark::State& state)
{
    const auto& m = material();
    const auto mono = korvid::test::monoOf (m.reference, 0, m.reference.getNumSamples());
    std::int64_t found = 0;

    for (auto _ : state)
        benchmark::DoNotOptimize (found = korvid::test::crossCorrelationLag (mono, m.capture));

    state.counters["lag_right"] = found == lag ? 1.0 : 0.0;
}
}

void* operator new (std::size_t size)
{
    // Zero is raised to one byte because malloc (0) may return null, which would be taken for a
    // failure here.
    if (auto* p = std::malloc (size == 0 ? 1 : size))
    {
        track ((std::int64_t) malloc_usable_size (p));
        return p;
    }

    throw std::bad_alloc();
}

void operator delete (void* p) noexcept
{
    if (p != nullptr)
    {
        // The size is read before the block is freed, and by the same call as in operator new, so
        // each block subtracts exactly what it added.
        track (-(std::int64_t) malloc_usable_size (p));
        std::free (p);
    }
}

void operator delete (void* p, std::size_t) noexcept
{
    operator delete (p);
}

BENCHMARK (syncAttemptOnElevenMinutes)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (fftwCrossCorrelationOnElevenMinutes)->Unit (benchmark::kMillisecond)->Iterations (3);
