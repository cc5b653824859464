/*
 * Checks the text handling behind the browser sign-in: taking the token and the one-time state out
 * of the callback request, building the page sent in reply, and the helpers for escaping and
 * comparing addresses. All of these are called directly with strings, with no socket or browser,
 * so the tests share no state and can run in any order. Most work through good and bad inputs side
 * by side. A request without a usable token gives an empty string instead of an error, so callers
 * have just that one case to test for.
 */
#include "shared/SignInCallback.h"
#include "shared/WebText.h"

#include <gtest/gtest.h>

using namespace korvid;

TEST (SignInCallback, TokenFromTheRequestLine)
{
    // A bad value is refused as a whole and not shortened: "ab%zz" gives "" and not "ab". The
    // checks apply to the unescaped text, which is why %0D%0A is refused although the request line
    // itself holds no line break.
    const struct { const char* request; const char* token; } cases[] = {
        { "GET /cb?state=s&token=abc123 HTTP/1.1\r\nHost: x\r\n\r\n", "abc123" },
        { "GET /cb?token=a%2Bb HTTP/1.1\r\n", "a+b" },               // an escaped "+" is a "+"
        { "GET /cb?token=a+b HTTP/1.1\r\n", "" },                    // a plain "+" is a blank: no token has one
        { "GET /cb?token=abc&next=1 HTTP/1.1\r\n", "abc" },          // cut at the next "&"
        { "POST /anything/else?x=1&token=t0k HTTP/1.1\r\n", "t0k" },  // method and path are not looked at
        { "GET /cb?token=abc", "abc" },                              // no CR LF, no version
        { "GET /cb?state=s HTTP/1.1\r\n", "" },                      // no "token="
        { "GET /cb?token= HTTP/1.1\r\n", "" },
        { "GET /cb?token=ab%zz HTTP/1.1\r\n", "" },                  // a broken escape
        { "GET /cb?token=ab%2 HTTP/1.1\r\n", "" },
        { "GET /cb?token=ab%0D%0AX-Evil:%201 HTTP/1.1\r\n", "" },     // would become header lines
        { "GET /cb?token=%C3%A9t%C3%A9 HTTP/1.1\r\n", "" },           // not ASCII
        { "", "" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (tokenFromCallbackRequest (c.request), juce::String (c.token)) << c.request;
}

TEST (SignInCallback, TheTokenIsTheQuerysOwnParameter)
{
    // The query has to be split at "&" and "=" before anything is unescaped. In
    // "state=a%26token%3Dx&token=real" that leaves two parameters, and the token is "real";
    // unescaping first would produce a false "token=x" ahead of it. Of two tokens the first
    // counts.
    const struct { const char* request; const char* token; } cases[] = {
        { "GET /cb?xtoken=abc HTTP/1.1\r\n", "" },      // another parameter's name ends in it
        { "GET /cb?state=token=abc HTTP/1.1\r\n", "" }, // inside another parameter's value
        { "GET /token=abc?state=s HTTP/1.1\r\n", "" },  // in the path
        { "GET /cb?Token=abc HTTP/1.1\r\n", "" },       // the name exactly
        { "GET /cb?token HTTP/1.1\r\n", "" },
        { "GET /cb?token=first&token=second HTTP/1.1\r\n", "first" },
        { "GET /cb?state=a%26token%3Dx&token=real HTTP/1.1\r\n", "real" }, // escapes split nothing
        { "GET /cb?token=a%26b HTTP/1.1\r\n", "a&b" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (tokenFromCallbackRequest (c.request), juce::String (c.token)) << c.request;
}

TEST (SignInCallback, OnlyTheRealPageKnowsTheOneTimeValue)
{
    EXPECT_TRUE (callbackCarriesState ("GET /cb?state=f00d&token=t HTTP/1.1\r\n", "f00d"));
    EXPECT_TRUE (callbackCarriesState ("GET /cb?token=t&state=f00d HTTP/1.1\r\n", "f00d"));
    EXPECT_FALSE (callbackCarriesState ("GET /cb?token=t HTTP/1.1\r\n", "f00d"));
    // The whole value is compared, so one that merely starts with the expected text does not pass.
    EXPECT_FALSE (callbackCarriesState ("GET /cb?state=f00dd&token=t HTTP/1.1\r\n", "f00d"));
    EXPECT_FALSE (callbackCarriesState ("GET /cb?xstate=f00d&token=t HTTP/1.1\r\n", "f00d"));
    // An empty expected value matches nothing, not even an empty state; otherwise a caller that
    // had not set one would accept such a request.
    EXPECT_FALSE (callbackCarriesState ("GET /cb?state=&token=t HTTP/1.1\r\n", ""));
}

TEST (SignInCallback, ReplyPagesByteForByte)
{
    // Both pages start with this same text, so a change to the shared head is made here once.
    const std::string head =
        "<!doctype html><meta charset=utf-8><title>orvo</title><meta name='color-scheme' content='dark'><body "
        "style='margin:0;font-family:-apple-system,system-ui,sans-serif;background:#0e0e12;color:#f2f2f5;text-align:"
        "center'><div style='padding-top:90px'><div style='color:#4d6bff;font-weight:700;letter-spacing:.2em;"
        "font-size:13px'>orvo</div>";
    // The target's "&" appears as "&amp;" because it sits in an attribute. The script takes the
    // address from the link's href, where the browser has already turned it back, so the target is
    // written into the page only once.
    const std::string success = head
                                + "<h2 style='margin:14px 0 6px'>You're signed in</h2><p style='color:#9a9aa2'>Taking "
                                  "you to your studio\xe2\x80\xa6 <a id='go' href='http://s/studio#t=a&amp;edit=b' "
                                  "style='color:#4d6bff'>open it now</a></p></div><script>location.replace("
                                  "document.getElementById('go').href);</script>";
    const std::string failure = head
                                + "<h2 style='margin:14px 0 6px'>Sign-in didn't complete</h2><p style='color:#9a9aa2'>"
                                  "Close this tab and try again from your DAW.</p></div>";

    auto response = [] (const std::string& body) {
        // Content-Length counts bytes, not characters. A count by characters would be two short
        // for the ellipsis, and the browser would cut off the end of the page.
        return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: "
               + std::to_string (body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    };

    // The expected bodies are UTF-8 bytes, so their size counts the ellipsis as three.
    EXPECT_EQ (callbackReply (true, "http://s/studio#t=a&edit=b"), response (success));
    EXPECT_EQ (callbackReply (false, {}), response (failure));
}

TEST (SignInCallback, StudioTargetCannotBreakOutOfThePage)
{
    // The href is enclosed in single quotes, so an unescaped one in the target would end the
    // attribute and let the rest become an event handler.
    const auto page = callbackReply (true, "http://s/studio' onmouseover='alert(1)");
    EXPECT_EQ (page.find ("' onmouseover"), std::string::npos);
    EXPECT_NE (page.find ("&#39; onmouseover"), std::string::npos);
}

TEST (WebText, EscapesUrlParametersByteForByte)
{
    EXPECT_EQ (escapeUrlParameter ("http://127.0.0.1:49710/cb"), "http%3A%2F%2F127.0.0.1%3A49710%2Fcb");
    // These characters stay as they are, parentheses included, while the next line shows that "!",
    // "*" and the single quote are escaped.
    EXPECT_EQ (escapeUrlParameter ("aZ09_-.~()"), "aZ09_-.~()");
    EXPECT_EQ (escapeUrlParameter ("a b+c/d!*'"), "a%20b%2Bc%2Fd%21%2A%27");
    // Escaping works on the UTF-8 bytes, so the one letter é becomes two escapes, %C3%A9.
    EXPECT_EQ (escapeUrlParameter (juce::String (juce::CharPointer_UTF8 ("caf\xc3\xa9"))), "caf%C3%A9");
}

TEST (WebText, AddressIsOnSiteOnlyWhenItsAuthorityMatches)
{
    EXPECT_TRUE (isAddressOnSite ("http://127.0.0.1:8742/studio#t=x", "http://127.0.0.1:8742"));
    // Upper and lower case do not matter in the scheme and host, nor does a slash at the end of
    // the site.
    EXPECT_TRUE (isAddressOnSite ("HTTPS://Site.Example/studio", "https://site.example/"));
    // A plain "starts with" test would accept this one and the next: 87420 begins with 8742, and
    // site.example.evil begins with site.example. The authority has to end where the site's does.
    EXPECT_FALSE (isAddressOnSite ("http://127.0.0.1:87420/studio", "http://127.0.0.1:8742"));
    EXPECT_FALSE (isAddressOnSite ("https://site.example.evil/studio", "https://site.example"));
    EXPECT_FALSE (isAddressOnSite ("javascript:alert(1)", "https://site.example"));
    EXPECT_FALSE (isAddressOnSite ("", "https://site.example"));
}
