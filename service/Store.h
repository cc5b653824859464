#pragma once
// The service's data in one SQLite file: accounts, the hashes of their tokens, listen links with
// their options, and live codes with the time of their last registration. Every statement is
// prepared with parameters; nothing a client sends becomes part of the SQL.

#include "Tokens.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace korvid::service
{
enum class TokenKind
{
    account, // issued at sign-in; authorises the account's calls
    studio   // issued by the studio link; authorises the links list and link edits
};

struct Account
{
    std::int64_t id = 0;
    std::string email, name, avatar;
    std::int64_t maxFileBytes = 0;
};

struct Link
{
    std::int64_t id = 0;
    std::string publicId;
    std::int64_t accountId = 0;
    std::string title, message, pin;
    bool burn = false;
    int expiryDays = 7;
    bool allowDownload = false;
    std::string origin;
    std::string storedName, fileName, contentType;
    std::int64_t size = 0;
    std::int64_t createdAt = 0;

    std::int64_t expiresAt() const noexcept { return createdAt + std::int64_t (expiryDays) * 86400000; }
};

/** What a link edit changes; absent members stay as they were. */
struct LinkEdit
{
    std::optional<std::string> title, message, pin;
    std::optional<bool> burn, allowDownload;
    std::optional<int> expiryDays;
};

struct LiveCode
{
    std::string code;
    std::int64_t accountId = 0;
    std::string senderName;
    std::string address; // the host part of the address that registered it
    std::int64_t registeredAt = 0;
};

class Store
{
public:
    /** Opens (or creates) the database file, readable by this user alone; nothing, with the
        reason, when it cannot. */
    static std::unique_ptr<Store> open (const std::filesystem::path& file, std::string& error);
    ~Store();

    Store (const Store&) = delete;
    Store& operator= (const Store&) = delete;

    // Accounts
    std::optional<Account> createAccount (const std::string& email, const std::string& name,
                                          const std::optional<std::string>& passwordHash, std::int64_t maxFileBytes,
                                          std::int64_t nowMs);
    std::optional<Account> accountByEmail (const std::string& email);
    /** The stored password hash of an account; nothing when it has none. */
    std::optional<std::string> passwordHash (std::int64_t accountId);
    bool setMaxFileBytes (std::int64_t accountId, std::int64_t bytes);

    // Tokens
    /** A new token of the kind for the account; only its hash is stored. */
    std::string issueToken (std::int64_t accountId, TokenKind kind, std::int64_t nowMs,
                            std::optional<std::int64_t> expiresAtMs);
    std::optional<Account> accountForToken (std::string_view token, TokenKind kind, std::int64_t nowMs);
    bool revokeToken (std::string_view token);

    // Links
    /** Stores a new link; its token comes back in token (only its hash is kept). */
    bool addLink (Link& link, std::string& token);
    std::vector<Link> linksOf (std::int64_t accountId);
    /** Edits the account's link with that token; false when the account has no such link. */
    bool editLink (std::int64_t accountId, std::string_view token, const LinkEdit& edit);
    std::optional<Link> linkByPublicId (const std::string& publicId);

    // Live codes
    enum class Registration
    {
        registered,
        heldByAnother
    };

    /** Registers the code for the account (again) from that address, unless another account holds
        it while live. */
    Registration registerLive (const std::string& code, std::int64_t accountId, const std::string& senderName,
                               const std::string& address, std::int64_t nowMs, std::int64_t lifetimeMs);
    /** The code when it was registered less than lifetimeMs ago. */
    std::optional<LiveCode> liveCode (const std::string& code, std::int64_t nowMs, std::int64_t lifetimeMs);

    /** The file names of every stored upload (to tidy the files folder at start). */
    std::vector<std::string> storedFileNames();

private:
    explicit Store (sqlite3* db);
    sqlite3* db;
};
}
