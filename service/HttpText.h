#pragma once
// The small text forms of HTTP the stand-in service reads and writes: %-escapes, query and
// form-urlencoded pairs, HTML escaping, UTF-8 checks.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvid::service
{
using TextPairs = std::vector<std::pair<std::string, std::string>>;

/** Decodes %XX escapes (and "+" as a blank when asked); nothing when an escape is broken. */
std::optional<std::string> percentDecode (std::string_view text, bool plusIsBlank);

/** Escapes every byte except ASCII letters, digits and "-", "_", ".", "~" as %XX. */
std::string percentEncode (std::string_view text);

/** "a=1&b=two" (query or form-urlencoded body) as pairs in order; nothing when an escape is broken. */
std::optional<TextPairs> parseQuery (std::string_view text);

/** The first value of a key, or nothing. */
std::optional<std::string> valueOf (const TextPairs& pairs, std::string_view key);

/** Text made safe for HTML element content and quoted attributes. */
std::string htmlEscape (std::string_view text);

bool isValidUtf8 (std::string_view text) noexcept;

/** Printable ASCII without blanks: the only form a token may take in a header or an address. */
bool isPrintableToken (std::string_view text) noexcept;

/** Up to maxLength ASCII digits (none is fine): a link's PIN. */
bool isPin (std::string_view text, std::size_t maxLength = 12) noexcept;

bool equalsIgnoringCase (std::string_view a, std::string_view b) noexcept;
}
