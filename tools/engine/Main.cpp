// orvo-engine-run: plays a program through the reference engine as a host would, with references
// in its slots and a scripted transport, as fast as it can; writes what came out and prints the
// slots and snapshots as JSON lines.

#include "platform/MakeDirectories.h"
#include "sender/references/ReferenceEngine.h"
#include "sender/references/ReferenceLoading.h"
#include "tools/common/Arguments.h"
#include "tools/common/FloatWav.h"
#include "tools/common/ToolInput.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <vector>

namespace
{
// The defaults in brackets repeat the initial values in Options by hand, so the two must be
// changed together.
constexpr auto usage = R"(usage: orvo-engine-run [options]

  --program FILE       the host's audio (wav, aiff, flac, mp3), converted to --rate when it differs
  --signal KIND        a generated program when no file is given: sine[:HZ[:PEAK]], noise[:SEED], silence
  --seconds S          how long a generated program lasts (10)
  --rate HZ            the engine's sample rate (48000)
  --block FRAMES       block size (512)
  --slot N=FILE        loads FILE into slot N (0, 1 or 2); may be given for each slot
  --music DIR          the music folder: references are copied into its "References" library
  --match              gain match on in every slot given
  --sync               every slot given follows the host's timeline (the sync search)
  --select N           the slot listened to (the first slot given)
  --seek N=FRACTION    where slot N's reference starts, 0..1 of its length
  --listen A-B         listens to the reference from A to B seconds into the program; repeatable
  --stop A-B           the host stops from A to B seconds (the program runs on, the timeline waits)
  --record A-B         the host records from A to B seconds
  --jump T=S           at T seconds the host's timeline jumps by S seconds (may be negative)
  --offline            the host renders offline throughout
  --no-time            the host gives no timeline position
  --output-trim DB     the output trim, -40..0 (0)
  --reference-trim DB  the reference trim, -40..0 (0)
  --every S            a snapshot line every S seconds of the program (1)
  --out FILE           writes what the engine made of the program (32-bit float WAV)

Every slot, each snapshot and the end are printed as one JSON object per line.
)";

// A stretch of the program in seconds, closed at the start and open at the end: 2-4 holds a block
// starting at 2.0 but not one starting at 4.0, so 2-4 and 4-6 meet without overlapping.
struct Span
{
    double from = 0.0, to = 0.0;
    bool contains (double t) const noexcept { return t >= from && t < to; }
};

// At program time at, in seconds, the host's timeline moves by by seconds; a negative by moves it
// back.
struct Jump
{
    double at = 0.0, by = 0.0;
};

// What the command line asked for. A default juce::File means the path was not given, and select
// stays -1 until a slot is chosen, which run turns into the first slot given.
struct Options
{
    juce::File program, out;
    juce::String signal = "sine:997:0.1";
    double seconds = 10.0, rate = 48000.0, every = 1.0, outputTrim = 0.0, referenceTrim = 0.0;
    int block = 512, select = -1;
    std::vector<std::pair<int, juce::File>> slots;
    std::vector<std::pair<int, double>> seeks;
    std::vector<Span> listen, stop, record;
    std::vector<Jump> jumps;
    juce::File music;
    bool offline = false, noTime = false, match = false, sync = false;
};

// Cuts at the first hyphen, so "12-15.5" becomes 12 and 15.5. A span that is empty or runs
// backwards, such as "5-5" or "6-2", is refused, though span has been written by then.
bool parseSpan (const juce::String& text, Span& span)
{
    if (! text.containsChar ('-'))
        return false;

    span = { text.upToFirstOccurrenceOf ("-", false, false).getDoubleValue(),
             text.fromFirstOccurrenceOf ("-", false, false).getDoubleValue() };
    return span.to > span.from;
}

// getIntValue gives 0 for text that is no number, so the length and character tests decide whether
// slot may be used: "x" leaves 0 in slot but returns false.
bool parseSlot (const juce::String& text, int& slot)
{
    slot = text.getIntValue();
    return text.length() == 1 && text.containsOnly ("012");
}

