#pragma once
// The account client's calls to the web service. Each waits on the thread that makes it; every one
// under way can be cancelled from another thread, and after that none starts, so that closing
// returns promptly.

#include <juce_core/juce_core.h>

#include <mutex>
#include <utility>
#include <vector>

namespace korvid
{
/** What the service answered. */
struct ServiceAnswer
{
    int status = 0; // 0: no connection was made
    juce::var json; // void when the answer is not JSON

    /** A text property of the answer; "" when it is missing or not text. */
    juce::String text (const char* property) const;
};

class ServiceRequests
{
public:
    /** GET "/api/ping" with the token: whether it is good, and the account's details. */
    ServiceAnswer accountCheck (const juce::String& token);

    /** POST "/api/studio-link": the one-time studio address ("" when there is none) and the status. */
    std::pair<juce::String, int> studioLink (const juce::String& token);

    /** POST "/api/live/register" with the code and, when not empty, the studio name: the status. */
    int registerLive (const juce::String& token, const juce::String& code, const juce::String& studioName);

    /** GET "/api/links" with a studio token: the account's links. */
    ServiceAnswer links (const juce::String& studioToken);
    /** GET "/live/CODE/meta" without authorisation: the sender's name and title of a live code. An
        answer longer than 64 KiB counts as none (status 0). */
    ServiceAnswer liveMeta (const juce::String& code);

    /** PATCH "/api/links/" + the link's token (one escaped path segment) with a studio token and a
        JSON body: the status. */
    int editLink (const juce::String& studioToken, const juce::String& linkToken, const juce::String& jsonBody);

    /** Any thread: ends every request under way at once; later ones answer status 0 at once. */
    void cancelAll();

private:
    enum class Method { get, post, patch };

    /** A GET sends nothing, a POST the body " " as a form, a PATCH jsonBody as JSON; bearer: "" for
        none; maxBodyBytes: 0 for no limit. */
    ServiceAnswer fetch (const juce::String& address, const juce::String& bearer, Method method, int timeoutMs,
                         const juce::String& jsonBody = {}, std::size_t maxBodyBytes = 0);

    std::mutex lock;
    bool cancelled = false;
    std::vector<juce::WebInputStream*> requests;
};
}
