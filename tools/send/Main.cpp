// orvo-send: plays a file or a signal through the sender's processor in real time, as a host
// would, streaming it on the LAN and, with --live, through the web service's relay; with --take it
// records the played input as a take and makes it a listen link.

#include "sender/engine/KorvidProcessor.h"
#include "tools/common/Arguments.h"
#include "tools/common/MessageLoop.h"
#include "tools/common/ToolInput.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <thread>

namespace
{
constexpr auto usage = R"(usage: orvo-send [options]

  --input FILE      audio file to stream (wav, aiff, flac, mp3, ogg)
  --signal KIND     generated input when no file is given: sine[:HZ[:PEAK]], noise[:SEED], silence
  --seconds S       how long a generated input lasts (10)
  --rate HZ         the host's sample rate (48000)
  --block FRAMES    block size (512)
  --live            go live: register a live code with the service and stream through its relay;
                    prints the code and the share link
  --studio NAME     the studio name that goes with a live stream (and names a take)
  --take            record what is played as a take: the transport starts with the input and
                    stops after it; prints the take's file and its listen link

The UDP port comes from KORVID_PORT (any free port otherwise). The account must be signed in. A
link recovered from an upload that was cut off is printed with its line at the end.
)";

struct Options
{
    juce::File input;
    juce::String signal = "sine:997:0.1", studio;
    double seconds = 10.0, rate = 48000.0;
    int block = 512;
    bool live = false, take = false;
};

/** The host's transport: stopped until the input starts, stopped again after it. */
struct ToolPlayHead final : juce::AudioPlayHead
{
    std::atomic<bool> playing { false };
    std::atomic<juce::int64> time { 0 };

    // Fills in only the playing flag and the sample position; tempo, bar and the other optional
    // fields stay unset.
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (playing.load());
        info.setTimeInSamples (time.load());
        return info;
    }
};

using korvid::tools::dispatchUntil;
using korvid::tools::fail;

bool parse (const juce::StringArray& args, Options& o, juce::String& error)
{
    for (int i = 0; i < args.size(); ++i)
    {
        const auto& a = args[i];

        // These two take no value, so they are handled before the test for one.
        if (a == "--live" || a == "--take")
        {
            (a == "--live" ? o.live : o.take) = true;
            continue;
        }

        if (! a.startsWith ("--") || i + 1 >= args.size())
        {
            error = "what is \"" + a + "\"? see --help";
            return false;
        }

        const auto value = args[++i];

        if (a == "--input") o.input = juce::File::getCurrentWorkingDirectory().getChildFile (value);
        else if (a == "--signal") o.signal = value;
        else if (a == "--seconds") o.seconds = value.getDoubleValue();
        else if (a == "--rate") o.rate = value.getDoubleValue();
        else if (a == "--block") o.block = value.getIntValue();
        else if (a == "--studio") o.studio = value;
        else
        {
            error = "unknown option " + a + ". see --help";
            return false;
        }
    }

    // The channel count is fixed at 2, as run makes a stereo input and copies two channels from
    // it.
    error = korvid::tools::checkPlayOptions (o.rate, o.block, 2, o.seconds);

    return error.isEmpty();
}

