/*
 * Reads the browser's sign-in callback out of a raw HTTP request and builds the page sent back.
 * Both readers cut the target out of the request line and collect the query values of one name;
 * the token is then decoded and checked, while the state is compared exactly as it was written.
 * The functions keep nothing between calls, so the caller combines their results and decides which
 * page to send.
 */
#include "SignInCallback.h"

#include "WebText.h"

#include <optional>

namespace korvid
{
namespace
{
juce::String requestTarget (const juce::String& request)
{
    const auto line = request.upToFirstOccurrenceOf ("\r\n", false, false);
    auto rest = line.fromFirstOccurrenceOf (" ", false, false);

    // Cuts off the HTTP version: "GET /cb?token=a HTTP/1.1" gives "/cb?token=a HTTP/1.1" above and
    // "/cb?token=a" here. A line without a version has no blank left and stays whole.
    if (rest.containsChar (' '))
        rest = rest.upToLastOccurrenceOf (" ", false, false);

    return rest.trim();
}

/** "+" as a blank and "%XX" escapes decoded as UTF-8; nothing when an escape is broken. */
std::optional<juce::String> decodeQueryValue (const juce::String& value)
{
    // Bytes are gathered first and read as UTF-8 at the end, because one character may span
    // several escapes, as "%C3%A9" does.
    juce::MemoryOutputStream bytes;
    const auto utf8 = value.toStdString();

    for (std::size_t i = 0; i < utf8.size(); ++i)
    {
        const char c = utf8[i];

        if (c == '+')
            bytes.writeByte (' ');
        else if (c != '%')
            bytes.writeByte (c);
        else
        {
            // Both digits must lie inside the text, so "%4" at the end counts as broken. "%41"
            // gives 4 and 1, hence byte 65, "A".
            const int high = i + 2 < utf8.size() ? juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) utf8[i + 1]) : -1;
            const int low = i + 2 < utf8.size() ? juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) utf8[i + 2]) : -1;

            if (high < 0 || low < 0)
                return std::nullopt;

            bytes.writeByte ((char) (high * 16 + low));
            i += 2;
        }
    }

    return bytes.toUTF8();
}

/** The values, as written, of the query's parameters called exactly name, in their order. */
juce::StringArray queryValues (const juce::String& target, const juce::String& name)
{
    juce::StringArray values;

    for (const auto& pair : juce::StringArray::fromTokens (target.fromFirstOccurrenceOf ("?", false, false), "&", {}))
        if (pair.upToFirstOccurrenceOf ("=", false, false) == name)
            values.add (pair.fromFirstOccurrenceOf ("=", false, false));

    return values;
}
}

juce::String tokenFromCallbackRequest (const juce::String& request)
{
    const auto values = queryValues (requestTarget (request), "token");

    if (values.isEmpty())
        return {};

    // Only the first token counts: when it is broken or not plain, a later one is not tried.
    const auto token = decodeQueryValue (values[0]);
    return token && isPlainToken (*token) ? *token : juce::String();
}

bool callbackCarriesState (const juce::String& request, const juce::String& expected)
{
    // Without the check for an empty expected value, a bare "state=" would match it. Values are
    // not decoded here, so expected must be text that a query carries unescaped.
    return expected.isNotEmpty() && queryValues (requestTarget (request), "state").contains (expected);
}

std::string callbackReply (bool signedIn, const juce::String& studioTarget)
{
    juce::String body =
        "<!doctype html><meta charset=utf-8><title>orvo</title><meta name='color-scheme' content='dark'>"
        "<body style='margin:0;font-family:-apple-system,system-ui,sans-serif;background:#0e0e12;color:#f2f2f5;"
        "text-align:center'><div style='padding-top:90px'><div style='color:#4d6bff;font-weight:700;"
        "letter-spacing:.2em;font-size:13px'>orvo</div>";

    // The script takes the address from the link, so it is written once and needs only HTML
    // escaping. The link remains for a browser that runs no scripts.
    if (signedIn)
        body << "<h2 style='margin:14px 0 6px'>You're signed in</h2><p style='color:#9a9aa2'>Taking you to your studio"
             << juce::String (juce::CharPointer_UTF8 ("\xe2\x80\xa6")) << " <a id='go' href='" << escapeHtml (studioTarget)
             << "' style='color:#4d6bff'>open it now</a></p></div>"
                "<script>location.replace(document.getElementById('go').href);</script>";
    else
        body << "<h2 style='margin:14px 0 6px'>Sign-in didn't complete</h2><p style='color:#9a9aa2'>Close this tab "
                "and try again from your DAW.</p></div>";

    // Content-Length counts bytes, not characters: the ellipsis is one character but three bytes.
    const auto utf8 = body.toStdString();
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string (utf8.size())
           + "\r\nConnection: close\r\n\r\n" + utf8;
}
}
