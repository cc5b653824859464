// The pages a browser opens: the maker's sign-in page that sends a deliverable's loopback
// listener its token, the account page with a code to paste, the studio, share and listen links.

#include "Service.h"
#include "SignInCallback.h"

#include <ctime>

namespace korvid::service
{
namespace
{
// Goes inline into each page, which the style-src rule in page permits. A separate stylesheet
// would be blocked by the same policy.
constexpr const char* style =
    "body{margin:0;font-family:-apple-system,system-ui,sans-serif;background:#0e0e12;color:#f2f2f5}"
    "main{max-width:420px;margin:0 auto;padding:60px 20px}"
    ".brand{color:#4d6bff;font-weight:700;letter-spacing:.2em;font-size:13px}"
    "label{display:block;margin:12px 0 4px;color:#9a9aa2;font-size:13px}"
    "input,select,textarea{width:100%;box-sizing:border-box;padding:8px;border-radius:6px;border:1px solid #2c2c36;"
    "background:#17171d;color:#f2f2f5}"
    "button{margin:16px 8px 0 0;padding:8px 14px;border:0;border-radius:6px;background:#4d6bff;color:#fff}"
    "button.quiet{background:#2c2c36}.error{color:#ff6b6b}.dim{color:#9a9aa2}"
    "code{display:block;word-break:break-all;padding:12px;background:#17171d;border-radius:6px;user-select:all}"
    "a{color:#4d6bff}li{margin:8px 0}";

/** A whole page; the content is markup that the caller has escaped. */
Answer page (unsigned status, const std::string& title, const std::string& content, bool formToLoopback = false)
{
    // The title is escaped here because callers pass it raw, and it can be a user's own text, as
    // in listenPage. Escaping it at the caller too would show the entities to the reader.
    auto answer = Answer::html (status, "<!doctype html><meta charset=utf-8><meta name=viewport "
                                        "content='width=device-width'><meta name='color-scheme' content='dark'>"
                                        "<title>"
                                            + htmlEscape (title) + "</title><style>" + style
                                            + "</style><main><div class=brand>orvo</div>" + content + "</main>");

    // Inline script and style only, no other origin; a sign-in form may post on to a loopback
    // callback (through its redirect), nothing else.
    answer.headers.emplace_back ("Content-Security-Policy",
                                 std::string ("default-src 'none'; script-src 'unsafe-inline'; style-src "
                                              "'unsafe-inline'; connect-src 'self'; img-src 'self'; base-uri 'none'; "
                                              "frame-ancestors 'none'; form-action 'self'")
                                     + (formToLoopback ? " http://127.0.0.1:*" : ""));
    // These apply to every page alike. no-referrer keeps the page's address out of requests to
    // other places, and no-store matters most for the account page, whose body contains a working
    // sign-in code.
    answer.headers.emplace_back ("Referrer-Policy", "no-referrer");
    answer.headers.emplace_back ("X-Content-Type-Options", "nosniff");
    answer.headers.emplace_back ("Cache-Control", "no-store");
    return answer;
}

// The hidden pairs carry a value such as "cb" or "edit" through the sign-in, since they come back
// with the posted form. Attributes stand in single quotes, and htmlEscape turns that quote into an
// entity, so a value cannot end its attribute early. Both buttons are named "action" and the
// browser sends just the one pressed, which is how signInWithForm tells signing in from creating
// an account.
std::string signInForm (const std::string& action, const TextPairs& hidden, const std::string& error)
{
    std::string html = "<form method=post action='" + htmlEscape (action) + "'>";

    for (const auto& [name, value] : hidden)
        html += "<input type=hidden name='" + htmlEscape (name) + "' value='" + htmlEscape (value) + "'>";

    if (! error.empty())
        html += "<p class=error>" + htmlEscape (error) + "</p>";

    html += "<label for=email>e-mail</label><input id=email name=email type=email required autocomplete=username>"
            "<label for=password>password</label><input id=password name=password type=password required "
            "minlength=8 autocomplete=current-password>"
            "<label for=name>your name (new accounts only)</label><input id=name name=name autocomplete=name>"
            "<button name=action value=signin>sign in</button>"
            "<button class=quiet name=action value=create>create account</button></form>";
    return html;
}

/** "2026-01-31" (UTC) of a time in milliseconds since 1970. */
std::string dateOf (std::int64_t ms)
{
    // The division drops the milliseconds: 86400000 becomes 86400 seconds, which is 1970-01-02.
    // gmtime_r fills the local struct, so no static buffer is shared between calls.
    const std::time_t seconds = std::time_t (ms / 1000);
    std::tm utc {};
    gmtime_r (&seconds, &utc);
    char text[16] {};
    std::strftime (text, sizeof (text), "%Y-%m-%d", &utc);
    return text;
}

// Used for a callback that is missing, unreadable or not allowed. The page does not repeat the
// rejected address.
Answer badCallback()
{
    return page (400, "orvo sign-in",
                 "<h2>this sign-in link is not valid</h2><p class=dim>start the sign-in again from your DAW.</p>");
}

// Runs in the studio page and takes its input from the address fragment, which browsers do not
// send to the server. Without "t" it shows the sign-in form and puts "edit" into the hidden field,
// so that the link to edit survives the sign-in. With "t" it lists the links, and with "edit" too
// it opens the edit form. Titles are set through textContent, so markup in them stays text. A pin
// is sent only when one was typed. The expiry choice becomes either burn or a number of days, so
// "7" gives expiryDays 7.
constexpr const char* studioScript = R"js(
(function () {
  var h = new URLSearchParams(location.hash.slice(1));
  var t = h.get('t'), edit = h.get('edit');
  var $ = function (id) { return document.getElementById(id); };
  if (!t) {
    $('signin').hidden = false;
    if (edit) $('editField').value = edit;
    return;
  }
  // The token has done its job once read: keep it out of the address bar and the history.
  history.replaceState(null, '', location.pathname + (edit ? '#edit=' + encodeURIComponent(edit) : ''));
  var auth = 'Bearer ' + t;
  $('studio').hidden = false;
  fetch('/api/links', { headers: { Authorization: auth } }).then(function (r) {
    if (r.status === 401) throw 'your studio sign-in ran out. sign in again.';
    if (!r.ok) throw 'your links could not be loaded.';
    return r.json();
  }).then(function (j) {
    var list = $('links');
    (j.links || []).forEach(function (l) {
      var li = document.createElement('li'), a = document.createElement('a'), s = document.createElement('span');
      a.href = l.url; a.textContent = l.title;
      s.className = 'dim';
      s.textContent = ' ' + new Date(l.createdAt).toLocaleString() +
        (l.burn ? ', plays once' : ', until ' + new Date(l.expiresAt).toLocaleDateString());
      li.appendChild(a); li.appendChild(s); list.appendChild(li);
    });
    $('state').textContent = list.children.length ? '' : 'no links yet.';
  }).catch(function (e) { $('state').textContent = String(e); });
  if (!edit) return;
  var f = $('edit');
  f.hidden = false;
  f.onsubmit = function (ev) {
    ev.preventDefault();
    var e = f.elements, body = { title: e.namedItem('title').value, message: e.namedItem('message').value };
    if (e.namedItem('pin').value) body.pin = e.namedItem('pin').value;
    if (e.namedItem('expiry').value === 'burn') body.burn = true;
    else body.expiryDays = parseInt(e.namedItem('expiry').value, 10);
    body.allowDownload = e.namedItem('download').checked;
    fetch('/api/links/' + encodeURIComponent(edit), {
      method: 'PATCH', headers: { Authorization: auth, 'Content-Type': 'application/json' },
      body: JSON.stringify(body)
    }).then(function (r) { $('editState').textContent = r.ok ? 'saved.' : 'the changes did not save.'; });
  };
})();
)js";
}