/** "N=VALUE" with N a slot. */
bool parseSlotPair (const juce::String& text, int& slot, juce::String& value)
{
    // Cut at the first equals sign, so a file path may hold more of them: "1=a=b.wav" is slot 1
    // with "a=b.wav".
    value = text.fromFirstOccurrenceOf ("=", false, false);
    return text.containsChar ('=') && parseSlot (text.upToFirstOccurrenceOf ("=", false, false), slot)
           && value.isNotEmpty();
}

// Reads the arguments from left to right into o and stops at the first one it can't use, with the
// reason in error. Single options given twice keep the last value, while slots, seeks, spans and
// jumps add up in the order given. o may be partly filled when this returns false.
bool parse (const juce::StringArray& args, Options& o, juce::String& error)
{
    const auto here = juce::File::getCurrentWorkingDirectory();

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& a = args[i];

        // These four take no value, so they are handled before the test below that demands a
        // following argument.
        if (a == "--offline" || a == "--no-time" || a == "--match" || a == "--sync")
        {
            (a == "--offline" ? o.offline : a == "--no-time" ? o.noTime : a == "--match" ? o.match : o.sync) = true;
            continue;
        }

        // Catches a stray word as well as an option left at the end of the line without its value.
        if (! a.startsWith ("--") || i + 1 >= args.size())
        {
            error = "what is \"" + a + "\"? see --help";
            return false;
        }

        // Moves i past the value, so the loop doesn't read it as an option of its own.
        const auto value = args[++i];
        int slot = 0;
        juce::String rest;
        Span span;

        // The helper parsers sit inside the conditions on purpose: a known option with a malformed
        // value, such as --slot 3=a.wav, matches no branch and reaches the error at the end.
        // getChildFile resolves a relative path against the working directory and keeps an
        // absolute one as it is.
        if (a == "--program") o.program = here.getChildFile (value);
        else if (a == "--out") o.out = here.getChildFile (value);
        else if (a == "--music") o.music = here.getChildFile (value);
        else if (a == "--signal") o.signal = value;
        else if (a == "--seconds") o.seconds = value.getDoubleValue();
        else if (a == "--rate") o.rate = value.getDoubleValue();
        else if (a == "--block") o.block = value.getIntValue();
        else if (a == "--every") o.every = value.getDoubleValue();
        else if (a == "--output-trim") o.outputTrim = value.getDoubleValue();
        else if (a == "--reference-trim") o.referenceTrim = value.getDoubleValue();
        else if (a == "--select" && parseSlot (value, slot)) o.select = slot;
        else if (a == "--slot" && parseSlotPair (value, slot, rest)) o.slots.push_back ({ slot, here.getChildFile (rest) });
        else if (a == "--seek" && parseSlotPair (value, slot, rest)) o.seeks.push_back ({ slot, rest.getDoubleValue() });
        else if (a == "--listen" && parseSpan (value, span)) o.listen.push_back (span);
        else if (a == "--stop" && parseSpan (value, span)) o.stop.push_back (span);
        else if (a == "--record" && parseSpan (value, span)) o.record.push_back (span);
        else if (a == "--jump" && value.containsChar ('='))
            o.jumps.push_back ({ value.upToFirstOccurrenceOf ("=", false, false).getDoubleValue(),
                                 value.fromFirstOccurrenceOf ("=", false, false).getDoubleValue() });
        else
        {
            error = "can't use " + a + " " + value + ". see --help";
            return false;
        }
    }

    // Written as a negated comparison so that a NaN is refused along with zero and negative
    // numbers.
    if (! (o.every > 0.0))
    {
        error = "--every must be above 0";
        return false;
    }

    // The 2 is the channel count, since the program is played in stereo. An empty string back
    // means the options can be used.
    error = korvid::tools::checkPlayOptions (o.rate, o.block, 2, o.seconds);
    return error.isEmpty();
}

// Spans may overlap or come in any order, since one that holds t is enough. An empty list gives
// false, so without --stop the host plays throughout.
bool anyContains (const std::vector<Span>& spans, double t)
{
    for (const auto& span : spans)
        if (span.contains (t))
            return true;

    return false;
}

// The switch has no default, which lets a compiler warn when a new state lacks a name here. The
// return after it covers a value outside the enum.
const char* stateName (korvid::SlotState state)
{
    switch (state)
    {
        case korvid::SlotState::empty:
            return "empty";
        case korvid::SlotState::loading:
            return "loading";
        case korvid::SlotState::loaded:
            return "loaded";
        case korvid::SlotState::missing:
            return "missing";
        case korvid::SlotState::unsupported:
            return "unsupported";
        case korvid::SlotState::unreadable:
            return "unreadable";
        case korvid::SlotState::tooLong:
            return "tooLong";
    }

    return "unknown";
}

