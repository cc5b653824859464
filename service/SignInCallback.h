#pragma once
// Where the sign-in page may send a browser with an account token: only to a deliverable's
// one-shot listener on the loopback interface, never anywhere else.

#include <optional>
#include <string>
#include <string_view>

namespace korvid::service
{
constexpr int firstCallbackPort = 49710;
constexpr int lastCallbackPort = 49725;

/** Whether "cb" names http://127.0.0.1:PORT with PORT in 49710..49725, an optional path and query,
    and nothing else (no user part, no fragment, no blanks, control bytes or backslashes). */
bool isAllowedCallback (std::string_view callback) noexcept;

/** The callback with "token" in its own query: in place of a "token" it had (any further ones
    removed), or added at the end; its other fields are kept as they were. Nothing when the
    callback is not allowed. */
std::optional<std::string> callbackWithToken (std::string_view callback, std::string_view token);
}
