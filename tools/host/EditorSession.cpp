/*
 * Shows a plug-in's editor in a bare top-level window while a second thread pushes audio through
 * the host at real-time pace. The calling thread runs the message loop in short slices until the
 * time is up, keeping a file with the window's place up to date and capturing a picture at the end
 * if asked. Both threads use the same host, and the recording buffer belongs to the audio thread
 * from its start until it has stopped. Window, audio and editor are then taken down in that order.
 */
#include "EditorSession.h"

#include "tools/common/WindowManagerAtoms.h"

#include <atomic>
#include <cmath>

namespace korvid::host
{
namespace
{
/** The top-level window: undecorated (a bare server has no window manager to draw a frame), at
    the screen's corner, always the size of the editor inside it. */
class HostWindow final : public juce::Component, private juce::ComponentListener
{
public:
    // Keeps a reference to the editor without owning it, so the editor must outlive this window.
    // The size is set before the window goes on the desktop, so it opens at the editor's size.
    explicit HostWindow (juce::AudioProcessorEditor& editorToShow) : editor (editorToShow)
    {
        setOpaque (true);
        addAndMakeVisible (editor);
        editor.addComponentListener (this);
        setBounds (0, 0, juce::jmax (1, editor.getWidth()), juce::jmax (1, editor.getHeight()));
        addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
        setVisible (true);
    }

    ~HostWindow() override
    {
        // The editor lives on after the window, and without this it would call a listener that is
        // gone.
        editor.removeComponentListener (this);
        removeFromDesktop();
    }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }

    // Gives 0 while there is no native window, which run takes as a sign not to write the window
    // file yet.
    juce::uint64 windowId() const
    {
        auto* peer = getPeer();
        return peer != nullptr ? (juce::uint64) (juce::pointer_sized_uint) peer->getNativeHandle() : 0;
    }

private:
    // The window follows the editor and not the other way round. Moves are ignored, and the
    // minimum of 1 keeps an editor without a size from giving an empty window.
    void componentMovedOrResized (juce::Component&, bool, bool wasResized) override
    {
        if (wasResized)
            setSize (juce::jmax (1, editor.getWidth()), juce::jmax (1, editor.getHeight()));
    }

    juce::AudioProcessorEditor& editor;
};

/** The audio behind the window: one block per block's worth of wall-clock time. */
class AudioThread final : public juce::Thread
{
public:
    /** played, when given, has room for all that is recorded: sized before the thread starts. */
    AudioThread (HeadlessHost& h, double rate, int block, std::function<void (juce::AudioBuffer<float>&)> fill,
                 juce::AudioBuffer<float>* playedInto)
        : juce::Thread ("orvo-host audio"), host (h), sampleRate (rate), blockSize (block), fillBlock (std::move (fill)),
          played (playedInto)
    {
    }

    /** After the thread stopped: how many frames of played were written. */
    int getRecordedFrames() const noexcept { return recorded; }

    // Per block: make the input, let the plug-in process it in place, record the result, then wait
    // until the block's time has passed.
    void run() override
    {
        const int channels = host.getInstance().getTotalNumOutputChannels();
        juce::AudioBuffer<float> buffer (juce::jmax (1, channels), blockSize);
        const auto started = juce::Time::getMillisecondCounterHiRes();
        juce::int64 frames = 0;

        while (! threadShouldExit())
        {
            buffer.clear();
            fillBlock (buffer);
            host.process (buffer);
            frames += blockSize;
            record (buffer);

            // Measured from the start rather than from the last block, so rounding and late
            // wake-ups don't add up. At 48000 Hz with blocks of 512, the third block is due at 32
            // ms. A late thread skips the wait until it has caught up.
            const auto due = started + 1000.0 * (double) frames / sampleRate;
            const auto early = due - juce::Time::getMillisecondCounterHiRes();

            // wait, unlike a plain sleep, is ended early by stopThread. The minimum of 1 covers a
            // remainder under a millisecond, which the cast turns into 0.
            if (early > 0)
                wait (juce::jmax (1, (int) early));
        }
    }

private:
    void record (const juce::AudioBuffer<float>& buffer)
    {
        if (played == nullptr)
            return;

        // Cut to the room left: with 300 frames free, a block of 512 gives 300, and once the
        // buffer is full n is 0 and recorded stands still.
        const int n = juce::jmin (buffer.getNumSamples(), played->getNumSamples() - recorded);

        for (int c = 0; c < juce::jmin (buffer.getNumChannels(), played->getNumChannels()); ++c)
            played->copyFrom (c, recorded, buffer, c, 0, n);

        recorded += n;
    }

