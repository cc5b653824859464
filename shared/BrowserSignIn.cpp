/*
 * Signs in through the user's browser. It listens on a loopback port, opens the sign-in page with
 * a callback address holding a random value, and waits for a request that brings the value back
 * with a token. The browser is then sent on to the studio, and the listener is closed whatever the
 * outcome.
 */
#include "BrowserSignIn.h"

#include "ServiceHosts.h"
#include "ServiceRequests.h"
#include "SignInCallback.h"
#include "WebText.h"

#include "platform/RandomBytes.h"

namespace korvid
{
namespace
{
constexpr int firstCallbackPort = 49710;
constexpr int lastCallbackPort = 49725;
constexpr int requestWaitMs = 5000;
constexpr std::size_t requestMaxBytes = 4095;

juce::String randomStateValue()
{
    // 16 bytes become 32 hexadecimal digits.
    std::uint8_t bytes[16];
    randomBytes (bytes, sizeof (bytes));
    return juce::String::toHexString (bytes, (int) sizeof (bytes), 0);
}
}

juce::String BrowserSignIn::run (ServiceRequests& requests, int waitMs)
{
    int port = 0;

    // Stops at the first port that can be opened; 0 stays as the sign that none could.
    for (int p = firstCallbackPort; p <= lastCallbackPort && port == 0; ++p)
        if (listener.listen (p))
            port = p;

    juce::String token;

    if (port != 0)
    {
        const auto stateValue = randomStateValue();
        const auto callback = "http://127.0.0.1:" + juce::String (port) + "/cb?state=" + stateValue;
        const auto page = ServiceHosts::makerSite() + "/apps/korvid/auth?cb=" + escapeUrlParameter (callback);

        // A browser that cannot be started will never come back: no point waiting for it.
        if (ServiceHosts::openPage (page))
            token = awaitCallback (requests, stateValue, waitMs);
    }

    listener.close();
    return token;
}

/** Answers requests that lack the one-time value with the failure page and goes on waiting for the
    real one, which ends the wait. */
juce::String BrowserSignIn::awaitCallback (ServiceRequests& requests, const juce::String& stateValue, int waitMs)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + waitMs;

    for (;;)
    {
        // Worked out anew on each round, so stray requests cannot stretch the wait: one answered
        // after 30 of 120 seconds leaves 90.
        const int remaining = (int) (deadline - juce::Time::getMillisecondCounterHiRes());

        if (remaining <= 0)
            return {};

        auto connection = listener.accept (remaining);

        // Either the time ran out or close() ended the wait.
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
            const auto studioLink = requests.studioLink (token).first;

            // The browser is only forwarded to an address on the public site; otherwise it gets
            // the plain studio page.
            if (isAddressOnSite (studioLink, ServiceHosts::publicSite()))
                target = studioLink;
        }

        connection->writeAll (callbackReply (token.isNotEmpty(), target));
        // The connection closes on return, so this holds it open a little after the reply is
        // written.
        juce::Thread::sleep (60);
        return token;
    }
}
}
