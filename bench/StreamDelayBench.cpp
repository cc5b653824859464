// The delay from the sender's input to the receiver's output at each latency setting, beside the
// setting itself. The sender's processor and the receiver's run in one process over loopback, as
// two hosts on one clock would: every 512 frames (48 kHz, in real time) the sender's processBlock
// takes a block and the receiver's plays one. Clicks of a value each their own go in every quarter
// second; the delay is how many frames later each comes out, in milliseconds.

#include "receiver/ReceiverProcessor.h"
#include "sender/engine/KorvidProcessor.h"
#include "shared/SharedSettings.h"

#include <juce_events/juce_events.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockFrames = 512;
constexpr int clickEvery = 12000;
constexpr int clicks = 8;

/** A signed-in account in a settings folder of the benchmark's own, for the life of the run. */
struct BenchAccount
{
    juce::TemporaryFile folder;

    BenchAccount()
    {
        folder.getFile().createDirectory();
        ::setenv ("XDG_CONFIG_HOME", folder.getFile().getFullPathName().toRawUTF8(), 1);
        ::setenv ("KORVID_SETTINGS_NS", "bench", 1);
        ::unsetenv ("KORVID_PORT");
        ::unsetenv ("KORVID_NO_NETWORK");
        ::unsetenv ("KORVID_TONE");
        juce::ApplicationProperties settings;
        korvid::openSharedSettings (settings);
        korvid::writeAccountToken (*settings.getUserSettings(), "tok_bench");
    }

    ~BenchAccount() { folder.getFile().deleteRecursively(); }
};

void endToEndDelay (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    BenchAccount account;
    const auto latencyMs = (float) state.range (0);
    double delaySumMs = 0.0, lowestMs = 1.0e9, highestMs = 0.0;
    int found = 0;

    for (auto _ : state)
    {
        korvid::KorvidProcessor sender;
        sender.setPlayConfigDetails (2, 2, sampleRate, blockFrames);
        sender.prepareToPlay (sampleRate, blockFrames);

        korvid::ReceiverProcessor receiver;
        receiver.setPlayConfigDetails (0, 2, sampleRate, blockFrames);

        if (auto* latency = dynamic_cast<juce::RangedAudioParameter*> (receiver.getParameters().getFirst()))
            latency->setValueNotifyingHost (latency->convertTo0to1 (latencyMs));

        receiver.prepareToPlay (sampleRate, blockFrames);
        receiver.connectTo ("127.0.0.1", sender.getNetworkSender().getBoundPort(), "");

        juce::AudioBuffer<float> in (2, blockFrames), out (2, blockFrames);
        juce::MidiBuffer midi;
        std::vector<std::int64_t> clickAt (clicks + 1, -1);
        const std::int64_t firstClick = (std::int64_t) (sampleRate * (0.5 + (double) latencyMs / 1000.0));
        const std::int64_t total = firstClick + clicks * clickEvery + (std::int64_t) sampleRate;
        const auto started = std::chrono::steady_clock::now();

        for (std::int64_t frame = 0; frame < total; frame += blockFrames)
        {
            in.clear();

            for (int i = 0; i < blockFrames; ++i)
            {
                const auto k = frame + i - firstClick;

                if (k >= 0 && k % clickEvery == 0 && k / clickEvery < clicks)
                    in.setSample (0, i, (float) (k / clickEvery + 1) / 16.0f);
            }

            sender.processBlock (in, midi);
            receiver.processBlock (out, midi);

            for (int i = 0; i < blockFrames; ++i)
            {
                const float v = out.getSample (0, i);
                const int click = (int) std::lround (v * 16.0f);

                if (v != 0.0f && click >= 1 && click <= clicks && clickAt[(std::size_t) click] < 0)
                {
                    const auto sentAt = firstClick + (click - 1) * (std::int64_t) clickEvery;
                    const double ms = 1000.0 * (double) (frame + i - sentAt) / sampleRate;
                    clickAt[(std::size_t) click] = frame + i;
                    delaySumMs += ms;
                    lowestMs = std::min (lowestMs, ms);
                    highestMs = std::max (highestMs, ms);
                    ++found;
                }
            }

            std::this_thread::sleep_until (started + std::chrono::duration<double> ((double) (frame + blockFrames) / sampleRate));
        }

        receiver.disconnect();
    }

    state.counters["setting_ms"] = latencyMs;
    state.counters["delay_ms"] = found > 0 ? delaySumMs / found : 0.0;
    state.counters["lowest_ms"] = found > 0 ? lowestMs : 0.0;
    state.counters["highest_ms"] = highestMs;
    state.counters["clicks"] = found;
}
}

BENCHMARK (endToEndDelay)->Arg (64)->Arg (125)->Arg (250)->Arg (500)->Arg (1000)->Iterations (1)->Unit (benchmark::kMillisecond);
