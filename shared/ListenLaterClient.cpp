/*
 * Signs the user in and out, refreshes the account details, opens the studio page and registers
 * live codes. Each network operation copies what it needs into a pair of functions for
 * runThenFinish: the first works on the JobState alone, the second gets the client and the result.
 * A sign-in takes the state from idle to signingIn, and its finish method puts it back. The
 * account token lives in the settings file, and a 401 clears it only while it is still the token
 * that was sent.
 */
#include "ListenLaterClient.h"

#include "BrowserSignIn.h"
#include "ClientJobs.h"
#include "ServiceHosts.h"
#include "SharedSettings.h"
#include "WebText.h"

#include <mutex>

namespace korvid
{
namespace
{
/** caps.maxFileBytes as a whole number of bytes; 0 for anything that is not a positive number. */
juce::int64 jsonByteLimit (const juce::var& json)
{
    // A negative number becomes 0, which finishAccountCheck takes as no limit given.
    return juce::jmax ((juce::int64) 0, jsonWholeNumber (json.getProperty ("caps", {}).getProperty ("maxFileBytes", {})));
}
}

//==============================================================================
void ListenLaterClient::JobState::cancelUpload()
{
    const std::lock_guard<std::mutex> sl (lock);

    if (upload != nullptr)
        upload->cancel();
}

void ListenLaterClient::JobState::closeBrowserSignIn()
{
    // The sign-in job resets this pointer under the same lock, so it can't go away between the
    // test and the call.
    const std::lock_guard<std::mutex> sl (lock);

    if (browserSignIn != nullptr)
        browserSignIn->close();
}

void ListenLaterClient::JobState::closeEverything()
{
    // The flag goes up before the cancels, so that a job woken by one of them already finds it
    // set.
    cancel = true;
    requests.cancelAll();
    cancelUpload();
    closeBrowserSignIn();
}

//==============================================================================
ListenLaterClient::ListenLaterClient (juce::ApplicationProperties& settingsToUse)
    : settings (settingsToUse), jobs (std::make_shared<JobState>())
{
}

ListenLaterClient::~ListenLaterClient()
{
    // Closing comes first, so that jobs waiting on a request or the browser can end; the pool then
    // waits up to 15 seconds for them.
    jobs->closeEverything();
    pool.removeAllJobs (true, 15000);
    masterReference.clear();
}

juce::String ListenLaterClient::token() const
{
    auto* file = settings.getUserSettings();
    return file != nullptr ? readAccountToken (*file) : juce::String();
}

void ListenLaterClient::cancelRequest()
{
    // Leaves the cancel flag and the other requests alone, unlike closeEverything, so that the
    // client stays usable.
    jobs->cancelUpload();
    jobs->closeBrowserSignIn();
}

std::shared_ptr<const std::atomic<float>> ListenLaterClient::getProgress() const noexcept
{
    // The pointer shares ownership of the whole JobState, so the progress value stays readable
    // after the client is gone.
    return { jobs, &jobs->progress };
}

void ListenLaterClient::signOut()
{
    if (auto* file = settings.getUserSettings())
        writeAccountToken (*file, {});

    // The details in memory are cleared even when there is no settings file.
    link = linkToken = status = email = name = avatar = {};
}

void ListenLaterClient::signOutIfTokenIs (const juce::String& sentToken)
{
    // A 401 answers the token that was sent: a newer sign-in must not be undone by it.
    if (auto* file = settings.getUserSettings())
    {
        // Picks up a token written to the file since it was last read. If A was sent and B is
        // stored by now, the 401 for A leaves B signed in.
        file->reload();

        if (readAccountToken (*file) == sentToken)
            signOut();
    }
}

//==============================================================================
void ListenLaterClient::refreshAccount()
{
    auto* file = settings.getUserSettings();

    if (file == nullptr)
        return;

    file->reload();
    const auto accountToken = readAccountToken (*file);

    if (accountToken.isEmpty())
    {
        email = name = avatar = {};
        return;
    }

    runThenFinish ([accountToken] (JobState& jobState) { return jobState.requests.accountCheck (accountToken); },
                   [accountToken] (ListenLaterClient& client, const ServiceAnswer& answer) {
                       client.finishAccountCheck (accountToken, answer);
                   });
}

void ListenLaterClient::finishAccountCheck (const juce::String& sentToken, const ServiceAnswer& answer)
{
    if (answer.status == 401)
    {
        signOutIfTokenIs (sentToken);
        return;
    }

    // Any other failure keeps the details last shown and the user signed in.
    if (answer.status != 200)
        return;

    email = answer.text ("email");
    name = answer.text ("name");
    avatar = answer.text ("avatar");

    // Without a positive limit in the answer the former one stays in force.
    if (const auto limit = jsonByteLimit (answer.json); limit > 0)
        maxFileBytes = limit;
}

//==============================================================================
void ListenLaterClient::startBrowserSignIn()
{
    int expected = (int) State::idle;

    // Test and change are one atomic step, so a second call during a sign-in returns without
    // starting another.
    if (! state.compare_exchange_strong (expected, (int) State::signingIn))
        return;

    status = link = {};
    auto signIn = std::make_shared<BrowserSignIn>();

    {
        // Stored before the job starts, so that cancelRequest can close the sign-in at any point
        // of its run.
        const std::lock_guard<std::mutex> sl (jobs->lock);
        jobs->browserSignIn = signIn;
    }

    runThenFinish (
        [signIn, waitMs = browserWaitMs] (JobState& jobState) {
            const auto receivedToken = signIn->run (jobState.requests, waitMs);
            const std::lock_guard<std::mutex> sl (jobState.lock);

            // Clears only its own entry; one stored since by a newer sign-in stays.
            if (jobState.browserSignIn == signIn)
                jobState.browserSignIn.reset();

            return receivedToken;
        },
        [] (ListenLaterClient& client, const juce::String& receivedToken) {
            client.finishBrowserSignIn (receivedToken);
        });
}

void ListenLaterClient::finishBrowserSignIn (const juce::String& receivedToken)
{
    // Back to idle whatever the result, or no further sign-in could start.
    state = (int) State::idle;
    auto* file = settings.getUserSettings();

    if (receivedToken.isNotEmpty() && file != nullptr && writeAccountToken (*file, receivedToken))
    {
        status = "Signed in.";
        // Must follow the write, since refreshAccount reads the token back from the file.
        refreshAccount();
        return;
    }

    status = "Sign-in didn't finish. Try again.";
}

void ListenLaterClient::signInWithCode (const juce::String& pastedCode)
{
    const auto code = pastedCode.trim();

    // Tested before the empty-code message, so that work in progress keeps its status text.
    if (getState() != State::idle)
        return;

    if (code.isEmpty())
    {
        status = "Paste the code from your account first.";
        return;
    }

    state = (int) State::signingIn;
    status = link = {};

    runThenFinish (
        [code] (JobState& jobState) {
            // A code that could break a header line is never sent.
            return isPlainToken (code) && jobState.requests.accountCheck (code).status == 200;
        },
        [code] (ListenLaterClient& client, bool accepted) { client.finishCodeSignIn (code, accepted); });
}

void ListenLaterClient::finishCodeSignIn (const juce::String& code, bool accepted)
{
    state = (int) State::idle;
    auto* file = settings.getUserSettings();

    // The accepted code is itself stored as the account token; a failed write counts as a refused
    // code.
    if (accepted && file != nullptr && writeAccountToken (*file, code))
        status = "Signed in.";
    else
        status = "That code didn't work. Copy a fresh one from your account.";
}

//==============================================================================
juce::String ListenLaterClient::studioUrl() const
{
    // Never the account token in an address: it would land in the browser's history and on a
    // command line other users can read. The studio page signs the user in itself.
    return ServiceHosts::publicSite() + "/studio";
}

void ListenLaterClient::openStudio (const juce::String& linkTokenToEdit)
{
    const auto accountToken = token();

    if (accountToken.isEmpty())
        return;

    auto fallback = studioUrl();

    // For the link token "abc" the fallback ends in "/studio#edit=abc".
    if (linkTokenToEdit.isNotEmpty())
        fallback << "#edit=" << escapeUrlParameter (linkTokenToEdit);

    runThenFinish (
        [accountToken, linkTokenToEdit, fallback] (JobState& jobState) {
            auto [address, httpStatus] = jobState.requests.studioLink (accountToken);

            // No page opens on a 401; the true result makes the finish function sign out instead.
            if (httpStatus == 401)
                return true;

            // An address that fails the site check is emptied, which selects the fallback below.
            if (! isAddressOnSite (address, ServiceHosts::publicSite()))
                address = {};

            if (address.isNotEmpty() && linkTokenToEdit.isNotEmpty())
                address << "&edit=" << escapeUrlParameter (linkTokenToEdit);

            // Opened from here, so that the studio still opens when the client is gone by now.
            ServiceHosts::openPage (address.isNotEmpty() ? address : fallback);
            return false;
        },
        [accountToken] (ListenLaterClient& client, bool unauthorised) {
            if (unauthorised)
                client.signOutIfTokenIs (accountToken);
        });
}

void ListenLaterClient::registerLive (const juce::String& code, const juce::String& studioName,
                                      std::function<void (int httpStatus)> onAnswer)
{
    const auto accountToken = token();

    // Without a token or a code nothing is sent and onAnswer is not called.
    if (accountToken.isEmpty() || code.isEmpty())
        return;

    runThenFinish (
        [accountToken, code, studioName] (JobState& jobState) {
            return jobState.requests.registerLive (accountToken, code, studioName);
        },
        [accountToken, onAnswer] (ListenLaterClient& client, int httpStatus) {
            // Signing out comes first, so that onAnswer already sees the updated account state.
            if (httpStatus == 401)
                client.signOutIfTokenIs (accountToken);

            if (onAnswer)
                onAnswer (httpStatus);
        });
}
}
