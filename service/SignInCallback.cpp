/*
 * Decides whether a sign-in may send its token to a callback, and builds the address that carries
 * it. callbackWithToken asks isAllowedCallback first and relies on it: a fragment is refused
 * there, so everything after the first "?" is query.
 */
#include "SignInCallback.h"

#include "HttpText.h"

#include <algorithm>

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

    // Reading up to six digits keeps port within int and still shows a number that is too long:
    // 497100 and 049710 both count six and are refused.
    while (digits < rest.size() && digits < 6 && rest[digits] >= '0' && rest[digits] <= '9')
        port = port * 10 + (rest[digits++] - '0');

    if (digits != 5 || port < firstCallbackPort || port > lastCallbackPort)
        return false;

    rest.remove_prefix (digits);

    // An "@" here would turn the address and port before it into user information, with another
    // host after it.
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

    const auto question = cb.find ('?');
    const auto query = question == std::string_view::npos ? std::string_view {} : cb.substr (question + 1);
    const auto ours = "token=" + percentEncode (token);
    std::string out (cb.substr (0, question));
    char separator = '?';
    bool placed = false;

    // The callback's own fields stay as they were, in order; a "token" among them gives its place
    // to ours, so that the listener finds one token, the one just issued.
    for (std::size_t start = 0; start < query.size();)
    {
        const auto end = std::min (query.find ('&', start), query.size());
        const auto field = query.substr (start, end - start);
        const auto name = field.substr (0, field.find ('='));
        start = end + 1;

        // The decoded name is compared, so "%74oken" counts as "token" too; a name that does not
        // decode is compared as written.
        const bool isToken = percentDecode (name, true).value_or (std::string (name)) == "token";

        // "token=a&x=1&token=b" becomes "token=NEW&x=1".
        if (isToken && placed)
            continue;

        (out += separator) += isToken ? std::string_view (ours) : field;
        separator = '&';
        placed = placed || isToken;
    }

    if (! placed)
        (out += separator) += ours;

    return out;
}
}
