#pragma once
// The one client of the web service in every deliverable: signs the user in (browser or pasted
// code), keeps the account's details, opens the studio and registers live codes. Entry points run
// on the message thread and return at once; the network work runs on the client's own two threads,
// and results come back to the message thread only while the client still exists.

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>

namespace korvid
{
struct ServiceAnswer;

class ListenLaterClient
{
public:
    enum class State { idle = 0, signingIn = 1, saving = 2 };

    static constexpr juce::int64 defaultMaxFileBytes = 524288000;

    /** settings: the owner's shared settings file, which must outlive the client. */
    explicit ListenLaterClient (juce::ApplicationProperties& settings);
    ~ListenLaterClient();

    //==============================================================================
    /** The account token from the settings in memory (no reload); "" when signed out. */
    juce::String token() const;

    /** Reloads the settings and, with a token, asks the service for the account's details. */
    void refreshAccount();

    /** Removes the token from the shared file and forgets the account's texts. */
    void signOut();

    /** Ends a waiting browser sign-in (and, later, a running upload). Any thread. */
    void cancelRequest();

    /** Opens the maker's sign-in page with a one-shot loopback callback; only while idle. */
    void startBrowserSignIn();

    /** Signs in with a code pasted from the account page; only while idle. */
    void signInWithCode (const juce::String& code);

    /** The public studio page. */
    juce::String studioUrl() const;

    /** Opens the studio in the browser, signed in when the service gives a one-time address, on one
        link when linkToken is given. */
    void openStudio (const juce::String& linkToken);

    /** Announces a live code (and the studio's name) to the service. onAnswer, when given, hears the
        HTTP status on the message thread (0: no connection), after a 401 has signed out. */
    void registerLive (const juce::String& code, const juce::String& studioName,
                       std::function<void (int httpStatus)> onAnswer = {});

    //==============================================================================
    State getState() const noexcept { return (State) state.load(); }
    bool isBusy() const noexcept { return state.load() != (int) State::idle; }
    const juce::String& getStatus() const noexcept { return status; }
    const juce::String& getLink() const noexcept { return link; }
    const juce::String& getEmail() const noexcept { return email; }
    const juce::String& getName() const noexcept { return name; }
    const juce::String& getAvatar() const noexcept { return avatar; }
    juce::int64 getMaxFileBytes() const noexcept { return maxFileBytes; }

    //==============================================================================
    // Test seams

    /** How long a browser sign-in waits for the browser (three minutes). */
    void setBrowserWaitMs (int ms) noexcept { browserWaitMs = ms; }

    struct JobState;

private:
    /** Runs work (JobState&) on the pool, then finish (ListenLaterClient&, work's result) on the
        message thread, only while the client still exists. */
    template <typename Work, typename Finish>
    void runThenFinish (Work work, Finish finish);

    void signOutIfTokenIs (const juce::String& sentToken);
    void finishBrowserSignIn (const juce::String& receivedToken);
    void finishCodeSignIn (const juce::String& code, bool accepted);
    void finishAccountCheck (const juce::String& sentToken, const ServiceAnswer& answer);

    juce::ApplicationProperties& settings;
    std::shared_ptr<JobState> jobs;
    juce::ThreadPool pool { 2 };
    std::atomic<int> state { (int) State::idle };

    juce::String link, status, email, name, avatar;
    juce::int64 maxFileBytes = defaultMaxFileBytes;
    int browserWaitMs = 180000;

    JUCE_DECLARE_WEAK_REFERENCEABLE (ListenLaterClient)
    JUCE_DECLARE_NON_COPYABLE (ListenLaterClient)
};
}
