#include "ListenLaterClient.h"

#include "ServiceHosts.h"
#include "SharedSettings.h"
#include "SignInCallback.h"
#include "WebText.h"

#include "platform/Browser.h"
#include "platform/LoopbackListener.h"
#include "platform/RandomBytes.h"

#include <cmath>
#include <limits>
#include <mutex>
#include <vector>

namespace korvid
{
namespace
{
constexpr int firstCallbackPort = 49710;
constexpr int lastCallbackPort = 49725;
constexpr int requestWaitMs = 5000;
constexpr std::size_t requestMaxBytes = 4095;
constexpr int accountTimeoutMs = 15000;
constexpr int liveTimeoutMs = 8000;

struct WebAnswer
{
    int status = 0; // 0: no connection was made
    juce::var json; // void when the answer is not JSON
};

juce::String jsonText (const juce::var& json, const char* property)
{
    const auto value = json.getProperty (property, {});
    return value.isString() ? value.toString() : juce::String();
}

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

juce::String randomStateValue()
{
    std::uint8_t bytes[16];
    randomBytes (bytes, sizeof (bytes));
    return juce::String::toHexString (bytes, (int) sizeof (bytes), 0);
}

bool openWebPage (const juce::String& address)
{
    return openInBrowser (address.toStdString(), ServiceHosts::allHostNames());
}
}

//==============================================================================
/** What the jobs touch lives here, shared with them, so that it outlives the client: every wait a
    job makes can be ended from the message thread, and destroying the client returns promptly. */
struct ListenLaterClient::JobState
{
    std::atomic<bool> closing { false };
    std::mutex lock;
    std::vector<juce::WebInputStream*> requests;
    std::shared_ptr<LoopbackListener> signInListener;

    WebAnswer fetch (const juce::String& address, const juce::String& bearer, bool post, int timeoutMs)
    {
        auto url = juce::URL::createWithoutParsing (address);

        if (post)
            url = url.withPOSTData (" ");

        juce::WebInputStream stream (url, false);
        stream.withExtraHeaders ("Authorization: Bearer " + bearer).withConnectionTimeout (timeoutMs);

        {
            const std::lock_guard<std::mutex> sl (lock);

            if (closing)
                return {};

            requests.push_back (&stream);
        }

        WebAnswer answer;

        if (stream.connect (nullptr))
        {
            answer.status = stream.getStatusCode();
            answer.json = juce::JSON::parse (stream.readEntireStreamAsString());
        }

        const std::lock_guard<std::mutex> sl (lock);
        requests.erase (std::find (requests.begin(), requests.end(), &stream));
        return answer;
    }

    /** POST "/api/studio-link": the one-time studio address ("" when there is none) and the status. */
    std::pair<juce::String, int> requestStudioLink (const juce::String& accountToken)
    {
        const auto answer = fetch (ServiceHosts::apiBase() + "/api/studio-link", accountToken, true, accountTimeoutMs);
        return { jsonText (answer.json, "url"), answer.status };
    }

    void closeSignInListener()
    {
        const std::lock_guard<std::mutex> sl (lock);

        if (signInListener != nullptr)
            signInListener->close();
    }

    void closeEverything()
    {
        closing = true;
        const std::lock_guard<std::mutex> sl (lock);

        for (auto* request : requests)
            request->cancel();

        if (signInListener != nullptr)
            signInListener->close();
    }
};

namespace
{
/** Waits for the browser on the listener: answers requests that lack the one-time value with the
    failure page and goes on waiting for the real one; returns its token ("" on time-out, close, or
    a real request without a token). */
juce::String awaitBrowserCallback (ListenLaterClient::JobState& jobs, LoopbackListener& listener,
                                   const juce::String& stateValue, int waitMs)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + waitMs;

    for (;;)
    {
        const int remaining = (int) (deadline - juce::Time::getMillisecondCounterHiRes());

        if (remaining <= 0)
            return {};

        auto connection = listener.accept (remaining);

        if (connection == nullptr)
            return {};

        const juce::String request (connection->readOnce (requestMaxBytes, requestWaitMs));

        if (! callbackCarriesState (request, stateValue))
        {
            connection->writeAll (callbackReply (false, {}));
            continue;
        }

        const auto token = tokenFromCallbackRequest (request);
        auto target = ServiceHosts::publicSite() + "/studio";

        if (token.isNotEmpty())
        {
            const auto studioLink = jobs.requestStudioLink (token).first;

            if (isAddressOnSite (studioLink, ServiceHosts::publicSite()))
                target = studioLink;
        }

        connection->writeAll (callbackReply (token.isNotEmpty(), target));
        juce::Thread::sleep (60);
        return token;
    }
}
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
    jobs->closeSignInListener();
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

