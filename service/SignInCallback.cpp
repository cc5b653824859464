#include "SignInCallback.h"

#include "HttpText.h"

namespace korvid::service
{
bool isAllowedCallback (std::string_view cb) noexcept
{
    constexpr std::string_view prefix = "http://127.0.0.1:";

    if (cb.substr (0, prefix.size()) != prefix)
        return false;

    auto rest = cb.substr (prefix.size());
    std::size_t digits = 0;
    int port = 0;

    while (digits < rest.size() && digits < 6 && rest[digits] >= '0' && rest[digits] <= '9')
        port = port * 10 + (rest[digits++] - '0');

    if (digits != 5 || port < firstCallbackPort || port > lastCallbackPort)
        return false;

    rest.remove_prefix (digits);

    if (! rest.empty() && rest.front() != '/' && rest.front() != '?')
        return false;

    for (const auto c : rest)
        if (c <= ' ' || c > '~' || c == '\\' || c == '#')
            return false;

    return true;
}

std::optional<std::string> callbackWithToken (std::string_view cb, std::string_view token)
{
    if (! isAllowedCallback (cb))
        return std::nullopt;

    std::string out (cb);

    if (out.find ('?') == std::string::npos)
        out += '?';
    else if (out.back() != '?' && out.back() != '&')
        out += '&';

    out += "token=" + percentEncode (token);
    return out;
}
}
