#pragma once
// Protects short secrets (the account token) for the current user: sealed with a random per-user
// key that lives in a file only the user can read, stored as text with a marker that tells it from
// a plain value written before protection existed.

#include <optional>
#include <string>
#include <string_view>

namespace korvid
{
class UserSecretBox
{
public:
    /** keyFile: where the per-user key lives; made on first use (its folder must exist). */
    explicit UserSecretBox (std::string keyFile);

    /** The protected text form of secret, or nothing when no key can be had. */
    std::optional<std::string> protect (std::string_view secret) const;

    /** The secret inside a protected text, or nothing when it cannot be opened. */
    std::optional<std::string> open (std::string_view protectedText) const;

    /** True when text carries the protected form's marker (whether or not it opens). */
    static bool isProtected (std::string_view text) noexcept;

private:
    std::string keyFile;
};
}