// The shared core of the three sign-in forms. The caller supplies what differs: success turns the
// account into an answer, and refusal turns a status and a reason into one. Each path ends in a
// single reply, either at once for input that fails a check or from the hasher's callback. The
// callbacks capture by value, so they do not depend on this call's locals still being there.
void Service::signInWithForm (const TextPairs& form, Reply reply, Success success, Refusal refusal)
{
    // A missing field reads as empty and then fails the checks below like a blank one. A missing
    // action counts as signing in.
    const auto email = valueOf (form, "email").value_or (std::string {});
    auto password = valueOf (form, "password").value_or (std::string {});
    const auto action = valueOf (form, "action").value_or ("signin");
    auto name = valueOf (form, "name").value_or (std::string {});

    // Three bytes is the shortest form with something on both sides, "a@b". The token check also
    // rules out blanks and anything beyond ASCII.
    if (email.size() < 3 || email.size() > 254 || email.find ('@') == std::string::npos || ! isPrintableToken (email))
        return reply (refusal (400, "enter your e-mail address."));

    // Lengths are in bytes and are checked before the hasher is called, so an oversized password
    // costs no hashing.
    if (password.size() < 8 || password.size() > 1024)
        return reply (refusal (400, "the password needs at least 8 characters."));

    if (action == "create")
    {
        if (name.size() > 100 || ! isValidUtf8 (name))
            return reply (refusal (400, "that name is too long."));

        // The check above made sure of an "@", so "ada@host" gives the name "ada".
        if (name.empty())
            name = email.substr (0, email.find ('@'));

        // Refuses a known address before any hashing is done. It cannot replace the check of
        // createAccount's result below, since another request may take the same address in the
        // meantime.
        if (store.accountByEmail (email))
            return reply (refusal (409, "there is an account with that e-mail. sign in instead."));

        hasher.hash (std::move (password),
                     [this, email, name, reply, success, refusal] (std::optional<std::string> hash)
                     {
                         const auto account =
                             hash ? store.createAccount (email, name, *hash, settings.defaultMaxFileBytes,
                                                         serviceClock.nowMs())
                                  : std::nullopt;
                         reply (account ? success (*account)
                                        : refusal (409, "there is an account with that e-mail. sign in instead."));
                     });
        return;
    }

    const auto account = store.accountByEmail (email);
    // For an unknown address there is no stored hash, but the call to verify is made all the same,
    // so the reply is worded exactly as for a wrong password and does not tell which of the two
    // was wrong. The callback reads the account only on a match, so it depends on verify reporting
    // none when there is no hash.
    auto stored = account ? store.passwordHash (account->id) : std::nullopt;

    hasher.verify (std::move (stored), std::move (password),
                   [account, reply, success, refusal] (bool match)
                   { reply (match ? success (*account) : refusal (401, "that e-mail and password don't match.")); });
}