int run (const Options& o)
{
    juce::AudioBuffer<float> input;
    juce::String error;

    // Comes before the processor is created, so an unreadable file or bad signal ends the run
    // before anything is streamed.
    if (! korvid::tools::makeToolInput (o.input, o.signal, o.seconds, o.rate, 2, input, error))
        return fail (error, 3);

    korvid::KorvidProcessor sender;

    if (! sender.isSignedIn())
        return fail ("not signed in: sign in with orvo-account, a plug-in or the uploader first", 2);

    if (o.studio.isNotEmpty())
        sender.setStudioName (o.studio);

    sender.prepareToPlay (o.rate, o.block);
    // Asked for after prepareToPlay; 0 means that no port is bound and there is nothing to stream
    // through.
    const int port = sender.getNetworkSender().getBoundPort();

    if (port == 0)
        return fail ("no UDP port could be had (is KORVID_NO_NETWORK set?)", 2);

    std::cout << "orvo-send: streaming on UDP port " << port << ", " << o.rate << " Hz, blocks of " << o.block << "\n";

    if (o.live)
    {
        sender.startLive();
        // Runs the message loop while waiting, for up to 15 seconds. Any change away from
        // registering ends the wait, so a refusal is reported at once; a refusal and a timeout
        // both fail the test below.
        dispatchUntil ([&] { return sender.getLiveState() != korvid::KorvidProcessor::LiveState::registering; }, 15000);

        if (sender.getLiveState() != korvid::KorvidProcessor::LiveState::live)
            return fail (sender.getLiveMessage().isNotEmpty() ? sender.getLiveMessage() : juce::String ("couldn't go live."), 4);

        std::cout << "  live code: " << sender.getLiveCode() << "\n";
        std::cout << "  share link: " << sender.getShareLink() << "\n";
    }

    ToolPlayHead playHead;
    sender.setPlayHead (&playHead);

    if (o.take)
    {
        // Armed while the transport is still stopped, before the audio thread exists, so that the
        // take can begin with the first input frame.
        sender.armRecording();

        if (! sender.isTakeArmed())
            return fail ("a take could not be armed", 4);
    }

    // Pushes the port, code and link out before the long playing phase, for a script reading them
    // through a pipe.
    std::cout << std::flush;

    // The host's audio thread: blocks at the pace of the clock; the message thread runs meanwhile.
    // The transport plays while the input does; one silent block after it stops it.
    std::atomic<bool> done { false };
    // Captures the locals by reference, so they must stay alive until the join below.
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, o.block);
        juce::MidiBuffer midi;
        const auto started = std::chrono::steady_clock::now();
        // Set before the first block, which therefore already sees a running transport.
        playHead.playing = true;

        for (int start = 0; start < input.getNumSamples(); start += o.block)
        {
            const int n = juce::jmin (o.block, input.getNumSamples() - start);
            // Shortens the last block to the frames left without reallocating: 1000 frames go out
            // as 512 and 488.
            buffer.setSize (2, n, false, false, true);

            for (int c = 0; c < 2; ++c)
                buffer.copyFrom (c, 0, input, c, start, n);

            // Set before processBlock, so that the position is that of the block's first frame: 0,
            // 512, 1024 and so on.
            playHead.time = start;
            sender.processBlock (buffer, midi);
            // Measured from the common start instead of the previous block, which keeps the stream
            // at the input's rate over a long run.
            std::this_thread::sleep_until (started + std::chrono::duration<double> ((start + n) / o.rate));
        }

        playHead.playing = false;
        // The last input block may have been shorter and its audio is still in the buffer, so it
        // is brought back to full size and cleared.
        buffer.setSize (2, o.block, false, false, true);
        buffer.clear();
        sender.processBlock (buffer, midi);
        // Comes last, so that the waiting thread goes on only after the final processBlock has
        // returned.
        done = true;
    });

    // Allows the input's own length plus a minute: 10 seconds of audio give 70000 ms. The join
    // follows in either case, since the thread uses locals of this function.
    dispatchUntil ([&] { return done.load(); }, (int) (1000.0 * input.getNumSamples() / o.rate) + 60000);
    audio.join();

    if (o.take)
    {
        // The tick writes the take and hands it to the account client, which uploads it.
        auto& account = sender.getAccount();
        // Noted before messages are dispatched again, so that a later change shows the account
        // client has dealt with the take.
        const auto statusBefore = account.getStatus();
        const auto handedOn = [&]
        {
            // A saved take alone isn't enough; the client must have reacted to it as well. Being
            // busy shows an upload under way, while a link or a new status reveals one that ended
            // between two checks.
            return sender.getSaveCount() > 0
                   && (account.isBusy() || account.getLink().isNotEmpty() || account.getStatus() != statusBefore);
        };
        // Two waits in order, up to a minute for the handover and then up to ten minutes for the
        // upload. Without the first, isBusy could still be false because the upload hadn't begun,
        // and the second would end at once.
        const bool settled = dispatchUntil (handedOn, 60000) && dispatchUntil ([&] { return ! account.isBusy(); }, 600000);

        // A settled upload can still have failed, so the link is what counts as success; the
        // client's status is preferred as the message.
        if (! settled || account.getLink().isEmpty())
            return fail (account.getStatus().isNotEmpty() ? account.getStatus() : juce::String ("the take was not saved."), 5);

        std::cout << "  take: " << sender.getLastSavedTake().getFullPathName() << "\n";
        std::cout << "  listen link: " << account.getLink() << "\n";
    }

    // A link recovered from a save that was cut off, say.
    if (const auto& account = sender.getAccount(); ! o.take && account.getLink().isNotEmpty())
        std::cout << "  " << account.getStatus() << " " << account.getLink() << "\n";

    // Comes after the take's upload, so a live session stays open until that has ended.
    if (o.live)
        sender.stopLive();

    sender.releaseResources();
    std::cout << "  streamed " << juce::String (input.getNumSamples() / o.rate, 1) << " s\n";
    return 0;
}
}

int main (int argc, char* argv[])
{
    return korvid::tools::runTool<Options> (argc, argv, "orvo-send", usage, parse, run);
}