/** A readout, or null when it has nothing to show. */
juce::var readout (double value, bool valid)
{
    // JSON has no infinity or NaN, so such a value becomes an empty var, which is printed as null,
    // just like a readout marked as not valid.
    return valid && std::isfinite (value) ? juce::var (value) : juce::var();
}

// The true puts the whole object on one line, which keeps the output one object per line. The
// flush lets a program reading through a pipe see each line at once rather than when a buffer
// fills.
void printLine (const juce::DynamicObject::Ptr& line)
{
    std::cout << juce::JSON::toString (juce::var (line.get()), true) << "\n" << std::flush;
}

// Prints one slot's view. run calls it after the loads have ended and again at the end, so a
// reader can compare the two lines by their slot number.
void printSlot (int index, const korvid::SlotView& view)
{
    juce::DynamicObject::Ptr line (new juce::DynamicObject());
    line->setProperty ("event", "slot");
    line->setProperty ("slot", index);
    line->setProperty ("state", stateName (view.state));
    line->setProperty ("name", view.displayName);
    line->setProperty ("library", view.libraryName);
    // A loudness at or below noLoudness counts as not measured and prints as null.
    line->setProperty ("fileLoudness", readout (view.fileLoudness, view.fileLoudness > korvid::noLoudness));
    line->setProperty ("filePeak", readout (view.filePeak, true));
    line->setProperty ("lengthSeconds", view.lengthSeconds);
    line->setProperty ("positionSeconds", view.positionSeconds);
    line->setProperty ("matchOn", view.matchOn);
    line->setProperty ("matchStatus", view.matchStatus);
    line->setProperty ("matchGain", readout (view.matchGainDb, view.matchActive));
    line->setProperty ("syncOn", view.syncOn);
    line->setProperty ("syncState", view.syncState);
    // The offset has a meaning here in sync state 2 alone and is null in the others. The cast
    // picks var's 64-bit integer constructor, so large sample offsets keep their exact value.
    line->setProperty ("syncOffset", view.syncState == 2 ? juce::var ((juce::int64) view.syncOffset) : juce::var());
    printLine (line);
}

// event tells the periodic lines ("snapshot") from the last one ("done"), and at is the program
// time in seconds, not the host's timeline, which stops and jumps.
void printSnapshot (const char* event, double at, const korvid::EngineSnapshot& s)
{
    juce::DynamicObject::Ptr line (new juce::DynamicObject());
    line->setProperty ("event", event);
    line->setProperty ("at", at);
    line->setProperty ("hostPlaying", s.hostPlaying);
    line->setProperty ("listening", s.listening);
    line->setProperty ("listenEngaged", s.listenEngaged);
    line->setProperty ("bypass", s.bypass);
    line->setProperty ("selectedSlot", s.selectedSlot);
    // Position, sync and match are those of the selected slot, while the loudness and peak
    // readouts further down belong to the engine as a whole.
    const auto& selected = s.slots[(size_t) s.selectedSlot];
    line->setProperty ("position", selected.positionSeconds);
    line->setProperty ("syncState", selected.syncState);
    line->setProperty ("syncOffset", selected.syncState == 2 ? juce::var ((juce::int64) selected.syncOffset) : juce::var());
    line->setProperty ("matchStatus", selected.matchStatus);
    line->setProperty ("matchGain", readout (selected.matchGainDb, selected.matchActive));
    line->setProperty ("outputShortTerm", readout (s.outputShortTerm, s.outputShortTermValid));
    line->setProperty ("referenceShortTerm", readout (s.referenceShortTerm, s.referenceShortTermValid));
    line->setProperty ("outputIntegrated", readout (s.outputIntegrated, s.outputIntegratedValid));
    line->setProperty ("referenceIntegrated", readout (s.referenceIntegrated, s.referenceIntegratedValid));
    line->setProperty ("outputPeak", readout (s.outputPeakMaxDb, s.outputPeakMaxValid));
    line->setProperty ("referencePeak", readout (s.referencePeakMaxDb, s.referencePeakMaxValid));
    line->setProperty ("matchDifference", readout (s.matchDifference, s.matchDifferenceValid));
    printLine (line);
}