    pool.addJob ([jobState = jobs, accountToken, weak = juce::WeakReference<ListenLaterClient> (this)] {
        const auto answer = jobState->fetch (ServiceHosts::apiBase() + "/api/ping", accountToken, false, accountTimeoutMs);

        juce::MessageManager::callAsync ([weak, accountToken, answer] {
            if (auto* client = weak.get())
                client->finishAccountCheck (accountToken, answer.status, answer.json);
        });
    });
}

void ListenLaterClient::finishAccountCheck (const juce::String& sentToken, int httpStatus, const juce::var& answer)
{
    if (httpStatus == 401)
    {
        signOutIfTokenIs (sentToken);
        return;
    }

    if (httpStatus != 200)
        return;

    email = jsonText (answer, "email");
    name = jsonText (answer, "name");
    avatar = jsonText (answer, "avatar");

    if (const auto limit = jsonByteLimit (answer); limit > 0)
        maxFileBytes = limit;
}

//==============================================================================
void ListenLaterClient::startBrowserSignIn()
{
    int expected = (int) State::idle;

    if (! state.compare_exchange_strong (expected, (int) State::signingIn))
        return;

    status = link = {};
    auto listener = std::make_shared<LoopbackListener>();

    {
        const std::lock_guard<std::mutex> sl (jobs->lock);
        jobs->signInListener = listener;
    }

    const auto stateValue = randomStateValue();

    pool.addJob ([jobState = jobs, listener, stateValue, waitMs = browserWaitMs,
                  weak = juce::WeakReference<ListenLaterClient> (this)] {
        int port = 0;

        for (int p = firstCallbackPort; p <= lastCallbackPort && port == 0; ++p)
            if (listener->listen (p))
                port = p;

        juce::String receivedToken;

        if (port != 0)
        {
            const auto callback = "http://127.0.0.1:" + juce::String (port) + "/cb?state=" + stateValue;
            const auto page = ServiceHosts::makerSite() + "/apps/korvid/auth?cb=" + escapeUrlParameter (callback);

            // A browser that cannot be started will never come back: no point waiting for it.
            if (openWebPage (page))
                receivedToken = awaitBrowserCallback (*jobState, *listener, stateValue, waitMs);
        }

        {
            const std::lock_guard<std::mutex> sl (jobState->lock);

            if (jobState->signInListener == listener)
                jobState->signInListener.reset();
        }

        listener->close();

        juce::MessageManager::callAsync ([weak, receivedToken] {
            if (auto* client = weak.get())
                client->finishBrowserSignIn (receivedToken);
        });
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

    pool.addJob ([jobState = jobs, code, weak = juce::WeakReference<ListenLaterClient> (this)] {
        // A code that could break a header line is never sent.
        const bool accepted = isPlainToken (code)
                              && jobState->fetch (ServiceHosts::apiBase() + "/api/ping", code, false, accountTimeoutMs).status == 200;

        juce::MessageManager::callAsync ([weak, code, accepted] {
            if (auto* client = weak.get())
                client->finishCodeSignIn (code, accepted);
        });
    });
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

    pool.addJob ([jobState = jobs, accountToken, linkToken, fallback, weak = juce::WeakReference<ListenLaterClient> (this)] {
        auto [address, httpStatus] = jobState->requestStudioLink (accountToken);

        if (! isAddressOnSite (address, ServiceHosts::publicSite()))
            address = {};

        if (address.isNotEmpty() && linkToken.isNotEmpty())
            address << "&edit=" << escapeUrlParameter (linkToken);

        const auto target = address.isNotEmpty() ? address : fallback;

        juce::MessageManager::callAsync ([weak, accountToken, target, unauthorised = httpStatus == 401] {
            if (unauthorised)
            {
                if (auto* client = weak.get())
                    client->signOutIfTokenIs (accountToken);

                return;
            }

            openWebPage (target);
        });
    });
}

void ListenLaterClient::registerLive (const juce::String& code, const juce::String& studioName,
                                      std::function<void (int httpStatus)> onAnswer)
{
    const auto accountToken = token();

    if (accountToken.isEmpty() || code.isEmpty())
        return;

    auto address = ServiceHosts::apiBase() + "/api/live/register?code=" + escapeUrlParameter (code);

    if (studioName.isNotEmpty())
        address << "&name=" << escapeUrlParameter (studioName);

    pool.addJob ([jobState = jobs, accountToken, address, onAnswer, weak = juce::WeakReference<ListenLaterClient> (this)] {
        const int httpStatus = jobState->fetch (address, accountToken, true, liveTimeoutMs).status;

        if (httpStatus != 401 && ! onAnswer)
            return;

        juce::MessageManager::callAsync ([weak, accountToken, httpStatus, onAnswer] {
            auto* client = weak.get();

            if (client == nullptr)
                return;

            if (httpStatus == 401)
                client->signOutIfTokenIs (accountToken);

            if (onAnswer)
                onAnswer (httpStatus);
        });
    });
}
}
