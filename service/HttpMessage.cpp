/*
 * Builds the answers the handlers return and holds the JSON and header helpers they share; message
 * goes through json, and redirect through html.
 */
#include "HttpMessage.h"

namespace korvid::service
{
std::string dumpJson (const Json& value)
{
    // An indent of -1 gives compact text on one line.
    return value.dump (-1, ' ', false, Json::error_handler_t::replace);
}

Json parseJson (std::string_view text)
{
    return Json::parse (text.begin(), text.end(), nullptr, false);
}

std::string Request::header (std::string_view name) const
{
    // With a repeated header the first one sent wins.
    for (const auto& [k, v] : headers)
        if (equalsIgnoringCase (k, name))
            return v;

    return {};
}

Answer Answer::json (unsigned status, const Json& value)
{
    Answer a;
    a.status = status;
    a.body = dumpJson (value);
    return a;
}

Answer Answer::message (unsigned status, std::string_view text)
{
    return json (status, Json { { "message", std::string (text) } });
}

Answer Answer::html (unsigned status, std::string page)
{
    Answer a;
    a.status = status;
    a.contentType = "text/html; charset=utf-8";
    a.body = std::move (page);
    return a;
}

Answer Answer::redirect (std::string location)
{
    Answer a = html (303, "<!doctype html><meta charset=utf-8><title>orvo</title><a href=\"" + htmlEscape (location)
                              + "\">continue</a>");
    // The page above has to be built first, because this move empties location.
    a.headers.emplace_back ("Location", std::move (location));
    return a;
}
}