// GET shows the form with the callback in a hidden field, and POST signs in and redirects to that
// callback with a token attached. The callback is checked in both, because the posted value comes
// from the browser and need not be the one the form was made with.
void Service::signInPage (const Request& request, Reply reply)
{
    // A pointer to a literal, which lives as long as the program, so the refusal callback can hold
    // a copy after this function has returned.
    const auto intro = "<h2>sign in to orvo</h2><p class=dim>your DAW waits for this sign-in.</p>";

    if (request.method == "GET")
    {
        const auto query = parseQuery (request.query);
        // A query with a broken escape is treated like one without a callback, and both end at the
        // same error page.
        const auto cb = query ? valueOf (*query, "cb") : std::nullopt;

        if (! cb || ! isAllowedCallback (*cb))
            return reply (badCallback());

        return reply (
            page (200, "orvo sign-in", intro + signInForm ("/apps/korvid/auth", { { "cb", *cb } }, {}), true));
    }

    if (request.method != "POST")
        return reply (Answer::message (405, "that method is not allowed here."));

    const auto form = parseQuery (request.body);
    const auto cb = form ? valueOf (*form, "cb") : std::nullopt;

    if (! cb || ! isAllowedCallback (*cb))
        return reply (badCallback());

    signInWithForm (
        *form, reply,
        [this, cb = *cb] (const Account& account)
        {
            // The token is issued only once the password has been accepted. No end time is given,
            // in contrast to the studio's token.
            const auto token = store.issueToken (account.id, TokenKind::account, serviceClock.nowMs(), std::nullopt);
            return Answer::redirect (callbackWithToken (cb, token).value_or (std::string {}));
        },
        [cb = *cb, intro] (unsigned status, const std::string& why) {
            // The form is shown again with the same callback, so a retry after a typing error
            // still ends at the waiting listener. The final argument keeps the loopback redirect
            // permitted for that retry.
            return page (status, "orvo sign-in", intro + signInForm ("/apps/korvid/auth", { { "cb", cb } }, why), true);
        });
}

