/*
 * Takes a live stream from code to confirmed link. A code is claimed in the registry first, then
 * goLive points the sender at the relay, registers the code with the service and starts the timer
 * that registers it again. The service's answer moves the state to live or failed. A non-empty
 * code is the mark of a running stream, and asynchronous callbacks hold weak references so that
 * they do nothing once the session is gone.
 */
#include "LiveSession.h"

#include "LiveCodes.h"

#include "shared/ServiceHosts.h"
#include "shared/WebText.h"
#include "transport/RelayLink.h"

namespace korvid
{
namespace
{
constexpr int relayPort = 4242;
constexpr int claimRetryDelayMs = 800;
}

LiveSession::LiveSession (NetworkSender& networkSender, ListenLaterClient& client,
                          std::function<juce::String()> nameOfStudio, std::function<void()> codeHeldElsewhere)
    : sender (networkSender), account (client), studioName (std::move (nameOfStudio)),
      onCodeHeldElsewhere (std::move (codeHeldElsewhere))
{
}

LiveSession::~LiveSession()
{
    registrationTimer.stopTimer();
    LiveCodeRegistry::release (code);
}

void LiveSession::start()
{
    if (code.isNotEmpty())
        return;

    // A fresh code another instance happens to hold is drawn again: two instances never share one.
    juce::String fresh;

    do
        fresh = makeLiveCode();
    while (! LiveCodeRegistry::claim (fresh));

    code = fresh;
    goLive();
}

void LiveSession::goLiveWithCode (const juce::String& knownCode, bool retry)
{
    // Normalised once on entry, so that the registry, the registration, the share link and the
    // sealing all agree on the code.
    const auto normalised = juce::String (normaliseLiveCode (knownCode.toStdString()));

    if (normalised.isEmpty())
        return;

    // Posting to the message thread is what lets any thread call this. The test for a held code is
    // made there, since a stream may have started while the call was queued.
    juce::MessageManager::callAsync (
        [weak = juce::WeakReference<LiveSession> (this), normalised, retry]
        {
            auto* session = weak.get();

            if (session == nullptr || session->code.isNotEmpty())
                return;

            // The first refusal waits and calls again with retry set; a second refusal ends in
            // onCodeHeldElsewhere, so there is no endless loop.
            if (LiveCodeRegistry::claim (normalised))
            {
                session->code = normalised;
                session->goLive();
            }
            else if (! retry)
            {
                // An instance being replaced usually lets the code go within this time.
                juce::Timer::callAfterDelay (claimRetryDelayMs,
                                             [weak, normalised]
                                             {
                                                 if (auto* s = weak.get())
                                                     s->goLiveWithCode (normalised, true);
                                             });
            }
            else
            {
                session->onCodeHeldElsewhere();
            }
        });
}

void LiveSession::resumePendingCode()
{
    if (pendingCode.isNotEmpty() && code.isEmpty())
        goLiveWithCode (std::exchange (pendingCode, {}), false);
}

// Expects code to be set and claimed already. The relay is set before the service has answered, so
// streaming does not wait for the registration.
void LiveSession::goLive()
{
    sender.setRelay (ServiceHosts::apiHostName(), relayPort, code);
    state = State::registering;
    message = {};
    registerCode();
    registrationTimer.startTimer (registrationPeriodMs);
}

void LiveSession::registerCode()
{
    if (code.isEmpty())
        return;

    account.registerLive (code, studioName(),
                          [weak = juce::WeakReference<LiveSession> (this), registered = code] (int httpStatus)
                          {
                              if (auto* session = weak.get())
                                  session->registrationAnswered (registered, httpStatus);
                          });
}

void LiveSession::registrationAnswered (const juce::String& registeredCode, int httpStatus)
{
    if (registeredCode != code)
        return; // an answer for a stream that has ended

    if (httpStatus >= 200 && httpStatus < 300)
    {
        state = State::live;
        message = {};
        return;
    }

    // A later registration that fails is tried again on the schedule; the stream stays live.
    if (state != State::registering)
        return;

    // stop() sets the state to off and clears the message, so the failure and its text have to be
    // set after it. It also lets the code go, so start() can be called again.
    stop();
    state = State::failed;

    if (httpStatus == 401)
        message = "your sign-in expired - sign in again.";
    else if (httpStatus == 0 || httpStatus >= 500)
        message = "couldn't go live. check your connection.";
    else
        message = "the service refused this stream. try again.";
}

void LiveSession::stop()
{
    registrationTimer.stopTimer();
    // Released before code is cleared, because the registry needs the name to free.
    LiveCodeRegistry::release (code);
    code = {};
    sender.setRelay ({}, 0, {});
    state = State::off;
    message = {};
}

juce::String LiveSession::getShareLink() const
{
    if (state != State::live)
        return {};

    return ServiceHosts::publicSite() + "/s/" + escapeUrlParameter (code);
}
}