// Hands the code back so that a caller can report and leave in one statement. run uses 2 for a
// slot that was refused, 3 for a program it can't read and 4 for a folder or file it can't write.
int fail (const juce::String& message, int code)
{
    std::cerr << "orvo-engine-run: " << message << "\n";
    return code;
}

/** The program at the engine's rate: a file through the reference loader, or a signal. */
bool readProgram (const Options& o, juce::AudioBuffer<float>& program, juce::String& error)
{
    // Without --program the signal is made at the engine's rate with two channels, and --seconds
    // sets its length. A file keeps its own length.
    if (o.program == juce::File())
        return korvid::tools::makeToolInput ({}, o.signal, o.seconds, o.rate, 2, program, error);

    // The loader wants a cancel flag and a progress value to share with another thread. Here it is
    // called directly, so the flag stays false and the progress goes unread.
    const std::atomic<bool> cancel { false };
    std::atomic<float> progress { 0.0f };
    const auto loaded = korvid::loadReference (o.program, o.rate, cancel, progress);

    if (loaded->kind != korvid::ReferenceLoadKind::loaded)
    {
        error = "can't read the program " + o.program.getFullPathName();
        return false;
    }

    // run takes pointers to channels 0 and 1 of this buffer, so it must hold two channels.
    program.makeCopyOf (loaded->audio);
    return true;
}

