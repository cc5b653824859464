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
       orvo-receive --browse [--studio NAME] [options]

  --host ADDRESS    the sender's address or name (127.0.0.1)
  --port N          the sender's UDP port
  --browse          find the senders on the LAN (DNS-SD), say as each comes and goes, and play one
                    from the list: the one --studio names, else the first found
  --studio NAME     with --browse: the studio to play
  --wait S          with --browse: how long to wait for it to be listed (10)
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
    juce::String host = "127.0.0.1", code, studio;
    juce::File output;
    // A port of 0 means none was given; parse relies on that to tell whether --port was used.
    int port = 0, block = 512, channels = 2;
    double seconds = 10.0, latencyMs = 250.0, rate = 48000.0, waitSeconds = 10.0;
    bool browse = false;
};

using korvid::tools::fail;

// Reads the options into o and then checks them together, because what is required depends on
// --browse and the options may come in any order. On failure error holds one message and o may be
// partly filled.
bool parse (const juce::StringArray& args, Options& o, juce::String& error)
{
    for (int i = 0; i < args.size(); ++i)
    {
        const auto& a = args[i];

        // The one option without a value, so it is handled before the test that demands one.
        if (a == "--browse")
        {
            o.browse = true;
            continue;
        }

        if (! a.startsWith ("--") || i + 1 >= args.size())
        {
            error = "what is \"" + a + "\"? see --help";
            return false;
        }

        // Advances i as it reads, which keeps the value from being taken for the next option.
        const auto value = args[++i];

        if (a == "--host") o.host = value;
        else if (a == "--port") o.port = value.getIntValue();
        else if (a == "--code") o.code = value;
        else if (a == "--studio") o.studio = value;
        else if (a == "--wait") o.waitSeconds = value.getDoubleValue();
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

    // The first rule broken decides the message. Browsing and an explicit port or code exclude
    // each other, and without browsing a port from 1 to 65535 is required. The wait and latency
    // checks negate the accepted range so that NaN fails them too. The shared play options are
    // checked last, and their result becomes the final error.
    if (o.browse && (o.code.isNotEmpty() || o.port != 0))
        error = "--browse finds the sender itself: give no --port or --code";
    else if (! o.browse && (o.port < 1 || o.port > 65535))
        error = "give the sender's port with --port (1 to 65535)";
    else if (o.browse && ! (o.waitSeconds > 0.0))
        error = "--wait needs a number of seconds";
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
    // There is no default case, so a compiler can warn when a status is added without a text here.
    // The empty string after the switch covers a value outside the enum.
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

/** Says which senders the browser lists as they come and go. */
class ListWatcher
{
public:
    // Keeps a reference, so the browser must outlive the watcher. In run the processor that
    // provides it is declared first and destroyed last.
    explicit ListWatcher (const korvid::ServiceBrowser& b) : browser (b) {}

    /** Prints what changed since the last look; the list as it is now. */
    std::vector<korvid::ServiceEntry> look()
    {
        // One snapshot serves the comparison, the printout and the return value, so they agree
        // even if the browser's list changes meanwhile.
        const auto now = browser.getServices();

        // Entries are matched by name alone. A sender that stays listed under its name but changes
        // its address or port prints nothing.
        for (const auto& e : now)
            if (find (seen, e.name) == nullptr)
                std::cout << "listed \"" << e.name << "\" at " << e.host << ":" << e.port << "\n";

        for (const auto& e : seen)
            if (find (now, e.name) == nullptr)
                std::cout << "gone \"" << e.name << "\"\n";

        std::cout << std::flush;
        // Becomes the base for the next look; without it each call would announce the same senders
        // again.
        seen = now;
        return now;
    }

    // The pointer leads into the given list and is valid only while that list lives unchanged.
    static const korvid::ServiceEntry* find (const std::vector<korvid::ServiceEntry>& list, const juce::String& name)
    {
        for (const auto& e : list)
            if (e.name == name)
                return &e;

        return nullptr;
    }

private:
    const korvid::ServiceBrowser& browser;
    std::vector<korvid::ServiceEntry> seen;
};

/** Waits for the studio (or any) to be listed; false when it was not within the wait. */
bool findSender (ListWatcher& watcher, const Options& o, korvid::ServiceEntry& found)
{
    // A steady clock keeps the wait the right length even if the system time is set meanwhile.
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double> (o.waitSeconds);

    while (std::chrono::steady_clock::now() < until)
    {
        const auto listed = watcher.look();
        // Without a studio name the first entry listed is taken, and the empty list is tested
        // because front() needs an element. With a name, other senders are printed by look but
        // passed over.
        const auto* wanted =
            o.studio.isEmpty() ? (listed.empty() ? nullptr : &listed.front()) : ListWatcher::find (listed, o.studio);

        if (wanted != nullptr)
        {
            // Copied out, because wanted points into listed, which ends with this turn of the
            // loop.
            found = *wanted;
            return true;
        }

        // Twenty looks a second at most, so the default wait of 10 seconds makes up to about 200.
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }

    return false;
}

// Plays the stream for a fixed time on this thread, which takes the part of a host's audio thread,
// and then prints the figures.
int run (const Options& o)
{
    korvid::ReceiverProcessor processor;

    if (! processor.isSignedIn())
        return fail ("not signed in: sign in with the sender or the uploader first", 2);

    // No input channels, as the receiver makes its own audio. Set before prepareToPlay, along with
    // the rate and block size the calls below use.
    processor.setPlayConfigDetails (0, o.channels, o.rate, o.block);
    // Takes the first parameter to be the latency, so the order of the processor's parameters
    // matters here. Hosts set normalised values, hence the conversion from milliseconds.
    if (auto* latency = dynamic_cast<juce::RangedAudioParameter*> (processor.getParameters().getFirst()))
        latency->setValueNotifyingHost (latency->convertTo0to1 ((float) o.latencyMs));

    processor.prepareToPlay (o.rate, o.block);
    ListWatcher watcher (processor.getBrowser());

    if (o.browse)
    {
        korvid::ServiceEntry entry;

        // Waits before the playing clock starts, so time spent looking for a sender isn't taken
        // from --seconds.
        if (! findSender (watcher, o, entry))
            return fail (o.studio.isEmpty() ? juce::String ("no sender found on the LAN")
                                            : "\"" + o.studio + "\" was not found on the LAN",
                         5);

        std::cout << "playing \"" << entry.name << "\"\n" << std::flush;
        processor.connectToService (entry);
    }
    else
    {
        processor.connectTo (o.host, o.port, o.code);
    }

    auto& engine = processor.getEngine();
    // The length in frames: 10 seconds at 48000 Hz make 480000.
    const int total = (int) std::llround (o.seconds * o.rate);
    // Room for the whole run is allocated up front, so recording inside the timed loop needs no
    // memory.
    juce::AudioBuffer<float> played (o.channels, total), block (o.channels, o.block);
    juce::MidiBuffer midi;

    // -1 means no sound yet; otherwise the frame at which the first block with sound began.
    int firstSound = -1;
    double delaySumMs = 0.0;
    int delayBlocks = 0;
    const auto started = std::chrono::steady_clock::now();

    for (int start = 0; start < total; start += o.block)
    {
        // The last block may be short: 480000 frames in blocks of 512 are 937 full blocks and one
        // of 256.
        const int n = juce::jmin (o.block, total - start);
        block.setSize (o.channels, n, false, false, true);

        // The frames that play next arrived about as long ago as the ring takes to play, and the
        // rate conversion holds them back a little more.
        const double streamRate = engine.getStreamRate();
        // Taken before processBlock, while the frames about to play are still in the ring.
        const auto ring = engine.getRing().snapshot();

        // Blocks without a known stream rate would divide by zero, and those during prebuffering
        // play nothing from the ring yet, so neither counts in the average.
        if (streamRate > 0.0 && ! ring.prebuffering)
        {
            // The ring's fill turned into time: 12000 frames at a stream rate of 48000 Hz are 250
            // ms, plus the conversion's own delay.
            delaySumMs += 1000.0 * ring.fill / streamRate + processor.getConversionDelayMs();
            ++delayBlocks;
        }

        processor.processBlock (block, midi);

        for (int c = 0; c < o.channels; ++c)
            played.copyFrom (c, start, block, c, 0, n);

        // Only the first block with a sample other than zero sets this, so the reported time is
        // exact to one block, about 10.7 ms at the defaults.
        if (firstSound < 0 && block.getMagnitude (0, n) > 0.0f)
            firstSound = start;

        // Every 16th block, about every 171 ms at 512 frames and 48000 Hz, so that comings and
        // goings are still printed during play without a look in each block.
        if (o.browse && (start / o.block) % 16 == 0)
            watcher.look();

        // The deadline is counted from the start of the run, so the time a block takes doesn't add
        // up into drift.
        std::this_thread::sleep_until (started + std::chrono::duration<double> ((start + n) / o.rate));
    }

    // The figures are read before disconnect, so that they and the status describe the connection
    // as the last block left it.
    const auto counters = engine.getRing().snapshot().counters;
    const auto lost = engine.getLostFrames();
    const auto streamRate = engine.getStreamRate();
    const auto status = engine.getStatus();
    const auto label = engine.getLabel();
    processor.disconnect();
    processor.releaseResources();

    std::cout << "orvo-receive: " << label << ", host " << o.rate << " Hz, blocks of " << o.block << ", latency "
              << o.latencyMs << " ms\n";
    std::cout << "  played " << total << " frames; stream " << streamRate
              << " Hz; status at the end: " << statusText (status) << "\n";

    // The average needs at least one counted block; without one the delay prints as 0.0.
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

    // A run that heard nothing gives 4, so a script can tell it from success, but only after the
    // report and the output file have been written.
    return firstSound < 0 ? 4 : 0;
}
} // namespace

int main (int argc, char* argv[])
{
    return korvid::tools::runTool<Options> (argc, argv, "orvo-receive", usage, parse, run);
}
