#pragma once
// The uploader program: owns the shared settings, the one account client, the window and the
// bounce watcher, and lives in the background with its window hidden until asked for it.

#include "BounceWatcher.h"
#include "HelperWindow.h"

#include "platform/SingleInstance.h"
#include "shared/CallbackTimer.h"
#include "shared/ListenLaterClient.h"

#include <juce_gui_basics/juce_gui_basics.h>

class KorvidHelperApp final : public juce::JUCEApplication
{
public:
    KorvidHelperApp();
    ~KorvidHelperApp() override;

    const juce::String getApplicationName() override { return "orvo Uploader"; }
    const juce::String getApplicationVersion() override { return "2.0.2"; }
    /** JUCE's own check forwards nothing on Linux; the hand-over to a running instance is ours. */
    bool moreThanOneInstanceAllowed() override { return true; }
    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted (const juce::String& commandLine) override;
    /** Linux never says it is shutting down here (SIGTERM and SIGHUP quit): the window only hides. */
    void systemRequestedQuit() override;

    /** Shows the window where it belongs, or hides it when it shows. */
    void showWindow();
    void hideWindow (bool savePosition);
    void raiseWindow();
    void saveWindowPosition();

    /** Whether the watcher may start an upload now. */
    bool canUpload() const;

private:
    /** Without KORVID_SETTINGS_NS one instance runs per user: false when this start handed over. */
    bool becomeTheInstance (const juce::String& commandLine);
    void quitOnTerminationSignals();
    void startWatcher (juce::PropertiesFile& settings);
    void reloadTick();

    korvid::CallbackTimer settingsReloadTimer{ [this] { reloadTick(); } };
    juce::ApplicationProperties properties;
    std::unique_ptr<korvid::ListenLaterClient> client;
    std::unique_ptr<BounceWatcher> watcher;
    std::unique_ptr<HelperWindow> window;
    std::unique_ptr<korvid::SingleInstance> instance;
    int signalDescriptor = -1;

    JUCE_DECLARE_NON_COPYABLE (KorvidHelperApp)
};