// Goes from loading to playing in a fixed order: read the program, set up the engine, load the
// slots and wait for them, seek and select, then play block by block. Each block is processed in
// place, so at the end the program buffer holds the engine's output.
int run (const Options& o)
{
    juce::AudioBuffer<float> program;
    juce::String error;

    if (! readProgram (o, program, error))
        return fail (error, 3);

    korvid::ReferenceEngine engine;
    // Has to be in place before loadSlot is called further down. It is the same loader that read
    // the program file.
    engine.setReferenceLoader (korvid::loadReference);

    if (o.music != juce::File())
    {
        const auto library = o.music.getChildFile ("References");

        // Another driver may make it at the same moment.
        if (! korvid::makeDirectories (library.getFullPathName().toStdString()))
            return fail ("can't make the library " + library.getFullPathName(), 4);

        // The lambda holds its own copy of the path, as library goes out of scope before the slots
        // are loaded.
        engine.setLibraryFolderSource ([library] { return library; });
    }

    // o.block is the upper bound for the blocks passed to process below; the last one may be
    // shorter.
    engine.prepare (o.rate, o.block);
    engine.setOutputTrimDb (o.outputTrim);
    engine.setReferenceTrimDb (o.referenceTrim);

    for (const auto& [slot, file] : o.slots)
    {
        // A refusal ends the run at once. A file that is accepted here but fails while loading
        // doesn't: its slot line shows that in its state.
        if (! engine.loadSlot (slot, file))
            return fail ("slot " + juce::String (slot) + ": not a reference file: " + file.getFullPathName(), 2);

        engine.setGainMatch (slot, o.match);
        engine.setSlotSync (slot, o.sync);
    }

    // Playback must not begin while a load is running, or what came out would depend on how fast
    // the disk and the machine are.
    while (engine.getJobsRunning() > 0)
        juce::Thread::sleep (5);

    // Polled after the jobs have ended and before the snapshot, so that their results can be taken
    // in before the slot lines are printed.
    engine.poll();
    const auto loaded = engine.getSnapshot();

    for (const auto& [slot, file] : o.slots)
        printSlot (slot, loaded.slots[(size_t) slot]);

    // Seeks wait until the loads have ended, since a fraction needs a length to be a fraction of.
    for (const auto& [slot, fraction] : o.seeks)
        engine.seekSlot (slot, fraction);

    // With --slot 2=a.wav --slot 0=b.wav and no --select, slot 2 is chosen because it was given
    // first, not slot 0. With no slots at all it is 0.
    engine.selectSlot (o.select >= 0 ? o.select : (o.slots.empty() ? 0 : o.slots.front().first));

    // Twenty polls per second of program, counted in frames: 2400 at 48000 Hz. The count is
    // checked after whole blocks, so with blocks of 512 a poll comes after five of them, at 2560
    // frames.
    const auto pollEvery = (int) (o.rate / 20.0);
    // At least one frame, so a tiny --every gives a line after each block.
    const auto snapshotEvery = std::max (1, (int) std::lround (o.every * o.rate));
    std::int64_t hostTime = 0;
    std::size_t nextJump = 0;
    auto jumps = o.jumps;
    // Sorted by time because the loop walks the list once with nextJump and doesn't look back; the
    // command line may give jumps in any order.
    std::sort (jumps.begin(), jumps.end(), [] (const Jump& a, const Jump& b) { return a.at < b.at; });
    int sincePoll = 0, sinceSnapshot = 0;

    // start runs through the program without a break, while hostTime is the timeline the engine is
    // told about. The two part whenever the host stops or jumps.
    for (int start = 0; start < program.getNumSamples(); start += o.block)
    {
        // The last block takes what is left: ten seconds at 48000 Hz are 480000 frames, which is
        // 937 blocks of 512 and one of 256.
        const int n = std::min (o.block, program.getNumSamples() - start);
        // The script is looked up once per block, at its first frame, so changes fall on block
        // edges. With blocks of 512 at 48000 Hz, something set for 1.0 s happens in the block
        // starting at frame 48128.
        const double t = start / o.rate;

        // Takes all the jumps that have come due, so two within one block both count, and one due
        // while the host is stopped still moves the timeline. --jump 4=-2 at 48000 Hz takes 96000
        // samples off hostTime, which may go below zero.
        for (; nextJump < jumps.size() && jumps[nextJump].at <= t; ++nextJump)
            hostTime += (std::int64_t) std::llround (jumps[nextJump].by * o.rate);

        korvid::EnginePlayState play;
        play.playing = ! anyContains (o.stop, t);
        play.recording = anyContains (o.record, t);
        play.offline = o.offline;
        play.hasTime = ! o.noTime;
        play.timeInSamples = play.hasTime ? hostTime : 0;

        // The engine offers a toggle rather than a setting, so it is flipped only when its state
        // differs from the script. While the host is stopped the change is put off until the first
        // block that plays again.
        if (anyContains (o.listen, t) != engine.getSnapshot().listening && play.playing)
            engine.toggleListen();

        // Reads and writes the same two channels, which is how --out gets the result without a
        // second buffer.
        engine.process (program.getWritePointer (0, start), program.getWritePointer (1, start), n, play);

        // A stopped host holds its timeline while the loop goes on feeding it the program, so a
        // two-second stop leaves hostTime two seconds behind.
        if (play.playing)
            hostTime += n;

        // The counter starts again from zero rather than keeping the surplus, so polls are at
        // least pollEvery frames apart.
        if ((sincePoll += n) >= pollEvery)
        {
            sincePoll = 0;
            engine.poll();

            // Faster than real time, a search would end long after the audio it searched: the
            // program waits for it, as a search keeps up with a host playing in real time.
            while (engine.getJobsRunning() > 0)
                juce::Thread::sleep (1);
        }

        if ((sinceSnapshot += n) >= snapshotEvery)
        {
            sinceSnapshot = 0;
            // The time is that of the block's end, since the snapshot includes the block just
            // processed. With the defaults the first line comes after 94 blocks, at about 1.003 s.
            printSnapshot ("snapshot", (start + n) / o.rate, engine.getSnapshot());
        }
    }

    // The last blocks may not have filled a poll interval, so one more poll comes before the final
    // state is read.
    engine.poll();
    const auto end = engine.getSnapshot();

    for (const auto& [slot, file] : o.slots)
        printSlot (slot, end.slots[(size_t) slot]);

    printSnapshot ("done", program.getNumSamples() / o.rate, end);

    // Written after the "done" line, so a failure here still leaves all the measurements printed,
    // and the exit code tells of it.
    if (o.out != juce::File() && ! korvid::tools::writeFloatWav (o.out, program, o.rate))
        return fail ("can't write " + o.out.getFullPathName(), 4);

    return 0;
}
}

int main (int argc, char* argv[])
{
    return korvid::tools::runTool<Options> (argc, argv, "orvo-engine-run", usage, parse, run);
}
