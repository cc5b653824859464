/*
 * Decides how a request is answered under the test rules and records it in a log. verdictFor logs
 * the request, looks up a rule and hands both over in one Verdict, which settles on a single
 * action. The Verdict shares its log entry with TestControls, so a body or status recorded later
 * still shows up in logJson. Authorization headers and password fields in logged bodies are
 * redacted on the way in.
 */
#include "TestControls.h"

#include "Tokens.h"

#include <algorithm>

namespace korvid::service
{
namespace
{
bool pathMatches (std::string_view pattern, std::string_view path)
{
    if (! pattern.empty() && pattern.back() == '*')
        return path.substr (0, pattern.size() - 1) == pattern.substr (0, pattern.size() - 1);

    return pattern == path;
}

// "link.pin" steps into the member "link" and erases "pin" there. A missing member, or a value
// that is not an object (an array included), ends the walk with nothing changed.
void eraseDotted (Json& object, std::string_view name)
{
    const auto dot = name.find ('.');

    if (! object.is_object())
        return;

    if (dot == std::string_view::npos)
    {
        object.erase (std::string (name));
        return;
    }

    const auto it = object.find (std::string (name.substr (0, dot)));

    if (it != object.end())
        eraseDotted (*it, name.substr (dot + 1));
}

/** An "Authorization" value with its credentials replaced by a short fingerprint (the first bytes
    of the hash the store keeps): a test can tell which token was sent, nobody can read it. */
std::string redactedAuthorization (std::string_view value)
{
    // The blank stays with the scheme, so "Bearer abc" becomes "Bearer [redacted ...]" with eight
    // hex digits. A value without a blank counts as credentials from its first character and is
    // redacted whole.
    const auto blank = value.find (' ');
    const auto scheme = blank == std::string_view::npos ? std::string_view {} : value.substr (0, blank + 1);
    const auto credentials = value.substr (scheme.size());

    if (credentials.empty())
        return std::string (value);

    static constexpr char digits[] = "0123456789abcdef";
    const auto hash = hashToken (credentials);
    std::string fingerprint;

    for (std::size_t i = 0; i < 4; ++i)
        fingerprint += { digits[hash[i] >> 4], digits[hash[i] & 15] };

    return std::string (scheme) + "[redacted " + fingerprint + "]";
}

/** A form body with the value of every "password" field replaced; everything else as sent. */
std::string redactedFormBody (std::string_view body)
{
    std::string out;
    std::size_t start = 0;

    for (;;)
    {
        // The last field has no '&' after it, so npos is clamped to the end of the body, which is
        // also what ends the loop. An empty body takes one pass and gives "".
        const auto end = std::min (body.find ('&', start), body.size());
        const auto field = body.substr (start, end - start);
        const auto equals = field.find ('=');
        const auto name = field.substr (0, equals);

        // The name is compared decoded, so "pass%77ord=x" is redacted too. A name that fails to
        // decode is compared as sent, and "password=" without a value is copied unchanged.
        if (equals != std::string_view::npos && equals + 1 < field.size()
            && percentDecode (name, true).value_or (std::string (name)) == "password")
            out.append (name).append ("=[redacted]");
        else
            out.append (field);

        if (end == body.size())
            return out;

        out += '&';
        start = end + 1;
    }
}
}

std::optional<ControlRule> ControlRule::fromJson (const Json& v, std::string& error)
{
    if (! v.is_object())
    {
        error = "a rule is a JSON object";
        return std::nullopt;
    }

    ControlRule rule;
    // These are read as 64-bit values so that their ranges are checked before the casts below
    // narrow them. A status of 0 leaves the rule without one.
    std::int64_t status = 0, delayMs = 0, times = -1;
    bool ok = readMember (v, "method", rule.method) && readMember (v, "path", rule.path)
              && readMember (v, "contentType", rule.contentType) && readMember (v, "body", rule.body)
              && readMember (v, "status", status) && readMember (v, "delayMs", delayMs)
              && readMember (v, "times", times) && readMember (v, "stall", rule.stall)
              && readMember (v, "drop", rule.drop) && (status == 0 || (status >= 100 && status <= 599)) && delayMs >= 0
              && delayMs <= 600000 && times >= -1 && times <= 1000000;

    if (const auto it = v.find ("omit"); ok && it != v.end())
    {
        ok = it->is_array();

        for (const auto& name : *it)
        {
            ok = ok && name.is_string();

            if (ok)
                rule.omit.push_back (name.get<std::string>());
        }
    }

    // A times of 0 is refused because ruleFor counts down only from values above 0 and would keep
    // such a rule for good.
    if (! ok || rule.path.empty() || rule.path.front() != '/' || times == 0)
    {
        error = "a rule needs a \"path\" and well-formed values";
        return std::nullopt;
    }

    if (status != 0)
        rule.status = unsigned (status);

    rule.delayMs = int (delayMs);
    rule.times = int (times);

    return rule;
}

Verdict::Verdict (const std::optional<ControlRule>& r, std::shared_ptr<LoggedRequest> log) : entry (std::move (log))
{
    if (! r)
        return;

    rule = *r;

    // drop wins over stall, and stall over a status or body. A rule with only a delay or omitted
    // names stays at serve, so the endpoint still runs.
    if (rule.drop)
        act = Action::drop;
    else if (rule.stall)
        act = Action::stall;
    else if (rule.status || rule.body)
        act = Action::replace;
}

Answer Verdict::replacement() const
{
    Answer a;
    a.status = rule.status.value_or (200);

    if (rule.body)
    {
        a.body = *rule.body;
        a.contentType = rule.contentType.empty() ? "application/json" : rule.contentType;
    }
    else
    {
        a.body = dumpJson (Json { { "message", "answered by a test rule." } });
    }

    return a;
}

void Verdict::omitFrom (Answer& answer) const
{
    if (act != Action::serve || rule.omit.empty())
        return;

    // A body that does not parse as JSON is left as it was. One that does is written out anew,
    // even when none of the names occurs in it.
    auto value = parseJson (answer.body);

    if (value.is_discarded())
        return;

    for (const auto& name : rule.omit)
        eraseDotted (value, name);

    answer.body = dumpJson (value);
}

void Verdict::logBody (std::string_view body) const
{
    // The size limit applies to the redacted text, not to the body as sent.
    if (entry)
        entry->body = redactedFormBody (body).substr (0, TestControls::maxLoggedBody);
}

void Verdict::logStatus (unsigned status) const
{
    if (entry)
        entry->status = status;
}

Verdict TestControls::verdictFor (const Request& request, std::int64_t nowMs)
{
    auto entry = log (request, nowMs);
    return { ruleFor (request.method, request.path), std::move (entry) };
}

std::optional<ControlRule> TestControls::ruleFor (std::string_view method, std::string_view path)
{
    // The newest rule is tried first, so a later rule hides an older one for the same path. Once
    // the later one is used up, the older one applies again.
    for (auto it = rules.rbegin(); it != rules.rend(); ++it)
    {
        if ((! it->method.empty() && it->method != method) || ! pathMatches (it->path, path))
            continue;

        // The copy must be taken before the count, because the erase below destroys the element.
        // Its times is therefore the value before this use.
        auto rule = *it;

        // A times of -1 is never counted down; a times of 1 drops to 0 and the rule goes. base()
        // points one past a reverse iterator's element, hence the next. The erase invalidates the
        // iterators, so the loop must not continue after it.
        if (it->times > 0 && --it->times == 0)
            rules.erase (std::next (it).base());

        return rule;
    }

    return std::nullopt;
}

std::shared_ptr<LoggedRequest> TestControls::log (const Request& request, std::int64_t nowMs)
{
    auto entry = std::make_shared<LoggedRequest>();
    entry->atMs = nowMs;
    entry->method = request.method;
    entry->target = request.target;
    entry->path = request.path;
    entry->query = request.query;
    entry->headers = request.headers;

    // Only the entry's copy of the headers is changed; the request keeps the real credentials.
    for (auto& [name, value] : entry->headers)
        if (equalsIgnoringCase (name, "Authorization"))
            value = redactedAuthorization (value);

    logged.push_back (entry);

    // The oldest entries go first. A Verdict still holding a removed entry keeps it alive and can
    // write to it, but logJson no longer shows it.
    while (logged.size() > maxLoggedRequests)
        logged.pop_front();

    return entry;
}

Json TestControls::logJson() const
{
    auto requests = Json::array();

    for (const auto& entry : logged)
        requests.push_back (entry->toJson());

    return Json { { "requests", std::move (requests) } };
}

Json LoggedRequest::toJson() const
{
    auto headerList = Json::array();

    // Pairs in an array, unlike an object's members, keep repeated header names and their order.
    for (const auto& [name, value] : headers)
        headerList.push_back (Json::array ({ name, value }));

    auto parts = Json::array();

    for (const auto& part : form)
    {
        Json p { { "name", part.name }, { "contentType", part.contentType }, { "bytes", part.bytes } };

        // The key is left out when there is no file name, which keeps that case distinct from an
        // empty one.
        if (part.fileName)
            p["fileName"] = *part.fileName;

        if (part.value)
            p["value"] = *part.value;

        parts.push_back (std::move (p));
    }

    return Json { { "atMs", atMs },
                  { "method", method },
                  { "target", target },
                  { "path", path },
                  { "query", query },
                  { "headers", std::move (headerList) },
                  { "form", std::move (parts) },
                  { "body", body },
                  { "status", status } };
}
}
