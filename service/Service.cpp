/*
 * Answers the HTTP requests of the service. handle() picks a handler by path and then checks the
 * method; the handler either returns an Answer to send or takes over the Reply. Handlers that need
 * an account call authorise() first, then check their input, and touch the store last, so a
 * refused request changes nothing. Control requests under "/_test/" are split off before all other
 * routes and act on the same store, clock and relay as normal ones.
 */
#include "Service.h"

#include <algorithm>

namespace korvid::service
{
namespace
{
// HTTP requires a 405 answer to name the permitted methods in "Allow".
Answer notAllowed (std::string_view allowed)
{
    auto a = Answer::message (405, "that method is not allowed here.");
    a.headers.emplace_back ("Allow", std::string (allowed));
    return a;
}

bool startsWith (std::string_view text, std::string_view prefix)
{
    // substr() stops at the end of the text, so a text shorter than the prefix simply compares
    // unequal.
    return text.substr (0, prefix.size()) == prefix;
}

/** One escaped path segment between a prefix and a suffix ("/live/" code "/meta"), decoded;
    nothing when the path has another shape or a broken escape. */
std::optional<std::string> segment (std::string_view path, std::string_view prefix, std::string_view suffix)
{
    // The length test keeps prefix and suffix from sharing characters. "/live/meta" has 10
    // characters but the two parts need 11, so it is refused; without the test the length computed
    // below would wrap around.
    if (! startsWith (path, prefix) || path.size() < prefix.size() + suffix.size()
        || path.substr (path.size() - suffix.size()) != suffix)
        return std::nullopt;

    // For "/live/AB-12/meta", 16 characters less 6 and 5 leave the 5 of "AB-12".
    const auto inner = path.substr (prefix.size(), path.size() - prefix.size() - suffix.size());

    // Tested before decoding, so a plain slash is refused while an escaped one stays part of the
    // segment.
    if (inner.empty() || inner.find ('/') != std::string_view::npos)
        return std::nullopt;

    return percentDecode (inner, false);
}

/** Senders make codes of letters, digits and "-"; any short UTF-8 text without control characters
    is taken (the relay only ever sees the normalised ones). */
bool isLiveCode (const std::string& code)
{
    // The limit of 64 counts bytes, not characters. The cast matters where char is signed: the
    // bytes of a non-ASCII character would be negative there and pass for control characters.
    return ! code.empty() && code.size() <= 64 && isValidUtf8 (code)
           && std::none_of (code.begin(), code.end(), [] (char c) { return std::uint8_t (c) < 0x20 || c == 0x7f; });
}

// The pin itself is left out; the client learns only whether one is set.
Json linkJson (const Link& link, const std::string& url)
{
    return { { "createdAt", link.createdAt },
             { "title", link.title },
             { "url", url },
             { "message", link.message },
             { "expiresAt", link.expiresAt() },
             { "expiryDays", link.expiryDays },
             { "burn", link.burn },
             { "allowDownload", link.allowDownload },
             { "hasPin", ! link.pin.empty() },
             { "origin", link.origin } };
}
}

Service::Service (ServiceSettings s, Store& st, UploadFiles& f, ServiceClock& c, Relay& r, PasswordHasher& h)
    : settings (std::move (s)), store (st), uploadFiles (f), serviceClock (c), relay (r), hasher (h)
{
}

bool Service::controlsAllowed (const Request& request) const noexcept
{
    return settings.testControls && request.fromLoopback;
}

// An empty verdict is returned when controls are off. Control requests get one too, so a rule can
// never block the request that would clear the rules.
Verdict Service::verdictFor (const Request& request)
{
    if (! settings.testControls || startsWith (request.path, "/_test/"))
        return {};

    return testControls.verdictFor (request, serviceClock.nowMs());
}

void Service::handle (const Request& request, Reply reply)
{
    const auto& path = request.path;
    const auto& method = request.method;

    if (startsWith (path, "/_test/"))
    {
        // Controls need both the setting and a loopback caller. Anyone else gets the same 404 as
        // for an unknown path.
        if (controlsAllowed (request))
            control (request, std::move (reply));
        else
            reply (Answer::message (404, "there is nothing here."));

        return;
    }

    // Checks the method before calling the handler, so a wrong method costs no token lookup. It
    // holds references to locals and must be used before handle() returns.
    auto only = [&] (std::string_view allowed, auto&& answer)
    {
        reply (method == allowed ? answer() : notAllowed (allowed));
    };

    if (path == "/api/ping")
        return only ("GET", [&] { return ping (request); });

    if (path == "/api/studio-link")
        return only ("POST", [&] { return studioLink (request); });

    if (path == "/api/live/register")
        return only ("POST", [&] { return registerLive (request); });

    if (path == "/api/links")
        return only ("GET", [&] { return links (request); });

    if (path == "/api/upload")
        return reply (notAllowed ("POST"));

    if (startsWith (path, "/api/links/"))
    {
        const auto token = segment (path, "/api/links/", "");

        // An empty or badly escaped token, or one with a further slash, is a 404 whatever the
        // method.
        if (! token)
            return reply (Answer::message (404, "there is no such link."));

        return only ("PATCH", [&] { return editLink (request, *token); });
    }

    if (startsWith (path, "/live/"))
    {
        const auto code = segment (path, "/live/", "/meta");

        if (! code)
            return reply (Answer::message (404, "there is nothing here."));

        return only ("GET", [&] { return liveMeta (*code); });
    }

    // Catches the API paths left over. It has to stay below the API routes, since its prefix
    // matches them as well.
    if (startsWith (path, "/api/") || path == "/ws")
        return reply (Answer::message (404, "there is nothing here."));

    if (path == "/apps/korvid/auth")
        return signInPage (request, std::move (reply));

    if (path == "/account")
        return accountPage (request, std::move (reply));

    if (path == "/studio")
        return studioPage (request, std::move (reply));

    if (startsWith (path, "/s/"))
    {
        const auto code = segment (path, "/s/", "");
        // A malformed code does not end in a 404 here: the page function gets an empty string and
        // decides what to show.
        return only ("GET", [&] { return sharePage (code.value_or (std::string {})); });
    }

    if (startsWith (path, "/l/"))
    {
        const auto id = segment (path, "/l/", "");
        return only ("GET", [&] { return listenPage (id.value_or (std::string {})); });
    }

    if (path == "/")
        return only ("GET", [&] { return homePage(); });

    reply (Answer::message (404, "there is nothing here."));
}

// Returns the account, or nothing with refusal ready to send. Callers choose the kind of token
// they accept: account tokens for ping, studio links and live codes, studio tokens for the list
// and editing of links.
std::optional<Account> Service::authorise (const Request& request, TokenKind kind, Answer& refusal)
{
    constexpr std::string_view scheme = "Bearer ";
    const auto header = request.header ("Authorization");
    // Filled in before the checks, so every early return already has its answer. On success the
    // caller must ignore it.
    refusal = Answer::message (401, "sign in again.");
    refusal.headers.emplace_back ("WWW-Authenticate", "Bearer");

    // The scheme's name is case-insensitive; the blank after it is not optional.
    if (header.size() <= scheme.size()
        || ! equalsIgnoringCase (std::string_view (header).substr (0, scheme.size()), scheme))
        return std::nullopt;

    // The scheme includes its blank, so "bearer abc" leaves "abc". A header with nothing after the
    // blank was refused above.
    const auto token = std::string_view (header).substr (scheme.size());

    if (! isPrintableToken (token))
        return std::nullopt;

    return store.accountForToken (token, kind, serviceClock.nowMs());
}

//==============================================================================
Answer Service::ping (const Request& request)
{
    Answer refusal;
    const auto account = authorise (request, TokenKind::account, refusal);

    if (! account)
        return refusal;

    return Answer::json (200, { { "email", account->email },
                                { "name", account->name },
                                { "avatar", account->avatar },
                                { "caps", { { "maxFileBytes", account->maxFileBytes } } } });
}

// Trades an account token for a studio token with a limited lifetime, wrapped in an address to
// open in a browser.
Answer Service::studioLink (const Request& request)
{
    Answer refusal;
    const auto account = authorise (request, TokenKind::account, refusal);

    if (! account)
        return refusal;

    const auto now = serviceClock.nowMs();
    const auto token = store.issueToken (account->id, TokenKind::studio, now, now + studioTokenLifetimeMs);

    if (token.empty())
        return Answer::message (503, "the studio is not available right now.");

    // The token follows the "#" because browsers do not send that part to a server, which keeps it
    // out of request lines and their logs.
    return Answer::json (200, { { "url", publicAddress ("/studio#t=" + percentEncode (token)) } });
}

// The address stored here is later compared as text with the host part of the sender's UDP
// address, so request.peerAddress must be written in the form hostPartOf() gives. Otherwise the
// relay ignores the sender's "HOST".
Answer Service::registerLive (const Request& request)
{
    Answer refusal;
    const auto account = authorise (request, TokenKind::account, refusal);

    if (! account)
        return refusal;

    const auto query = parseQuery (request.query);

    if (! query)
        return Answer::message (400, "the address is malformed.");

    // A missing code becomes empty and is refused below, while a missing name is accepted as
    // empty.
    const auto code = valueOf (*query, "code").value_or (std::string {});
    const auto name = valueOf (*query, "name").value_or (std::string {});

    if (! isLiveCode (code))
        return Answer::message (400, "that live code is not valid.");

    if (name.size() > 200 || ! isValidUtf8 (name))
        return Answer::message (400, "that studio name is not valid.");

    // The relay takes "HOST" for the code only from the address that registered it.
    if (store.registerLive (code, account->id, name, request.peerAddress, serviceClock.nowMs(), liveLifetimeMs)
        != Store::Registration::registered)
        return Answer::message (409, "that live code is in use.");

    return Answer::json (200, { { "code", code }, { "expiresInMs", liveLifetimeMs } });
}

Answer Service::links (const Request& request)
{
    Answer refusal;
    const auto account = authorise (request, TokenKind::studio, refusal);

    if (! account)
        return refusal;

    auto list = Json::array();

    for (const auto& link : store.linksOf (account->id))
        list.push_back (linkJson (link, publicAddress ("/l/" + link.publicId)));

    return Answer::json (200, { { "links", std::move (list) } });
}

// All checks come before the single call to the store, so a request with one bad member changes
// nothing, even if its other members are fine.
Answer Service::editLink (const Request& request, const std::string& token)
{
    Answer refusal;
    const auto account = authorise (request, TokenKind::studio, refusal);

    if (! account)
        return refusal;

    const auto body = parseJson (request.body);

    // This also turns away valid JSON of another shape, such as a list.
    if (! body.is_object())
        return Answer::message (400, "send the changes as a json object.");

    // Its fields are optional: one the body does not mention stays unset, which differs from one
    // set to empty text or false.
    LinkEdit edit;

    if (! readMember (body, "title", edit.title) || ! readMember (body, "message", edit.message)
        || ! readMember (body, "pin", edit.pin) || ! readMember (body, "burn", edit.burn)
        || ! readMember (body, "allowDownload", edit.allowDownload))
        return Answer::message (400, "a change has the wrong type.");

    if (edit.title.value_or ("").size() > 1000 || edit.message.value_or ("").size() > UploadForm::maxTextBytes)
        return Answer::message (400, "a change is too long.");

    if (edit.pin && ! isPin (*edit.pin))
        return Answer::message (400, "the pin is not up to 12 digits.");

    if (const auto it = body.find ("expiryDays"); it != body.end())
    {
        // Read as a double so that 7 and 7.0 both pass. 7.5 is refused because int (7.5) is 7, and
        // a value that is no number becomes 0 and fails the range. The range is tested before the
        // conversion, since a huge double does not fit an int.
        const auto days = it->is_number() ? it->get<double>() : 0.0;

        if (! (days >= 1 && days <= 365) || days != double (int (days)))
            return Answer::message (400, "expiryDays is not a number of days from 1 to 365.");

        edit.expiryDays = int (days);
    }

    // Burning wins over a lifetime: burn true with expiryDays 30 gives 1 day. expiryDays 30 alone
    // also sets burn to false, and burn false alone leaves the days unset.
    if (edit.burn && *edit.burn)
        edit.expiryDays = 1; // a burning link lives a day at most, as at upload
    else if (edit.expiryDays && ! edit.burn)
        edit.burn = false; // a lifetime in days replaces burning

    if (! store.editLink (account->id, token, edit))
        return Answer::message (404, "there is no such link.");

    return Answer::json (200, { { "ok", true } });
}

// Needs no token: whoever has the code may ask. The store gets the current time and the lifetime,
// as in the relay's own check.
Answer Service::liveMeta (const std::string& code)
{
    const auto live = store.liveCode (code, serviceClock.nowMs(), liveLifetimeMs);

    if (! live)
        return Answer::message (404, "that stream is not live.");

    // Registrations carry the studio's name only; nothing names what is playing.
    return Answer::json (200, { { "senderName", live->senderName }, { "title", "" } });
}

// The order matters: the form is checked before its file is kept, and the file is kept before the
// link that names it is added.
Answer Service::finishUpload (const Account& account, UploadForm& form)
{
    Link link;
    std::string why;

    if (! form.toLink (link, why))
        return Answer::message (400, why);

    link.accountId = account.id;
    link.createdAt = serviceClock.nowMs();
    link.storedName = form.commitFile();

    // An empty name means the file could not be kept, so no link is made for it.
    if (link.storedName.empty())
        return Answer::message (503, "the service cannot store files right now.");

    std::string token;

    if (! store.addLink (link, token))
    {
        // Without a link nothing would refer to the stored file, so it is removed again.
        uploadFiles.remove (link.storedName);
        return Answer::message (503, "the service cannot store files right now.");
    }

    return Answer::json (200, { { "url", publicAddress ("/l/" + link.publicId) }, { "token", token } });
}

//==============================================================================
void Service::control (const Request& request, Reply reply)
{
    const auto& path = request.path;
    const auto& method = request.method;
    // No body counts as an empty object, so controls that take no input can be called without one.
    // Text that is not JSON is refused just below.
    const auto body = request.body.empty() ? Json::object() : parseJson (request.body);

    if (body.is_discarded())
        return reply (Answer::message (400, "send the control as a json object."));

    if (path == "/_test/rules" && method == "POST")
    {
        std::string why;
        auto rule = ControlRule::fromJson (body, why);

        if (! rule)
            return reply (Answer::message (400, why));

        testControls.addRule (std::move (*rule));
        return reply (Answer::json (200, { { "rules", testControls.ruleCount() } }));
    }

    if (path == "/_test/rules" && method == "DELETE")
    {
        testControls.clearRules();
        return reply (Answer::json (200, { { "rules", 0 } }));
    }

    if (path == "/_test/log" && method == "GET")
        return reply (Answer::json (200, testControls.logJson()));

    if (path == "/_test/log" && method == "DELETE")
    {
        testControls.clearLog();
        return reply (Answer::json (200, { { "requests", Json::array() } }));
    }

    if (path == "/_test/clock" && method == "POST")
    {
        const auto it = body.find ("advanceMs");

        // Back as well as forward: a client's test may need something made in the past.
        if (it == body.end() || ! it->is_number_integer())
            return reply (Answer::message (400, "give \"advanceMs\" as a whole number of milliseconds."));

        serviceClock.advance (it->get<std::int64_t>());
        // Sweeps at once instead of at the next tick, so the reply already reflects the jump:
        // after an advance of 6000 ms, a listener last heard just before it is gone.
        relay.sweep();
        return reply (Answer::json (200, { { "nowMs", serviceClock.nowMs() } }));
    }

    if (path == "/_test/relay" && method == "GET")
        return reply (Answer::json (200, relay.describe()));

    if (path == "/_test/tokens/revoke" && method == "POST")
    {
        const auto it = body.find ("token");

        if (it == body.end() || ! it->is_string())
            return reply (Answer::message (400, "give the \"token\" to revoke."));

        const bool revoked = store.revokeToken (it->get<std::string>());
        return reply (revoked ? Answer::json (200, { { "revoked", true } }) : Answer::message (404, "no such token."));
    }

    if (path == "/_test/accounts" && method == "POST")
    {
        // An account and an account token without a browser; "maxFileBytes" changes its cap.
        std::string email, name;
        // Optional, to tell a missing cap from a cap of 0: the first leaves the account's cap
        // alone, the second sets it to 0.
        std::optional<std::int64_t> caps;

        if (! readMember (body, "email", email) || ! readMember (body, "name", name)
            || ! readMember (body, "maxFileBytes", caps) || ! isPrintableToken (email)
            || email.find ('@') == std::string::npos || caps.value_or (0) < 0)
            return reply (Answer::message (400, "give an \"email\" and, if any, a whole \"maxFileBytes\"."));

        // Without a name, the part of the email before the first "@" is used.
        if (name.empty())
            name = email.substr (0, email.find ('@'));

        // An existing account is reused, so repeating the request gives another token instead of
        // an error. The name given is then ignored.
        auto account = store.accountByEmail (email);

        if (! account)
            account =
                store.createAccount (email, name, std::nullopt, settings.defaultMaxFileBytes, serviceClock.nowMs());

        if (! account)
            return reply (Answer::message (503, "the account could not be made."));

        // Applied after the lookup or creation, so it works for old and new accounts alike.
        if (caps)
            store.setMaxFileBytes (account->id, *caps);

        // Issued without an end time, unlike the studio tokens of studioLink().
        const auto token = store.issueToken (account->id, TokenKind::account, serviceClock.nowMs(), std::nullopt);
        return reply (Answer::json (200, { { "email", account->email }, { "token", token } }));
    }

    // A known control path with the wrong method also ends here, as a 404 and not a 405.
    reply (Answer::message (404, "there is no such control."));
}
}
