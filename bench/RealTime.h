#pragma once
// Audio-thread work is read as the share of real time one block uses.

#include <benchmark/benchmark.h>

#include <chrono>

namespace korvid::bench
{
/** Times a benchmark's loop and adds "realtime_%": the time spent as a percentage of the audio's
    own duration (an "m" in front means thousandths of a percent). */
class RealTimeShare
{
public:
    RealTimeShare (benchmark::State& s, int frames, double rate) : state (s), blockFrames (frames), sampleRate (rate) {}

    ~RealTimeShare()
    {
        const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - started;
        const double audioSeconds = (double) state.iterations() * blockFrames / sampleRate;

        if (audioSeconds > 0.0)
            state.counters["realtime_%"] = 100.0 * spent.count() / audioSeconds;
    }

private:
    benchmark::State& state;
    int blockFrames;
    double sampleRate;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

/** As RealTimeShare, but counting only the time spent inside time(): for loops that also do
    another thread's share of the work between blocks. */
class TimedRealTimeShare
{
public:
    TimedRealTimeShare (benchmark::State& s, int frames, double rate) : state (s), blockFrames (frames), sampleRate (rate) {}

    ~TimedRealTimeShare()
    {
        const double audioSeconds = (double) state.iterations() * blockFrames / sampleRate;

        if (audioSeconds > 0.0)
            state.counters["realtime_%"] = 100.0 * spent.count() / audioSeconds;
    }

    template <typename Work>
    void time (Work&& work)
    {
        const auto start = std::chrono::steady_clock::now();
        work();
        spent += std::chrono::steady_clock::now() - start;
    }

private:
    benchmark::State& state;
    int blockFrames;
    double sampleRate;
    std::chrono::duration<double> spent {};
};
}
