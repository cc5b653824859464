#pragma once
// One request as the service's handlers see it, and the answer they give; the server turns both
// to and from the wire.

#include "HttpText.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace korvid::service
{
using Json = nlohmann::json;

/** JSON text; bytes that are not UTF-8 are replaced rather than thrown at. */
std::string dumpJson (const Json& value);

/** A JSON value from text; a discarded value when the text is not JSON. */
Json parseJson (std::string_view text);

/** Reads the member key of a JSON object into out when it has out's kind (text, bool or whole
    number). An absent member leaves out alone and is fine; one of another kind is not. */
template <typename T>
bool readMember (const Json& object, const char* key, T& out)
{
    const auto it = object.find (key);

    if (it == object.end())
        return true;

    if constexpr (std::is_same_v<T, bool>)
    {
        if (! it->is_boolean())
            return false;
    }
    else if constexpr (std::is_same_v<T, std::string>)
    {
        if (! it->is_string())
            return false;
    }
    else
    {
        static_assert (std::is_same_v<T, std::int64_t>, "text, bool or a whole number");

        if (! it->is_number_integer())
            return false;
    }

    out = it->get<T>();
    return true;
}

template <typename T>
bool readMember (const Json& object, const char* key, std::optional<T>& out)
{
    T value {};

    if (object.find (key) == object.end())
        return true;

    if (! readMember (object, key, value))
        return false;

    out = std::move (value);
    return true;
}

struct Request
{
    std::string method;      // "GET", "POST" ...
    std::string target;      // as sent
    std::string path;        // the target before "?", still escaped
    std::string query;       // the target after "?", still escaped
    TextPairs headers;       // in the order sent
    std::string body;        // empty for uploads, which are streamed
    std::string peerAddress; // the client's host part (see hostPartOf)
    bool fromLoopback = false;

    /** The first header of that name (compared without regard to case), or "". */
    std::string header (std::string_view name) const;
};

struct Answer
{
    unsigned status = 200;
    std::string contentType = "application/json";
    std::string body;
    TextPairs headers;
    bool close = false; // close the connection after this answer

    static Answer json (unsigned status, const Json& value);
    /** {"message": text}: what every error of the API carries. */
    static Answer message (unsigned status, std::string_view text);
    static Answer html (unsigned status, std::string page);
    /** 303 See Other to location (which the caller has checked). */
    static Answer redirect (std::string location);
};
}
