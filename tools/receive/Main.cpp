// orvo-receive: plays a sender's stream through the receiver's processor in real time, as a host
// would, writes what it played and says how it went.

#include "receiver/ReceiverProcessor.h"
#include "tools/common/Arguments.h"
#include "tools/common/FloatWav.h"

#include <juce_events/juce_events.h>

#include <chrono>
#include <iostream>
#include <thread>

namespace
{
constexpr auto usage = R"(usage: orvo-receive --port N [options]

  --host ADDRESS    the sender's address or name (127.0.0.1)
  --port N          the sender's UDP port
  --code CODE       a live code: "JOIN" in place of "SUBS", and only packets sealed with it play
  --seconds S       how long to play (10)
  --latency MS      the receiver's "Latency" setting, 64 to 1000 (250)
  --rate HZ         the host's sample rate (48000)
  --block FRAMES    block size (512)
  --channels 1|2    mono or stereo output (2)
  --output FILE     write what it played, as 32-bit float WAV

The account must be signed in (the shared settings file holds the token).
)";

struct Options
{
    juce::String host = "127.0.0.1", code;
    juce::File output;
    int port = 0, block = 512, channels = 2;
    double seconds = 10.0, latencyMs = 250.0, rate = 48000.0;
};

using korvid::tools::fail;

bool parse (const juce::StringArray& args, Options& o, juce::String& error)
{
    for (int i = 0; i < args.size(); ++i)
    {
        const auto& a = args[i];

        if (! a.startsWith ("--") || i + 1 >= args.size())
        {
            error = "what is \"" + a + "\"? see --help";
            return false;
        }

        const auto value = args[++i];

        if (a == "--host") o.host = value;
        else if (a == "--port") o.port = value.getIntValue();
        else if (a == "--code") o.code = value;
        else if (a == "--seconds") o.seconds = value.getDoubleValue();
        else if (a == "--latency") o.latencyMs = value.getDoubleValue();
        else if (a == "--rate") o.rate = value.getDoubleValue();
        else if (a == "--block") o.block = value.getIntValue();
        else if (a == "--channels") o.channels = value.getIntValue();
        else if (a == "--output") o.output = juce::File::getCurrentWorkingDirectory().getChildFile (value);
        else
        {
            error = "unknown option " + a + ". see --help";
            return false;
        }
    }

    if (o.port < 1 || o.port > 65535)
        error = "give the sender's port with --port (1 to 65535)";
    else if (o.host.isEmpty())
        error = "give the sender's address with --host";
    else if (! (o.latencyMs >= 64.0 && o.latencyMs <= 1000.0))
        error = "the latency must be 64 to 1000 ms";
    else
        error = korvid::tools::checkPlayOptions (o.rate, o.block, o.channels, o.seconds);

    return error.isEmpty();
}

juce::String statusText (korvid::ReceiverStatus status)
{
    switch (status)
    {
        case korvid::ReceiverStatus::idle:            return "not connected";
        case korvid::ReceiverStatus::connecting:      return "connecting";
        case korvid::ReceiverStatus::playing:         return "playing";
        case korvid::ReceiverStatus::nothingArriving: return "connected - nothing arriving";
        case korvid::ReceiverStatus::reconnecting:    return "reconnecting";
    }

    return {};
}

int run (const Options& o)
{
    korvid::ReceiverProcessor processor;

    if (! processor.isSignedIn())
        return fail ("not signed in: sign in with the sender or the uploader first", 2);

    processor.setPlayConfigDetails (0, o.channels, o.rate, o.block);
    if (auto* latency = dynamic_cast<juce::RangedAudioParameter*> (processor.getParameters().getFirst()))
        latency->setValueNotifyingHost (latency->convertTo0to1 ((float) o.latencyMs));

    processor.prepareToPlay (o.rate, o.block);
    processor.connectTo (o.host, o.port, o.code);

    auto& engine = processor.getEngine();
    const int total = (int) std::llround (o.seconds * o.rate);
    juce::AudioBuffer<float> played (o.channels, total), block (o.channels, o.block);
    juce::MidiBuffer midi;

    int firstSound = -1;
    double delaySumMs = 0.0;
    int delayBlocks = 0;
    const auto started = std::chrono::steady_clock::now();

    for (int start = 0; start < total; start += o.block)
    {
        const int n = juce::jmin (o.block, total - start);
        block.setSize (o.channels, n, false, false, true);

        // The frames that play next arrived about as long ago as the ring takes to play, and the
        // rate conversion holds them back a little more.
        const double streamRate = engine.getStreamRate();
        const auto ring = engine.getRing().snapshot();

        if (streamRate > 0.0 && ! ring.prebuffering)
        {
            delaySumMs += 1000.0 * ring.fill / streamRate + processor.getConversionDelayMs();
            ++delayBlocks;
        }

        processor.processBlock (block, midi);

        for (int c = 0; c < o.channels; ++c)
            played.copyFrom (c, start, block, c, 0, n);

        if (firstSound < 0 && block.getMagnitude (0, n) > 0.0f)
            firstSound = start;

        std::this_thread::sleep_until (started + std::chrono::duration<double> ((start + n) / o.rate));
    }

    const auto counters = engine.getRing().snapshot().counters;
    const auto lost = engine.getLostFrames();
    const auto streamRate = engine.getStreamRate();
    const auto status = engine.getStatus();
    processor.disconnect();
    processor.releaseResources();

    std::cout << "orvo-receive: " << processor.getConnectionText() << ", host " << o.rate << " Hz, blocks of "
              << o.block << ", latency " << o.latencyMs << " ms\n";
    std::cout << "  played " << total << " frames; stream " << streamRate << " Hz; status at the end: "
              << statusText (status) << "\n";

    if (firstSound < 0)
        std::cout << "  nothing arrived\n";
    else
        std::cout << "  sound from " << juce::String (firstSound / o.rate, 3) << " s on; delay from arrival to output "
                  << juce::String (delayBlocks > 0 ? delaySumMs / delayBlocks : 0.0, 1) << " ms on average\n";

    std::cout << "  lost " << lost << " frames (sequence gaps), skipped " << counters.skippedFrames
              << " frames (over the target), underruns " << counters.underrunFrames << " frames\n";

    if (o.output != juce::File())
    {
        if (! korvid::tools::writeFloatWav (o.output, played, o.rate))
            return fail ("can't write " + o.output.getFullPathName(), 3);

        std::cout << "  wrote " << o.output.getFullPathName() << "\n";
    }

    return firstSound < 0 ? 4 : 0;
}
}

int main (int argc, char* argv[])
{
    return korvid::tools::runTool<Options> (argc, argv, "orvo-receive", usage, parse, run);
}
