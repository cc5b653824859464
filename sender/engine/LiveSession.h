#pragma once
// The sender's live stream: the live code it holds, the relay it points the network sender at, the
// code's registration with the service (at once and on a schedule) and the share link. Message thread.

#include "shared/CallbackTimer.h"
#include "shared/ListenLaterClient.h"
#include "transport/NetworkSender.h"

#include <juce_events/juce_events.h>

#include <functional>

namespace korvid
{
class LiveSession final
{
public:
    enum class State
    {
        off,         // not live
        registering, // a code is set and the relay hears from us; the service has not confirmed it yet
        live,        // the service took the code: the share link works
        failed       // the service refused the code or could not be reached; getMessage says so
    };

    /** studioName is asked for at every registration. onCodeHeldElsewhere runs when a known code is
        still held by another instance at its retry: this instance then neither streams nor retries. */
    LiveSession (NetworkSender& sender, ListenLaterClient& account, std::function<juce::String()> studioName,
                 std::function<void()> onCodeHeldElsewhere);
    /** Releases the code; answers and retries still under way then do nothing. */
    ~LiveSession();

    /** Goes live under a fresh code; nothing while live already. */
    void start();
    /** Goes live under a known code (restored, or waiting for sign-in); retries once after 800 ms
        when another instance holds it. Any thread: the work runs on the message thread. */
    void goLiveWithCode (const juce::String& code, bool retry);
    void stop();

    /** A code that waited for the sign-in goes live now (nothing while live or with none waiting). */
    void resumePendingCode();

    /** The listen address for web listeners while live (confirmed); empty otherwise. */
    juce::String getShareLink() const;

    State getState() const noexcept { return state; }
    /** A short line for the face when going live failed; empty otherwise. */
    const juce::String& getMessage() const noexcept { return message; }
    const juce::String& getCode() const noexcept { return code; }

    /** How often a live code is registered again (240 s; tests shorten it). */
    void setRegistrationPeriodMs (int ms) noexcept { registrationPeriodMs = ms; }

private:
    void goLive();
    void registerCode();
    void registrationAnswered (const juce::String& registeredCode, int httpStatus);

    NetworkSender& sender;
    ListenLaterClient& account;
    std::function<juce::String()> studioName;
    std::function<void()> onCodeHeldElsewhere;

    juce::String code, pendingCode;
    State state = State::off;
    juce::String message;
    int registrationPeriodMs = 240000;
    CallbackTimer registrationTimer { [this] { registerCode(); } };

    JUCE_DECLARE_WEAK_REFERENCEABLE (LiveSession)
    JUCE_DECLARE_NON_COPYABLE (LiveSession)
};
}
