#pragma once
// The one client of the web service in every deliverable: signs the user in (browser or pasted
// code), keeps the account's details, opens the studio, registers live codes, uploads takes and
// recovers an upload that was cut off. Entry points run on the message thread and return at once;
// the network work runs on the client's own two threads, and results come back to the message
// thread only while the client still exists.

#include "UploadResult.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

namespace korvid
{
struct MultipartForm;
struct ServiceAnswer;

class ListenLaterClient
{
public:
    enum class State { idle = 0, signingIn = 1, saving = 2 };

    static constexpr juce::int64 defaultMaxFileBytes = 524288000;

    /** What the client's pool jobs share with it (shared/ClientJobs.h). */
    struct JobState;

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

    /** Ends a waiting browser sign-in and a running upload. Any thread. */
    void cancelRequest();

    /** The face's cancel: only while saving, stops the upload under way. */
    void cancelSave();

    /** Opens the maker's sign-in page with a one-shot loopback callback; only while idle. */
    void startBrowserSignIn();

    /** Signs in with a code pasted from the account page; only while idle. */
    void signInWithCode (const juce::String& code);

    /** The public studio page. */
    juce::String studioUrl() const;

    /** Opens the studio in the browser, signed in when the service gives a one-time address, on one
        link when linkTokenToEdit is given. */
    void openStudio (const juce::String& linkTokenToEdit);

    /** Announces a live code (and the studio's name) to the service. onAnswer, when given, hears the
        HTTP status on the message thread (0: no connection), after a 401 has signed out. */
    void registerLive (const juce::String& code, const juce::String& studioName,
                       std::function<void (int httpStatus)> onAnswer = {});

    //==============================================================================
    // Uploads: a take becomes a listen link

    /** Uploads a take (frameCount frames at sampleRate) as a listen link, only while idle and signed
        in, and only a take of at least half a second. The outcome arrives in the state, status,
        link, linkToken and noRetry. */
    void makeListenLink (const juce::File& file, juce::uint64 frameCount, double sampleRate,
                         const juce::String& title, const juce::String& message);

    /** A take that never reached an upload: text for the face; saveFailed shows its save-failed
        line (noRetry), as a failed upload would. */
    void reportTakeProblem (const juce::String& text, bool saveFailed);

    /** Message thread: ends a save with its result (the client is idle again). sentToken: the
        account token the upload carried, which a 401 removes while it is still the stored one. */
    void finishSave (const UploadResult& result, const juce::String& sentToken);

    /** Pool thread: the one cancellable POST of a form, with progress. Status 0 when no answer
        came; the answer's text. */
    static std::pair<int, juce::String> postWithWatchdog (JobState& jobState, const juce::String& address,
                                                          const MultipartForm& form, const juce::String& token);

    //==============================================================================
    // The uploader's calls: a whole audio file becomes a listen link with its options; the link
    // made last can be edited

    /** Uploads file (a bounce) as a listen link, only while idle and signed in: the title (the
        file's name when empty), expiryDays (1 when burn), the PIN, a message, burn after one play,
        downloads allowed. The request's number, by which holdsResultOf knows its result; 0 when
        nothing started (the status says why). */
    int makeListenLink (const juce::File& file, const juce::String& title, int expiryDays, const juce::String& pin,
                        const juce::String& message, bool burn, bool download);

    /** Whether the last result (link, link token, status, noRetry) is that of this request: another
        upload may have taken the client since. */
    bool holdsResultOf (int request) const noexcept;

    /** Forgets the last result: link, link token, status and noRetry. */
    void clearLastResult();

    /** Changes the title, message and options of the link made last, only while idle; pin is sent
        only when pinGiven, days only when not burn. A failure leaves the link as it was made and
        says so in the status. */
    void editLink (const juce::String& title, const juce::String& message, const juce::String& pin, bool pinGiven,
                   int expiryDays, bool burn, bool allowDownload);

    //==============================================================================
    // Pending-save recovery: an upload cut off before its answer may still have made a link

    /** Notes an upload under way (its title and now) in the shared file. */
    void setPendingSave (const juce::String& title);
    void clearPendingSave();
    /** Clears the note only when it is still the one for title. */
    void clearPendingSaveIf (const juce::String& title);
    /** At start: looks for the link of a noted upload among the account's links; one found becomes
        the link, with "recovered your last save.". */
    void resumePendingSave();

    //==============================================================================
    State getState() const noexcept { return (State) state.load(); }
    bool isBusy() const noexcept { return state.load() != (int) State::idle; }
    const juce::String& getStatus() const noexcept { return status; }
    const juce::String& getLink() const noexcept { return link; }
    const juce::String& getLinkToken() const noexcept { return linkToken; }
    /** The last save failed for a reason other than the user's cancel. */
    bool getNoRetry() const noexcept { return noRetry; }
    /** The upload's progress, 0..1; any thread may read it. */
    std::shared_ptr<const std::atomic<float>> getProgress() const noexcept;
    const juce::String& getEmail() const noexcept { return email; }
    const juce::String& getName() const noexcept { return name; }
    const juce::String& getAvatar() const noexcept { return avatar; }
    juce::int64 getMaxFileBytes() const noexcept { return maxFileBytes; }

    //==============================================================================
    // Test seams

    /** How long a browser sign-in waits for the browser (three minutes). */
    void setBrowserWaitMs (int ms) noexcept { browserWaitMs = ms; }

private:
    /** Runs work (JobState&) on the pool, then finish (ListenLaterClient&, work's result) on the
        message thread, only while the client still exists. */
    template <typename Work, typename Finish>
    void runThenFinish (Work work, Finish finish);

    void signOutIfTokenIs (const juce::String& sentToken);
    void finishBrowserSignIn (const juce::String& receivedToken);
    void finishCodeSignIn (const juce::String& code, bool accepted);
    void finishAccountCheck (const juce::String& sentToken, const ServiceAnswer& answer);
    static UploadResult uploadTake (JobState& jobState, const juce::File& file, const juce::String& token,
                                    const juce::String& title, const juce::String& message);
    static UploadResult uploadTrack (JobState& jobState, const juce::File& file, const juce::String& title, int expiry,
                                     const juce::String& pin, const juce::String& message, bool burn, bool download,
                                     const juce::String& token);

    juce::ApplicationProperties& settings;
    std::shared_ptr<JobState> jobs;
    juce::ThreadPool pool { 2 };
    std::atomic<int> state { (int) State::idle };

    juce::String link, linkToken, status, email, name, avatar;
    bool noRetry = false;
    int lastRequest = 0;   // the number of the uploader's last upload
    int resultRequest = 0; // whose result link, linkToken, status and noRetry hold (0: none of them)
    juce::int64 maxFileBytes = defaultMaxFileBytes;
    int browserWaitMs = 180000;

    JUCE_DECLARE_WEAK_REFERENCEABLE (ListenLaterClient)
    JUCE_DECLARE_NON_COPYABLE (ListenLaterClient)
};
}
