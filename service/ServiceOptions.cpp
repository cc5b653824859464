/*
 * Turns the argument list into one ServiceOptions in a single pass from left to right, over the
 * defaults set in the struct. An option given twice keeps its last value, and the first argument
 * that does not parse ends the pass with a reason in error. What depends on more than one option,
 * or on an option's absence, is settled after the loop: the certificate and key pair, then the
 * data folder. Numbers are range-checked here, while paths and the public address are taken as
 * text, with no look at whether they exist.
 */
#include "ServiceOptions.h"

#include <charconv>
#include <cstdlib>

namespace korvid::service
{
namespace
{
// Accepts text only when the whole of it is one decimal number within low..high, both included.
// std::from_chars skips no blanks and takes no "+", and for an unsigned Number it takes no "-"
// either, so " 80", "+80" and "-1" all fail. out is written on success alone, so a refused value
// leaves the default in place.
template <typename Number>
bool readNumber (const std::string& text, Number low, Number high, Number& out)
{
    Number value {};
    const auto [end, ec] = std::from_chars (text.data(), text.data() + text.size(), value);

    // ec catches empty text, text without leading digits and numbers too large for the type; the
    // end check catches trailing text, as in "80a", where parsing stops at the "a". ec comes first
    // because value holds a parsed number only when it is clear.
    if (ec != std::errc {} || end != text.data() + text.size() || value < low || value > high)
        return false;

    out = value;
    return true;
}

// An XDG_DATA_HOME that is set but empty counts as unset, as the XDG base directory rules ask.
// With no HOME either, the folder is relative to the directory the service was started in.
std::string defaultDataFolder()
{
    if (const char* xdg = std::getenv ("XDG_DATA_HOME"); xdg != nullptr && *xdg != '\0')
        return std::string (xdg) + "/orvo-service";

    const char* home = std::getenv ("HOME");
    return std::string (home != nullptr ? home : ".") + "/.local/share/orvo-service";
}
}

// args must not hold the program's name: the loop starts at index 0, where a name would be refused
// as an unknown option.
std::optional<ServiceOptions> ServiceOptions::parse (const std::vector<std::string>& args, std::string& error)
{
    ServiceOptions o;

    for (std::size_t i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        // Takes the next argument as the current option's value and moves i onto it, so that the
        // loop's own ++i then steps past both. Call it only once the option's name has matched,
        // since it consumes. The pointer leads into args, which outlives the pass. At the end of
        // the list it returns null and leaves i alone.
        auto value = [&]() -> const std::string*
        {
            if (i + 1 >= args.size())
                return nullptr;

            return &args[++i];
        };

        // Stays null when an option that needs a value comes last. Its branch condition is then
        // false, no later name matches, and the final else reports it as incomplete.
        const std::string* v = nullptr;

        if (arg == "--help" || arg == "-h")
        {
            // Only sets a flag and reads on, so a bad option after --help still fails the parse.
            o.help = true;
        }
        else if (arg == "--test-controls")
        {
            o.testControls = true;
        }
        else if (arg == "--listen" && (v = value()) != nullptr)
        {
            // The last colon divides host and port, so a bracketed IPv6 host keeps its own colons:
            // "[::1]:8742" splits at index 5 into "[::1]", brackets included, and 8742.
            const auto colon = v->rfind (':');
            unsigned port = 0;

            // npos has to be tested before the substr: npos + 1 wraps to 0, and a bare "8742"
            // would then be read as a port. A colon at 0 means an empty host; an empty port fails
            // in readNumber.
            if (colon == std::string::npos || colon == 0 || ! readNumber (v->substr (colon + 1), 0u, 65535u, port))
            {
                error = "--listen takes HOST:PORT, e.g. 127.0.0.1:8742";
                return std::nullopt;
            }

            o.listenHost = v->substr (0, colon);
            // The cast loses nothing, as the port was held to 65535. It is read as unsigned
            // because readNumber deduces one type from both limits and the result.
            o.listenPort = (unsigned short)port;
        }
        else if (arg == "--relay-port" && (v = value()) != nullptr)
        {
            unsigned port = 0;

            if (! readNumber (*v, 0u, 65535u, port))
            {
                error = "--relay-port takes a UDP port number (0 for any free one)";
                return std::nullopt;
            }

            o.relayPort = (unsigned short)port;
        }
        else if (arg == "--data" && (v = value()) != nullptr)
        {
            o.dataFolder = *v;
        }
        else if (arg == "--public-url" && (v = value()) != nullptr)
        {
            o.publicUrl = *v;

            // Service::publicAddress puts a path straight after this text, so a slash left here
            // would be doubled in links. "host//" becomes "host"; a value of slashes alone ends up
            // empty, which stands for the listen address.
            while (! o.publicUrl.empty() && o.publicUrl.back() == '/')
                o.publicUrl.pop_back();
        }
        else if (arg == "--tls-cert" && (v = value()) != nullptr)
        {
            o.tlsCert = *v;
        }
        else if (arg == "--tls-key" && (v = value()) != nullptr)
        {
            o.tlsKey = *v;
        }
        else if (arg == "--max-file-bytes" && (v = value()) != nullptr)
        {
            // The type is spelt out because the literal 0 is an int and would make deduction fail.
            // Half of INT64_MAX as the upper limit leaves room to add the form allowance to a cap
            // without overflow.
            if (! readNumber<std::int64_t> (*v, 0, INT64_MAX / 2, o.maxFileBytes))
            {
                error = "--max-file-bytes takes a number of bytes";
                return std::nullopt;
            }
        }
        else if (arg == "--max-connections-per-address" && (v = value()) != nullptr)
        {
            // Read straight into the option, whose type matches the limits. Zero is refused, as it
            // would allow no connection at all.
            if (! readNumber (*v, 1u, 1000000u, o.connectionsPerAddress))
            {
                error = "--max-connections-per-address takes a number from 1";
                return std::nullopt;
            }
        }
        else if (arg == "--body-timeout" && (v = value()) != nullptr)
        {
            if (! readNumber (*v, 1u, 86400u, o.bodyTimeoutSeconds))
            {
                error = "--body-timeout takes a number of seconds from 1 to 86400";
                return std::nullopt;
            }
        }
        else
        {
            // Reached both by a name that is not known and by a known one whose value is missing,
            // hence the wording.
            error = "unknown or incomplete option " + arg + " (see --help)";
            return std::nullopt;
        }
    }

    // Checked after the loop because the two may come in either order. Both empty means plain HTTP
    // and both set means HTTPS; --tls-cert alone gives false != true and is refused.
    if (o.tlsCert.empty() != o.tlsKey.empty())
    {
        error = "--tls-cert and --tls-key go together";
        return std::nullopt;
    }

    // The environment is consulted only when no folder was given, or an empty one.
    if (o.dataFolder.empty())
        o.dataFolder = defaultDataFolder();

    return o;
}

// The defaults, limits and rules in this text are written out by hand. A change to ServiceOptions,
// to a range in parse or to an endpoint has to be made here too.
const char* ServiceOptions::helpText()
{
    return R"(orvo-service: the stand-in web service and live relay of orvo, on this machine.

usage: orvo-service [--listen HOST:PORT] [--relay-port PORT] [--data DIR] [options]

  --listen HOST:PORT    HTTP (or HTTPS) and WebSocket listener; default 127.0.0.1:8742
                        (port 0: any free port; the one taken is printed)
  --relay-port PORT     the relay's UDP port on the same host; default 4242 (0: any free port)
  --data DIR            where the database and uploaded files live;
                        default $XDG_DATA_HOME/orvo-service (~/.local/share/orvo-service)
  --public-url URL      the public site's address in links it hands out;
                        default the listen address (http:// or https://)
  --tls-cert FILE       serve HTTPS and WSS with this certificate chain (PEM) ...
  --tls-key FILE        ... and this private key (PEM)
  --max-file-bytes N    caps.maxFileBytes of new accounts; default 524288000
  --max-connections-per-address N
                        open connections from one address at most; default 128
                        (the connection is closed at once beyond it)
  --body-timeout SECONDS
                        a request body must arrive whole within SECONDS of its header,
                        plus one second for every 64 KiB it declares; default 60
  --test-controls       turn on the test controls below (loopback listeners only)
  --help                this text

It prints where it listens, and stops cleanly on SIGINT or SIGTERM. Its data folder, when it makes
it, the database and the files folder are readable by this user alone.

API (Authorization: Bearer TOKEN; errors are JSON {"message": ...}):
  GET   /api/ping                   account token: email, name, avatar, caps.maxFileBytes
  POST  /api/studio-link            account token: {"url"} of the studio with a studio token after #t=
  POST  /api/live/register?code=&name=
                                    account token: announces the code for 300 s; the relay
                                    takes "HOST" for it only from the address that sent this
  POST  /api/upload                 account token: multipart form with "file" (and title, message,
                                    expiry, pin, origin, burn, download): {"url", "token"}
  GET   /api/links                  studio token: {"links": [{createdAt, title, url, ...}]}
  PATCH /api/links/LINKTOKEN        studio token: JSON title, message, pin, burn, expiryDays,
                                    allowDownload
  GET   /live/CODE/meta             {"senderName", "title"} of a live code
  GET   /ws?c=CODE                  WebSocket: each binary message is one packet of the stream;
                                    404 when the code is not registered; closed when it runs
                                    out, or after 5 s with nothing to carry

Pages: /apps/korvid/auth?cb=URL (sign-in; sends the browser on to URL with "token" in its query,
in place of any "token" it had, only for http://127.0.0.1:49710-49725), /account (a code to
paste), /studio, /s/CODE, /l/ID (a listen link).

Relay (UDP): "HOST" with a registered code, from the address that registered it, is answered with
"SUBS", then "KEEP" every second; the sender's "AUD0" goes as sent to the code's WebSocket clients
and to UDP listeners that sent "JOIN" for a registered code and keep sending "KEEP"; a listener's
"TALK" goes to the sender. Silent for 5 s: dropped. A listener gets one second of the stream at
most until its first "KEEP"; a code has 64 listeners at most, and a new one pushes out the oldest
that never sent "KEEP".

Test controls (with --test-controls; only for requests from loopback):
  POST   /_test/rules      add a rule: {"path": "/api/ping" (or a prefix ending in "*"),
                           "method": "GET" (optional), "status": 500, "body": "not json",
                           "contentType": "text/plain", "omit": ["caps.maxFileBytes"],
                           "delayMs": 2000, "stall": true, "drop": true, "times": 1}
                           status/body: answer that instead (the endpoint does not run);
                           omit: remove those names from the endpoint's JSON answer;
                           delayMs: answer late; stall: read the request, never answer;
                           drop: close the connection without an answer (refuse);
                           times: the rule ends after that many requests (default: never).
                           The newest matching rule wins.
  DELETE /_test/rules      remove every rule
  GET    /_test/log        {"requests": [...]}: each request since the last clear, in order,
                           with method, target, path, query, headers (name, value, in order),
                           form (multipart parts in order: name, fileName, contentType, bytes,
                           value of text parts), body (other bodies, first 64 KiB), status.
                           Secrets show only that they were there: "Authorization" keeps its
                           scheme, then "[redacted H]" (H: 8 hex digits of the BLAKE2b-256
                           hash of the credentials); a form's "password" reads "[redacted]".
  DELETE /_test/log        clear the log
  POST   /_test/clock      {"advanceMs": N}: move the service's clock on (expiries), or back
  POST   /_test/accounts   {"email", "name", "maxFileBytes"}: make (or find) an account, set
                           its cap when given, and return {"token"}: a new account token
  POST   /_test/tokens/revoke  {"token"}: the token is dead from now on
  GET    /_test/relay      the relay's senders, listeners and WebSocket clients
)";
}
}
