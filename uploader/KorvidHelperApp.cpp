#include "KorvidHelperApp.h"

#include "LinkDefaults.h"
#include "SettingsReload.h"
#include "Trace.h"
#include "WindowPlacement.h"

#include "platform/TerminationSignals.h"
#include "shared/SharedSettings.h"

#include <cstdio>
#include <cstdlib>

namespace keys = korvid::SettingsKeys;

namespace
{
bool isSet (const char* variable)
{
    return std::getenv (variable) != nullptr;
}

juce::File fileFromEnvironment (const char* variable)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (std::getenv (variable)));
}

/** Where the instance's lock and socket live: the user's runtime folder, else the shared settings
    folder (also the user's alone). */
juce::File instanceFolder()
{
    const auto runtime = juce::SystemStats::getEnvironmentVariable ("XDG_RUNTIME_DIR", {});

    if (juce::File::isAbsolutePath (runtime) && juce::File (runtime).isDirectory())
        return juce::File (runtime);

    return korvid::makeSharedSettingsFolder();
}

juce::Array<ScreenArea> screenAreas()
{
    juce::Array<ScreenArea> screens;

    for (const auto& display : juce::Desktop::getInstance().getDisplays().displays)
        screens.add ({ display.totalArea, display.userArea });

    return screens;
}
} // namespace

KorvidHelperApp::KorvidHelperApp() = default;

KorvidHelperApp::~KorvidHelperApp()
{
    if (signalDescriptor >= 0)
        juce::LinuxEventLoop::unregisterFdCallback (signalDescriptor);

    krtrace::replaceWatchdog (nullptr);
}

//==============================================================================
void KorvidHelperApp::initialise (const juce::String& commandLine)
{
    // Before anything else, so that a second start touches nothing of the first's (its trace log).
    if (! becomeTheInstance (commandLine))
        return;

    quitOnTerminationSignals();

    if (isSet ("KR_HELPER_TRACE"))
        krtrace::openTrace (fileFromEnvironment ("KR_HELPER_TRACE"));

    auto watchdog = std::make_unique<krtrace::Watchdog>();

    if (krtrace::isEnabled())
        watchdog->startThread();

    krtrace::replaceWatchdog (std::move (watchdog));
    krtrace::trace ("initialise");

    korvid::openSharedSettings (properties);
    client = std::make_unique<korvid::ListenLaterClient> (properties);

    // The panel becomes the window's content, with its window callbacks, when it exists.
    window = std::make_unique<HelperWindow>();

    if (auto* settings = properties.getUserSettings())
    {
        startWatcher (*settings);
        // The folder move is started here once folder moves exist.
    }

    // Notifications set up their identity here; the panel's callbacks and link defaults follow.

    // Without a panel too: a sign-in made in a plug-in reaches the watcher within a second.
    if (properties.getUserSettings() != nullptr)
        settingsReloadTimer.startTimer (1000);

    // The one-shot modes (snapshot, tray menu, adopt, finder set-up) are chosen here; the tray icon
    // and the first-run intro of the normal mode follow. Without a panel there is no intro:
    std::fputs ("intro: seen, and a folder exists - staying in the menu bar\n", stderr);
    std::fflush (stderr);
}

bool KorvidHelperApp::becomeTheInstance (const juce::String& commandLine)
{
    if (isSet ("KORVID_SETTINGS_NS"))
        return true; // test and side-by-side installations run beside each other

    instance =
        std::make_unique<korvid::SingleInstance> (instanceFolder().getFullPathName().toStdString(), "orvo-uploader");

    const auto claim =
        instance->claim (commandLine.toStdString(),
                         [] (const std::string& message)
                         {
                             juce::MessageManager::callAsync (
                                 [message]
                                 {
                                     if (auto* app = JUCEApplicationBase::getInstance())
                                         app->anotherInstanceStarted (juce::String::fromUTF8 (message.c_str()));
                                 });
                         });

    if (claim == korvid::SingleInstance::Claim::first)
        return true;

    if (claim == korvid::SingleInstance::Claim::failed)
    {
        std::fputs ("orvo Uploader is already running but doesn't answer. quit it, then start it again.\n", stderr);
        setApplicationReturnValue (1);
    }

    instance.reset();
    quit();
    return false;
}

void KorvidHelperApp::quitOnTerminationSignals()
{
    signalDescriptor = korvid::terminationSignalDescriptor();

    if (signalDescriptor >= 0)
        juce::LinuxEventLoop::registerFdCallback (signalDescriptor,
                                                  [] (int)
                                                  {
                                                      korvid::drainTerminationSignals();
                                                      quit();
                                                  });
}

void KorvidHelperApp::startWatcher (juce::PropertiesFile& settings)
{
    watcher = std::make_unique<BounceWatcher> (*client, settings);
    loadLinkDefaults (*watcher, settings);
    watcher->canUpload = [this] { return canUpload(); };
    // The sent notification and the panel's refresh join the watcher's callbacks here.
    watcher->startFromSettings();
}

void KorvidHelperApp::shutdown()
{
    saveWindowPosition();
    watcher.reset();
    window.reset();
    client.reset();
}

void KorvidHelperApp::anotherInstanceStarted (const juce::String&)
{
    if (window == nullptr)
        return;

    if (window->isShowing())
        window->toFront (true);
    else
        showWindow();
}

void KorvidHelperApp::systemRequestedQuit()
{
    hideWindow (false);
}

//==============================================================================
void KorvidHelperApp::showWindow()
{
    if (window == nullptr)
        return;

    if (window->isShowing())
    {
        hideWindow (true);
        return;
    }

    std::optional<juce::Point<int>> stored;

    if (auto* settings = properties.getUserSettings();
        settings != nullptr && settings->containsKey (keys::helperWinX) && settings->containsKey (keys::helperWinY))
        stored = juce::Point<int> (settings->getIntValue (keys::helperWinX), settings->getIntValue (keys::helperWinY));

    const auto mouse = juce::Desktop::getInstance().getMainMouseSource().getScreenPosition().roundToInt();
    window->setBounds (placeHelperWindow (stored, mouse, helperWindowHeight, screenAreas()));
    window->setVisible (true);
    window->toFront (true);
}

void KorvidHelperApp::hideWindow (bool savePosition)
{
    if (window == nullptr)
        return;

    // The panel's audition stops here once the panel exists.
    if (savePosition)
        saveWindowPosition();

    window->setVisible (false);
}

void KorvidHelperApp::raiseWindow()
{
    if (window != nullptr && window->isShowing())
        window->toFront (true);
    else
        showWindow();
}

void KorvidHelperApp::saveWindowPosition()
{
    auto* settings = properties.getUserSettings();

    if (window == nullptr || settings == nullptr || ! window->isOnDesktop() || isSet ("KORVID_HELPER_SNAPSHOT"))
        return;

    reloadSharedSettings (*settings);
    settings->setValue (keys::helperWinX, window->getX());
    settings->setValue (keys::helperWinY, window->getY());
    settings->save();
}

bool KorvidHelperApp::canUpload() const
{
    // Until the panel exists nothing else sends files by hand.
    return true;
}

void KorvidHelperApp::reloadTick()
{
    if (auto* settings = properties.getUserSettings(); settings != nullptr && client != nullptr)
        reloadSharedSettingsTick (*settings, *client);
}
