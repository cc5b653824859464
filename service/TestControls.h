#pragma once
// What the clients' tests steer the service with (only with --test-controls, only from loopback):
// rules that change how one endpoint answers, and a log of the requests that came in, with the
// secrets they carried (bearer tokens, sign-in passwords) shown only as having been there.

#include "HttpMessage.h"

#include <chrono>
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

    /** A rule from its JSON form; nothing (with the reason) when it is malformed. */
    static std::optional<ControlRule> fromJson (const Json& value, std::string& error);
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

/** What the controls decide for one request, once, right after its header: the server follows
    this one answer and fills in the request's log entry through it. A default verdict serves the
    request as it is and logs nothing (the controls are off, or the request is one of theirs). */
class Verdict
{
public:
    enum class Action
    {
        serve,   // the endpoint answers (late by delay, without the omitted names)
        drop,    // the connection closes as soon as the header is read
        stall,   // the request is read and never answered
        replace  // the rule's answer is sent (late by delay); the endpoint does not run
    };

    Verdict() = default;
    Verdict (const std::optional<ControlRule>& rule, std::shared_ptr<LoggedRequest> log);

    Action action() const noexcept { return act; }
    bool endpointRuns() const noexcept { return act == Action::serve; }
    std::chrono::milliseconds delay() const noexcept { return std::chrono::milliseconds (rule.delayMs); }

    /** The rule's answer, for replace. */
    Answer replacement() const;
    /** Removes the omitted names from the endpoint's JSON answer, for serve. */
    void omitFrom (Answer& answer) const;

    /** The log entry an upload form records its parts in; null when unlogged. */
    const std::shared_ptr<LoggedRequest>& log() const noexcept { return entry; }
    void logBody (std::string_view body) const;
    void logStatus (unsigned status) const;

private:
    Action act = Action::serve;
    ControlRule rule;
    std::shared_ptr<LoggedRequest> entry;
};

class TestControls
{
public:
    static constexpr std::size_t maxLoggedRequests = 1000;
    static constexpr std::size_t maxLoggedBody = 65536;

    /** Logs the request and decides it, counting one use of the newest matching rule. */
    Verdict verdictFor (const Request& request, std::int64_t nowMs);

    void addRule (ControlRule rule) { rules.push_back (std::move (rule)); }
    void clearRules() { rules.clear(); }
    std::size_t ruleCount() const noexcept { return rules.size(); }

    Json logJson() const;
    void clearLog() { logged.clear(); }

private:
    std::optional<ControlRule> ruleFor (std::string_view method, std::string_view path);
    std::shared_ptr<LoggedRequest> log (const Request& request, std::int64_t nowMs);

    std::vector<ControlRule> rules;
    std::deque<std::shared_ptr<LoggedRequest>> logged;
};
}