// The way in without a callback: the same kind of token as in signInPage, but shown on the page
// for the user to copy. Nothing is redirected, so these pages leave out the loopback permission.
void Service::accountPage (const Request& request, Reply reply)
{
    const auto intro = "<h2>your account</h2><p class=dim>sign in to get a code to paste into your DAW.</p>";

    if (request.method == "GET")
        return reply (page (200, "orvo account", intro + signInForm ("/account", {}, {})));

    if (request.method != "POST")
        return reply (Answer::message (405, "that method is not allowed here."));

    const auto form = parseQuery (request.body);

    // No callback can be lost here, so a malformed form simply gets a fresh one with the reason
    // above it.
    if (! form)
        return reply (page (400, "orvo account", intro + signInForm ("/account", {}, "the form is malformed.")));

    signInWithForm (
        *form, reply,
        [this] (const Account& account)
        {
            const auto code = store.issueToken (account.id, TokenKind::account, serviceClock.nowMs(), std::nullopt);
            return page (200, "orvo account",
                         "<h2>your sign-in code</h2><p class=dim>signed in as " + htmlEscape (account.email)
                             + ". copy this code and paste it into the sign-in screen in your DAW. it signs you in "
                               "like your password: keep it to yourself.</p><code id=code>"
                             + htmlEscape (code) + "</code>");
        },
        [intro] (unsigned status, const std::string& why)
        { return page (status, "orvo account", intro + signInForm ("/account", {}, why)); });
}

