#pragma once
// What the bounce watcher's tests share: a real client on isolated settings against the fixture
// service, a music folder of the test's own stored under "bounceFolder", and a watcher on them with
// a clock the test moves.

#include "uploader/BounceWatcher.h"

#include "platform/FileIdentity.h"
#include "tests/shared/AccountTestSupport.h"

namespace korvid::test
{
/** A file in a folder, as a path reads. */
inline juce::File operator/ (const juce::File& folder, const juce::String& name)
{
    return folder.getChildFile (name);
}

/** The form part of that name in a logged request (null when missing). */
inline Json formPart (const Json& request, const std::string& name)
{
    for (const auto& part : request["form"])
        if (part.value ("name", "") == name)
            return part;

    return nullptr;
}

/** A WAV file of frames of silence (16-bit stereo), enough to be a real bounce. */
inline void writeBounce (const juce::File& file, int frames = 4800)
{
    writeWav (file, juce::AudioBuffer<float> (2, frames), 48000.0);
}

struct BounceWatcherTest : AccountTest
{
    TempFolder music;
    juce::File bounced = music / "Bounced", uploaded = music / "Uploaded";
    juce::int64 nowMs = 1700000000000;
    std::unique_ptr<BounceWatcher> watcher;
    juce::StringArray sentNames;

    void SetUp() override
    {
        AccountTest::SetUp();
        file().setValue (SettingsKeys::bounceFolder, music.get().getFullPathName());
        ASSERT_TRUE (file().save());
        ASSERT_TRUE (ensureFolders (music.get()));
        makeWatcher();
    }

    void TearDown() override
    {
        watcher.reset();
        AccountTest::TearDown();
    }

    void makeWatcher()
    {
        watcher = std::make_unique<BounceWatcher> (*client, file());
        watcher->setClock ([this] { return nowMs; });
        watcher->sent = [this] (const juce::String& name, const juce::String&, const juce::String&, const juce::String&)
        { sentNames.add (name); };
    }

    static juce::String keyFor (const juce::File& f)
    {
        const auto identity = fileIdentity (f.getFullPathName().toStdString());
        return identity ? "f" + juce::String (*identity) : juce::String();
    }

    juce::String stateOf (const juce::String& key) { return watcher->getStore().getValue (key + ".state"); }

    /** Runs the message loop (with the watcher's own 1 s ticks) until the key reaches state. */
    bool waitForState (const juce::String& key, const juce::String& state, int timeoutMs = 20000)
    {
        return dispatchUntil ([&] { return stateOf (key) == state; }, timeoutMs);
    }
};
} // namespace korvid::test
