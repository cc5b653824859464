#pragma once
// The stand-in web service's behaviour, apart from the wire: the account API, the pages a browser
// opens, and the test controls. The server hands it each request once it has been read (uploads
// and WebSockets, which stream, meet it half-way through authorise and finishUpload).

#include "HttpMessage.h"
#include "PasswordHasher.h"
#include "Relay.h"
#include "ServiceClock.h"
#include "Store.h"
#include "TestControls.h"
#include "UploadFiles.h"
#include "UploadForm.h"

#include <functional>

namespace korvid::service
{
struct ServiceSettings
{
    std::string publicUrl;                        // scheme, host and port of the public site, no "/" at the end
    std::int64_t defaultMaxFileBytes = 524288000; // caps.maxFileBytes of a new account
    bool testControls = false;
};

class Service
{
public:
    /** A live code stays announced this long after each registration (senders renew every 240 s). */
    static constexpr std::int64_t liveLifetimeMs = 300000;
    static constexpr std::int64_t studioTokenLifetimeMs = 3600000;
    /** What an upload form may carry beyond its file: field values, part headers, boundaries. */
    static constexpr std::int64_t formAllowance = 1 << 20;
    /** The largest body of any request but an upload. */
    static constexpr std::size_t maxBodyBytes = 1 << 20;

    using Reply = std::function<void (Answer)>;

    Service (ServiceSettings settings, Store& store, UploadFiles& files, ServiceClock& clock, Relay& relay,
             PasswordHasher& hasher);

    /** Set once the listener knows its port (the default public site is the listener itself). */
    void setPublicUrl (std::string url) { settings.publicUrl = std::move (url); }

    /** Answers a request that has been read whole (every request but uploads and WebSockets). */
    void handle (const Request& request, Reply reply);

    /** The account behind the request's "Authorization: Bearer" token; nothing, with the 401 to
        send, when there is none. */
    std::optional<Account> authorise (const Request& request, TokenKind kind, Answer& refusal);

    /** The answer to an upload whose form was read whole and checked by the reader. */
    Answer finishUpload (const Account& account, UploadForm& form);

    /** What the test controls make of a request whose header has been read: logged and steered
        when they run, served as it is when they are off and for the controls' own requests. */
    Verdict verdictFor (const Request& request);
    /** Whether this request may use the controls: only with the flag, only from loopback. */
    bool controlsAllowed (const Request& request) const noexcept;
    ServiceClock& clock() noexcept { return serviceClock; }
    const UploadFiles& files() const noexcept { return uploadFiles; }

private:
    // The API
    Answer ping (const Request& request);
    Answer studioLink (const Request& request);
    Answer registerLive (const Request& request);
    Answer links (const Request& request);
    Answer editLink (const Request& request, const std::string& token);
    Answer liveMeta (const std::string& code);

    // The pages
    void signInPage (const Request& request, Reply reply);
    void accountPage (const Request& request, Reply reply);
    void studioPage (const Request& request, Reply reply);
    Answer sharePage (const std::string& code);
    Answer listenPage (const std::string& publicId);
    Answer homePage();

    using Success = std::function<Answer (const Account&)>;
    using Refusal = std::function<Answer (unsigned status, const std::string& why)>;
    /** Signs in (or creates) the account of a posted sign-in form, hashing off the loop. */
    void signInWithForm (const TextPairs& form, Reply reply, Success success, Refusal refusal);

    void control (const Request& request, Reply reply);

    std::string publicAddress (std::string_view path) const { return settings.publicUrl + std::string (path); }

    ServiceSettings settings;
    Store& store;
    UploadFiles& uploadFiles;
    ServiceClock& serviceClock;
    Relay& relay;
    PasswordHasher& hasher;
    TestControls testControls;
};
}