// GET sends the same page to everyone, signed in or not, and the script decides in the browser
// what to show. POST checks the password and redirects back to GET with a token in the fragment.
void Service::studioPage (const Request& request, Reply reply)
{
    if (request.method == "GET")
    {
        // Both sections start hidden, and the script reveals one of them. It finds elements by
        // these ids and form fields by these names, so they have to change together. The expiry
        // values 1, 3 and 7 are read as days, and "burn" is the one value handled separately.
        return reply (page (200, "orvo studio",
                            "<div id=signin hidden><h2>your studio</h2><p class=dim>sign in to see your links.</p>"
                                + signInForm ("/studio", { { "edit", "" } }, {})
                                + "</div><div id=studio hidden><h2>your links</h2><p id=state class=dim>loading…</p>"
                                  "<ul id=links></ul><form id=edit hidden><h3>edit this link</h3>"
                                  "<label for=title>title</label><input id=title name=title>"
                                  "<label for=message>message</label><textarea id=message name=message></textarea>"
                                  "<label for=pin>pin (digits)</label><input id=pin name=pin inputmode=numeric>"
                                  "<label for=expiry>expires</label><select id=expiry name=expiry>"
                                  "<option value=1>24 hours</option><option value=3>3 days</option>"
                                  "<option value=7 selected>7 days</option><option value=burn>after 1 play</option>"
                                  "</select><label><input type=checkbox name=download style='width:auto'> "
                                  "listeners may download</label><button>save</button><p id=editState class=dim>"
                                  "</p></form></div><script>"
                                + studioScript + "</script>"));
    }

    if (request.method != "POST")
        return reply (Answer::message (405, "that method is not allowed here."));

    const auto form = parseQuery (request.body);

    if (! form)
        return reply (page (400, "orvo studio", signInForm ("/studio", {}, "the form is malformed.")));

    // Empty for an ordinary sign-in. Otherwise it names the link to open for editing, and it is
    // kept for both outcomes below.
    const auto edit = valueOf (*form, "edit").value_or (std::string {});

    signInWithForm (
        *form, reply,
        [this, edit] (const Account& account)
        {
            // Read once, so that the issue time and the end time rest on the same instant and lie
            // exactly one lifetime apart.
            const auto now = serviceClock.nowMs();
            const auto token = store.issueToken (account.id, TokenKind::studio, now, now + studioTokenLifetimeMs);
            // The script reads the fragment as a query string, so both values are encoded: an edit
            // value "a&b" travels as "a%26b" and is not cut at the "&", and a "+" would otherwise
            // arrive as a blank. An empty edit is left out, which keeps the edit form closed.
            return Answer::redirect ("/studio#t=" + percentEncode (token)
                                     + (edit.empty() ? std::string {} : "&edit=" + percentEncode (edit)));
        },
        [edit] (unsigned status, const std::string& why) {
            return page (status, "orvo studio",
                         "<h2>your studio</h2>" + signInForm ("/studio", { { "edit", edit } }, why));
        });
}

Answer Service::sharePage (const std::string& code)
{
    // An empty code never reaches the store. The lifetime is the same constant that main hands to
    // the relay. A code that was never issued and one that is no longer live get the same answer.
    const auto live = code.empty() ? std::nullopt : store.liveCode (code, serviceClock.nowMs(), liveLifetimeMs);

    if (! live)
        return page (404, "orvo live",
                     "<h2>this stream is not live</h2><p class=dim>ask for a fresh link, or try "
                     "again when the studio goes live.</p>");

    // The sender's name is optional, and the fallback keeps the heading a full sentence: "the
    // studio is live".
    const auto who = live->senderName.empty() ? std::string ("the studio") : live->senderName;
    return page (200, "orvo live",
                 "<h2>" + htmlEscape (who) + " is live</h2><p class=dim>live code " + htmlEscape (live->code) + "</p>");
}

Answer Service::listenPage (const std::string& publicId)
{
    const auto link = publicId.empty() ? std::nullopt : store.linkByPublicId (publicId);

    if (! link)
        return page (404, "orvo", "<h2>there is no such link</h2>");

    // A link ends at its expiry time, not after it: when both times are equal it has already
    // expired. Answering 410 and not 404 tells the visitor that the link did exist.
    if (link->expiresAt() <= serviceClock.nowMs())
        return page (410, "orvo", "<h2>this link has expired</h2><p class=dim>ask for a fresh one.</p>");

    // Builds one line such as "until 2026-01-31, needs a pin, may be downloaded". It says that a
    // pin is needed but does not reveal it. A link that plays once shows no date, although the
    // expiry check above applies to it too.
    std::string notes = link->burn ? "plays once" : "until " + dateOf (link->expiresAt());
    notes += link->pin.empty() ? "" : ", needs a pin";
    notes += link->allowDownload ? ", may be downloaded" : "";

    // The title goes in twice: raw as the page title, which page escapes itself, and escaped here
    // as part of the content, which page inserts as it is.
    return page (200, link->title,
                 "<h2>" + htmlEscape (link->title) + "</h2><p>" + htmlEscape (link->message) + "</p><p class=dim>"
                     + htmlEscape (notes) + "</p>");
}

Answer Service::homePage()
{
    return page (200, "orvo",
                 "<h2>orvo</h2><p><a href='/studio'>your studio</a></p><p><a href='/account'>a sign-in "
                 "code for your DAW</a></p>");
}
}
