// KorvidProcessor's takes: arming, ending and finishing a take, the tick's part, and writing takes
// on the take pool.

#include "KorvidProcessor.h"

#include "sender/takes/TakeFiles.h"
#include "shared/MusicFolder.h"

namespace korvid
{
namespace
{
// Least time between two tries at moving waiting takes, so that a tick does not queue a move each
// time it runs.
constexpr double waitingCheckIntervalMs = 2000.0;
const juce::String nothingCaptured = "Nothing was captured - press play in your DAW, then stop.";
const juce::String moveJobName = "move waiting takes";

/** One job of the take pool, named so that the destructor can tell a move from a write. */
class TakeJob final : public juce::ThreadPoolJob
{
public:
    TakeJob (const juce::String& name, std::function<void()> workToDo)
        : juce::ThreadPoolJob (name), work (std::move (workToDo))
    {
    }

    JobStatus runJob() override
    {
        work();
        return jobHasFinished;
    }

private:
    std::function<void()> work;
};

// Picks the moves out of the pool by job name, for finishTakeJobs; a write has another name and is
// left alone.
struct MovesOnly final : juce::ThreadPool::JobSelector
{
    bool isJobSuitable (juce::ThreadPoolJob* job) override { return job->getJobName() == moveJobName; }
};

/** A written take, or why there is none. */
struct WrittenTake
{
    // A length of 0 means that trimming left nothing to write.
    FrameRange range;
    // Empty when nothing was written. Together with a length above 0 it means the write failed.
    juce::File file;
};

// The frames are interleaved stereo, so 96000 floats are 48000 frames. Only the range left after
// trimming goes to the file.
WrittenTake writeTake (const std::vector<float>& frames, double rate, const juce::File& folder,
                       const juce::String& name)
{
    WrittenTake written;
    written.range = trimSilence (frames.data(), frames.size() / 2, rate);

    if (written.range.length > 0)
        written.file = writeTakeFile (frames.data(), written.range, rate, folder, name);

    return written;
}
} // namespace

void KorvidProcessor::startLive()
{
    // A take and a live stream exclude each other: this refuses while a take is armed or
    // recording, and armRecording refuses while a live code is held.
    if (takes.isArmed() || takes.isRecording())
        return;

    live.start();
}

void KorvidProcessor::armRecording()
{
    if (live.getCode().isNotEmpty())
        return;

    takes.arm();
}

void KorvidProcessor::finishTake (const juce::String& title, const juce::String& message)
{
    if (! takes.isFinished())
        return;

    const double rate = takes.getRate();
    auto frames = takes.takeFinished();

    auto uploadTitle = title;

    // The title falls back in steps: the one given, then the studio name, then a default made from
    // the current time.
    if (uploadTitle.isEmpty())
        uploadTitle = getStudioName();

    if (uploadTitle.isEmpty())
        uploadTitle = defaultTakeTitle (juce::Time::getCurrentTime());

    saveTake (std::move (frames), rate, uploadTitle, message);
}

void KorvidProcessor::serviceTakes (double nowMs)
{
    // Runs before the finished test, so a take ended here because the audio callbacks stopped can
    // be finished in the same tick. finishTake also raises takesBeingWritten, which holds back a
    // move further down.
    takes.endIfCallbacksStopped (nowMs);

    if (takes.isFinished())
        finishTake ({}, {});

    // A waiting take being written or uploaded stays where the upload reads it.
    if (! savedTakes->waiting.load() || nowMs - lastWaitingCheckMs <= waitingCheckIntervalMs ||
        account.getState() == ListenLaterClient::State::saving || takesBeingWritten > 0)
        return;

    // Noted before the folder is looked up, so with no music folder set the lookup is repeated at
    // the check interval and not at each tick.
    lastWaitingCheckMs = nowMs;
    const auto target = uploadedFolder();

    if (target == juce::File())
        return;

    // The job holds the shared savedTakes and no pointer to the processor. A result above 0 leaves
    // the flag raised, so a later tick tries again.
    takePool.addJob (
        new TakeJob (moveJobName, [target, saved = savedTakes] { saved->waiting = moveWaitingTakes (target) > 0; }),
        true);
}

// An empty File means that no music folder is known. Takes then go to the waiting folder, and
// moves are put off.
juce::File KorvidProcessor::uploadedFolder()
{
    const auto music = musicFolder (settings);
    return music == juce::File() ? juce::File() : music.getChildFile (MusicFolderNames::uploaded);
}

void KorvidProcessor::saveTake (std::vector<float> frames, double rate, const juce::String& title,
                                const juce::String& message)
{
    // The file is named by the time the take started, the upload by the time it ended.
    const auto count = frames.size() / 2;
    // Counts back from now by the take's length: 480000 frames at 48000 Hz give a start 10 seconds
    // ago.
    const auto started = juce::Time::getCurrentTime() - juce::RelativeTime::seconds ((double) count / rate);
    const auto name = makeTakeName (getStudioName(), started);
    auto folder = uploadedFolder();
    const bool waiting = folder == juce::File();

    if (waiting)
        folder = takesWaitingFolder();

    // The job runs on the pool, so it takes all it needs by value and reaches the processor only
    // through the weak reference, on the message thread.
    auto job = [frames = std::move (frames), rate, folder, name, waiting, title, message, saved = savedTakes,
                weak = juce::WeakReference<KorvidProcessor> (this)]
    {
        const auto written = writeTake (frames, rate, folder, name);

        if (written.range.length > 0)
        {
            // The lock is needed because getLastSavedTake and getSaveCount read these two from
            // other threads than the pool's.
            const juce::ScopedLock sl (saved->lock);
            ++saved->count;
            saved->last = written.file;
        }

        juce::MessageManager::callAsync (
            [weak, written, rate, waiting, title, message]
            {
                auto* processor = weak.get();

                // The processor may have gone while the take was written; the file is kept, but
                // there is nobody left to upload it.
                if (processor == nullptr)
                    return;

                --processor->takesBeingWritten;
                auto& client = processor->account;

                // Length is tested first because a silent take has no file either, and would
                // otherwise be reported as a failed save.
                if (written.range.length == 0)
                    client.reportTakeProblem (nothingCaptured, false);
                else if (written.file == juce::File())
                    client.reportTakeProblem ("Couldn't save. Try again.", true);
                else
                    client.makeListenLink (written.file, written.range.length, rate, title, message);

                // Raised only now, with the upload under way, so that no move takes the file from
                // under it.
                if (waiting && written.file != juce::File())
                    processor->savedTakes->waiting = true;
            });
    };

    // Raised before the job is queued and lowered in the message-thread callback, so serviceTakes
    // starts no move between the two.
    ++takesBeingWritten;
    takePool.addJob (new TakeJob ("write take", std::move (job)), true);
}

// Writes the take on the calling thread, with neither the pool nor a message-thread callback, and
// without making a listen link. A take with no frames recorded is left alone.
void KorvidProcessor::writeTakeNow()
{
    takes.endFromOutside();

    if (! takes.isFinished() || takes.getWritePosition() == 0)
        return;

    const double rate = takes.getRate();
    const auto frames = takes.takeFinished();
    const auto started =
        juce::Time::getCurrentTime() - juce::RelativeTime::seconds ((double) (frames.size() / 2) / rate);
    auto folder = uploadedFolder();

    if (folder == juce::File())
        folder = takesWaitingFolder();

    const auto written = writeTake (frames, rate, folder, makeTakeName (getStudioName(), started));
    const juce::ScopedLock sl (savedTakes->lock);
    ++savedTakes->count;
    savedTakes->last = written.file;
}

void KorvidProcessor::finishTakeJobs()
{
    // A take queued a moment ago must not be lost with the plug-in; a move can wait for next time.
    MovesOnly moves;
    // Drops queued moves without interrupting one already running, which gets up to 5 seconds to
    // end.
    takePool.removeAllJobs (false, 5000, &moves);

    // Waits without a time limit for each job left, until the pool hands back null.
    while (auto* job = takePool.getJob (0))
        takePool.waitForJobToFinish (job, -1);
}

juce::File KorvidProcessor::getLastSavedTake() const
{
    const juce::ScopedLock sl (savedTakes->lock);
    return savedTakes->last;
}

int KorvidProcessor::getSaveCount() const
{
    const juce::ScopedLock sl (savedTakes->lock);
    return savedTakes->count;
}
} // namespace korvid
