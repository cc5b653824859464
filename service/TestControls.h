#pragma once
// What the clients' tests steer the service with (only with --test-controls, only from loopback):
// rules that change how one endpoint answers, and a log of the requests that came in.

#include "HttpMessage.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvid::service
{
/** How the next matching requests are answered instead of (or on top of) the normal answer. */
struct ControlRule
{
    std::string method;              // "" for any
    std::string path;                // exact, or a prefix when it ends in "*"
    std::optional<unsigned> status;  // answer with this status (the endpoint does not run)
    std::optional<std::string> body; // answer with this body (the endpoint does not run)
    std::string contentType;         // of that body; "application/json" when empty
    std::vector<std::string> omit;   // dotted names removed from the normal JSON answer
    int delayMs = 0;                 // wait before answering
    bool stall = false;              // read the request, never answer
    bool drop = false;               // close the connection as soon as the header is read
    int times = -1;                  // how many requests it applies to; -1 until cleared

    bool overridesAnswer() const noexcept { return status.has_value() || body.has_value() || stall; }

    /** A rule from its JSON form; nothing (with the reason) when it is malformed. */
    static std::optional<ControlRule> fromJson (const Json& value, std::string& error);
    /** The answer that replaces the endpoint's; only when overridesAnswer and not stall. */
    Answer replacement() const;
    /** The endpoint's answer with the omitted names removed. */
    void applyOmissions (Answer& answer) const;
};

/** One request as the log shows it. */
struct LoggedRequest
{
    struct FormPart
    {
        std::string name;
        std::optional<std::string> fileName;
        std::string contentType;
        std::optional<std::string> value; // text parts only
        std::int64_t bytes = 0;
    };

    std::int64_t atMs = 0;
    std::string method, target, path, query;
    TextPairs headers;
    std::vector<FormPart> form;
    std::string body; // the first 64 KiB of a body that is not a form
    unsigned status = 0;

    Json toJson() const;
};

class TestControls
{
public:
    static constexpr std::size_t maxLoggedRequests = 1000;
    static constexpr std::size_t maxLoggedBody = 65536;

    /** The rule for a request, counting one use of it; the newest matching rule wins. */
    std::optional<ControlRule> ruleFor (std::string_view method, std::string_view path);

    void addRule (ControlRule rule) { rules.push_back (std::move (rule)); }
    void clearRules() { rules.clear(); }
    std::size_t ruleCount() const noexcept { return rules.size(); }

    /** A new log entry that the server fills in while the request is read and answered. */
    std::shared_ptr<LoggedRequest> log (const Request& request, std::int64_t nowMs);
    Json logJson() const;
    void clearLog() { logged.clear(); }

private:
    std::vector<ControlRule> rules;
    std::deque<std::shared_ptr<LoggedRequest>> logged;
};
}
