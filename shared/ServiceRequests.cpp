/*
 * Sends the service's short requests, each blocking its calling thread, and gives back the status,
 * the JSON or a text from it. The public requests build an address, escaping the values they put
 * in it, and pass it to fetch, which lists its stream in requests while it runs. cancelAll ends
 * the listed streams and sets cancelled, which fetch checks before listing another; one lock
 * guards both.
 */
#include "ServiceRequests.h"

#include "ServiceHosts.h"
#include "WebText.h"

#include <algorithm>

namespace korvid
{
namespace
{
constexpr int accountTimeoutMs = 15000;
constexpr int liveTimeoutMs = 8000;
constexpr int metaTimeoutMs = 10000;
constexpr std::size_t maxMetaBytes = 64 * 1024;
}

juce::String ServiceAnswer::text (const char* property) const
{
    const auto value = json.getProperty (property, {});
    // A number or an object counts as missing rather than being turned into text.
    return value.isString() ? value.toString() : juce::String();
}

ServiceAnswer ServiceRequests::accountCheck (const juce::String& token)
{
    return fetch (ServiceHosts::apiBase() + "/api/ping", token, Method::get, accountTimeoutMs);
}

std::pair<juce::String, int> ServiceRequests::studioLink (const juce::String& token)
{
    const auto answer = fetch (ServiceHosts::apiBase() + "/api/studio-link", token, Method::post, accountTimeoutMs);
    return { answer.text ("url"), answer.status };
}

int ServiceRequests::registerLive (const juce::String& token, const juce::String& code, const juce::String& studioName)
{
    auto address = ServiceHosts::apiBase() + "/api/live/register?code=" + escapeUrlParameter (code);

    if (studioName.isNotEmpty())
        address << "&name=" << escapeUrlParameter (studioName);

    return fetch (address, token, Method::post, liveTimeoutMs).status;
}

ServiceAnswer ServiceRequests::links (const juce::String& studioToken)
{
    return fetch (ServiceHosts::apiBase() + "/api/links", studioToken, Method::get, accountTimeoutMs);
}

int ServiceRequests::editLink (const juce::String& studioToken, const juce::String& linkToken,
                               const juce::String& jsonBody)
{
    // The token is one path segment, whatever it holds.
    const auto address = ServiceHosts::apiBase() + "/api/links/" + escapeUrlParameter (linkToken);
    return fetch (address, studioToken, Method::patch, accountTimeoutMs, jsonBody).status;
}

ServiceAnswer ServiceRequests::liveMeta (const juce::String& code)
{
    const auto address = ServiceHosts::apiBase() + "/live/" + escapeUrlParameter (code) + "/meta";
    // Sent without a token, and the only request here with a limit on its body.
    return fetch (address, {}, Method::get, metaTimeoutMs, {}, maxMetaBytes);
}

void ServiceRequests::cancelAll()
{
    const std::lock_guard<std::mutex> sl (lock);
    cancelled = true;

    for (auto* request : requests)
        request->cancel();
}

ServiceAnswer ServiceRequests::fetch (const juce::String& address, const juce::String& bearer, Method method,
                                      int timeoutMs, const juce::String& jsonBody, std::size_t maxBodyBytes)
{
    // The address is already escaped, so its query must not be taken apart and rebuilt.
    auto url = juce::URL::createWithoutParsing (address);
    juce::StringArray headers;

    if (bearer.isNotEmpty())
        headers.add ("Authorization: Bearer " + bearer);

    // JUCE sends a POST only when there is body data, so a single space stands in for an empty
    // body.
    if (method == Method::post)
        url = url.withPOSTData (" ");

    if (method == Method::patch)
    {
        url = url.withPOSTData (jsonBody);
        headers.add ("Content-Type: application/json");
    }

    juce::WebInputStream stream (url, false);
    stream.withConnectionTimeout (timeoutMs);

    if (! headers.isEmpty())
        stream.withExtraHeaders (headers.joinIntoString ("\r\n"));

    // The body alone would make this a POST.
    if (method == Method::patch)
        stream.withCustomRequestCommand ("PATCH");

    {
        // Checking and listing under one lock leaves no gap: cancelAll either finds this stream in
        // the list or has set the flag seen here.
        const std::lock_guard<std::mutex> sl (lock);

        if (cancelled)
            return {};

        requests.push_back (&stream);
    }

    ServiceAnswer answer;

    if (stream.connect (nullptr))
    {
        juce::MemoryBlock body;
        // One byte past the limit tells a body that is too long from one that just fits.
        stream.readIntoMemoryBlock (body, maxBodyBytes > 0 ? (ssize_t) maxBodyBytes + 1 : -1);

        // With a limit of 65536, up to 65537 bytes are read: a body of 65536 passes, while one of
        // 65537 leaves the answer as default-constructed, without its status. A limit of 0 reads
        // to the end.
        if (maxBodyBytes == 0 || body.getSize() <= maxBodyBytes)
        {
            answer.status = stream.getStatusCode();
            answer.json = juce::JSON::parse (juce::String::createStringFromData (body.getData(), (int) body.getSize()));
        }
    }

    const std::lock_guard<std::mutex> sl (lock);
    // The stream must leave the list before it is destroyed, or cancelAll would call a dead
    // object; an early return added above would break that.
    requests.erase (std::find (requests.begin(), requests.end(), &stream));
    return answer;
}
}
