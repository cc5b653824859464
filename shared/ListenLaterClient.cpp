#include "ListenLaterClient.h"

#include "BrowserSignIn.h"
#include "ServiceHosts.h"
#include "ServiceRequests.h"
#include "SharedSettings.h"
#include "WebText.h"

#include <cmath>
#include <limits>
#include <mutex>

namespace korvid
{
namespace
{
/** caps.maxFileBytes as a whole number of bytes; 0 for anything that is not a positive number. */
juce::int64 jsonByteLimit (const juce::var& json)
{
    const auto value = json.getProperty ("caps", {}).getProperty ("maxFileBytes", {});

    if (! (value.isInt() || value.isInt64() || value.isDouble()))
        return 0;

    const double bytes = value;

    if (! std::isfinite (bytes) || bytes <= 0.0)
        return 0;

    constexpr double highest = 9.2e18; // below 2^63, so the conversion is defined
    return bytes >= highest ? std::numeric_limits<juce::int64>::max() : (juce::int64) bytes;
}
}

//==============================================================================
/** What the jobs touch lives here, shared with them, so that it outlives the client: every wait a
    job makes can be ended from the message thread, and destroying the client returns promptly. */
struct ListenLaterClient::JobState
{
    ServiceRequests requests;
    std::mutex lock;
    std::shared_ptr<BrowserSignIn> browserSignIn; // the one under way

    void closeBrowserSignIn()
    {
        const std::lock_guard<std::mutex> sl (lock);

        if (browserSignIn != nullptr)
            browserSignIn->close();
    }

    void closeEverything()
    {
        requests.cancelAll();
        closeBrowserSignIn();
    }
};

template <typename Work, typename Finish>
void ListenLaterClient::runThenFinish (Work work, Finish finish)
{
    pool.addJob ([jobState = jobs, work = std::move (work), finish = std::move (finish),
                  weak = juce::WeakReference<ListenLaterClient> (this)] {
        juce::MessageManager::callAsync ([weak, finish, result = work (*jobState)] {
            if (auto* client = weak.get())
                finish (*client, result);
        });
    });
}

//==============================================================================
ListenLaterClient::ListenLaterClient (juce::ApplicationProperties& settingsToUse)
    : settings (settingsToUse), jobs (std::make_shared<JobState>())
{
}

ListenLaterClient::~ListenLaterClient()
{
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
    jobs->closeBrowserSignIn();
}

void ListenLaterClient::signOut()
{
    if (auto* file = settings.getUserSettings())
        writeAccountToken (*file, {});

    link = status = email = name = avatar = {};
}

void ListenLaterClient::signOutIfTokenIs (const juce::String& sentToken)
{
    // A 401 answers the token that was sent: a newer sign-in must not be undone by it.
    if (auto* file = settings.getUserSettings())
    {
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

    if (answer.status != 200)
        return;

    email = answer.text ("email");
    name = answer.text ("name");
    avatar = answer.text ("avatar");

    if (const auto limit = jsonByteLimit (answer.json); limit > 0)
        maxFileBytes = limit;
}

//==============================================================================
void ListenLaterClient::startBrowserSignIn()
{
    int expected = (int) State::idle;

    if (! state.compare_exchange_strong (expected, (int) State::signingIn))
        return;

    status = link = {};
    auto signIn = std::make_shared<BrowserSignIn>();

    {
        const std::lock_guard<std::mutex> sl (jobs->lock);
        jobs->browserSignIn = signIn;
    }

    runThenFinish (
        [signIn, waitMs = browserWaitMs] (JobState& jobState) {
            const auto receivedToken = signIn->run (jobState.requests, waitMs);
            const std::lock_guard<std::mutex> sl (jobState.lock);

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
    state = (int) State::idle;
    auto* file = settings.getUserSettings();

    if (receivedToken.isNotEmpty() && file != nullptr && writeAccountToken (*file, receivedToken))
    {
        status = "Signed in.";
        refreshAccount();
        return;
    }

    status = "Sign-in didn't finish. Try again.";
}

void ListenLaterClient::signInWithCode (const juce::String& pastedCode)
{
    const auto code = pastedCode.trim();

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

void ListenLaterClient::openStudio (const juce::String& linkToken)
{
    const auto accountToken = token();

    if (accountToken.isEmpty())
        return;

    auto fallback = studioUrl();

    if (linkToken.isNotEmpty())
        fallback << "#edit=" << escapeUrlParameter (linkToken);

    runThenFinish (
        [accountToken, linkToken, fallback] (JobState& jobState) {
            auto [address, httpStatus] = jobState.requests.studioLink (accountToken);

            if (httpStatus == 401)
                return true;

            if (! isAddressOnSite (address, ServiceHosts::publicSite()))
                address = {};

            if (address.isNotEmpty() && linkToken.isNotEmpty())
                address << "&edit=" << escapeUrlParameter (linkToken);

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

    if (accountToken.isEmpty() || code.isEmpty())
        return;

    runThenFinish (
        [accountToken, code, studioName] (JobState& jobState) {
            return jobState.requests.registerLive (accountToken, code, studioName);
        },
        [accountToken, onAnswer] (ListenLaterClient& client, int httpStatus) {
            if (httpStatus == 401)
                client.signOutIfTokenIs (accountToken);

            if (onAnswer)
                onAnswer (httpStatus);
        });
}
}