    HeadlessHost& host;
    double sampleRate;
    int blockSize;
    std::function<void (juce::AudioBuffer<float>&)> fillBlock;
    // Owned by the caller and not resized while the thread runs, as record writes into it without
    // a lock.
    juce::AudioBuffer<float>* played;
    int recorded = 0;
};
} // namespace

bool EditorSession::prepareDisplay (juce::String& error)
{
    return tools::internWindowManagerAtoms (error);
}

// Runs the xwd program as a child process. A failed start, more than 20 seconds or a non-zero exit
// code all count as failure, and its standard error goes into the message.
bool EditorSession::capture (juce::uint64 windowId, const juce::File& file, juce::String& error)
{
    juce::ChildProcess xwd;
    const juce::StringArray command{ "xwd",  "-silent",
                                     "-id",  "0x" + juce::String::toHexString ((juce::int64) windowId),
                                     "-out", file.getFullPathName() };

    if (! xwd.start (command, juce::ChildProcess::wantStdErr) || ! xwd.waitForProcessToFinish (20000) ||
        xwd.getExitCode() != 0)
    {
        error = "xwd could not capture the window: " + xwd.readAllProcessOutput().trim();
        return false;
    }

    return true;
}

bool EditorSession::run (HeadlessHost& host, double sampleRate, int blockSize, const Options& options,
                         juce::String& error)
{
    auto& instance = host.getInstance();

    if (! instance.hasEditor())
    {
        error = "the plug-in has no editor";
        return false;
    }

    // The caller owns what createEditorIfNeeded returns, so the unique_ptr deletes it on each way
    // out.
    std::unique_ptr<juce::AudioProcessorEditor> editor (instance.createEditorIfNeeded());

    if (editor == nullptr)
    {
        error = "the plug-in made no editor";
        return false;
    }

    if (options.played != nullptr)
    {
        // Room for the whole time the window is open, and a little more for a late stop.
        const auto frames = (int) std::ceil ((options.openForSeconds + 2.0) * sampleRate) + blockSize;
        // For ten seconds at 48000 Hz with blocks of 512 this is 12 * 48000 + 512 = 576512 frames.
        // It must come before the thread starts, since the thread reads the buffer's size.
        options.played->setSize (juce::jmax (1, instance.getTotalNumOutputChannels()), frames);
        options.played->clear();
    }

    AudioThread audio (host, sampleRate, blockSize, options.fillBlock, options.played);
    audio.startThread (juce::Thread::Priority::high);

    bool ok = true;
    {
        // The block around the window makes sure it is destroyed before the editor it refers to.
        HostWindow window (*editor);
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + options.openForSeconds * 1000.0;
        juce::Rectangle<int> written;

        while (juce::Time::getMillisecondCounterHiRes() < deadline)
        {
            // Slices of 20 ms let the editor paint and answer input, with a look at the deadline
            // and the window's bounds between them.
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

            // Written again whenever the window changes size, so that a driver clicks where it is.
            if (options.windowFile != juce::File() && window.getScreenBounds() != written && window.windowId() != 0)
            {
                // written starts out empty, so the first pass with a native window writes the file
                // even if nothing moves later.
                written = window.getScreenBounds();
                options.windowFile.replaceWithText (
                    "0x" + juce::String::toHexString ((juce::int64) window.windowId()) + " " +
                    juce::String (written.getX()) + " " + juce::String (written.getY()) + " " +
                    juce::String (written.getWidth()) + " " + juce::String (written.getHeight()) + "\n");
            }
        }

        // Taken while the window is still on the screen; once the scope ends there is nothing left
        // to capture.
        if (options.screenshot != juce::File())
            ok = capture (window.windowId(), options.screenshot, error);

        window.removeChildComponent (editor.get());
    }

    // The thread must be at rest before its frame count is read and the editor is deleted.
    audio.stopThread (2000);

    // Trims the spare room off and, through the true, keeps the recorded samples.
    if (options.played != nullptr)
        options.played->setSize (options.played->getNumChannels(), audio.getRecordedFrames(), true);

    // Deleted here, while the host and its plug-in instance still exist.
    editor.reset();
    return ok;
}
} // namespace korvid::host
