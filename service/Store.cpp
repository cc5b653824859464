/*
 * Keeps accounts, tokens, links and live codes in one SQLite database. Store::open prepares the
 * file and its tables and hands the connection to a Store; each method then prepares a Statement,
 * binds its values, steps it and copies the result out before the statement ends. Account, studio
 * and link tokens are stored as hashes, so the plain token exists only in what issueToken and
 * addLink give back. The time comes from the caller, which lets expiry follow the service's own
 * clock. Methods that change rows in place use the connection's change count to tell whether a row
 * matched.
 */
#include "Store.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvid::service
{
namespace
{
/** One prepared statement, finalised with its scope. */
class Statement
{
public:
    // A failed prepare leaves stmt null, and callers need not check for it: SQLite refuses to bind
    // to a null statement without harm, row() returns false and run() does too. Finalising null
    // does nothing.
    Statement (sqlite3* db, const char* sql)
    {
        if (sqlite3_prepare_v2 (db, sql, -1, &stmt, nullptr) != SQLITE_OK)
            stmt = nullptr;
    }

    ~Statement() { sqlite3_finalize (stmt); }

    // A copy would finalise the same statement twice.
    Statement (const Statement&) = delete;
    Statement& operator= (const Statement&) = delete;

    bool ok() const noexcept { return stmt != nullptr; }

    // Indexes count from 1 here, whereas the columns read by integer, text and isNull count from
    // 0.
    Statement& bind (int index, std::int64_t value)
    {
        sqlite3_bind_int64 (stmt, index, value);
        return *this;
    }

    Statement& bind (int index, std::string_view text)
    {
        // SQLITE_TRANSIENT has SQLite copy the bytes during the call, so temporaries may be bound.
        // The length is passed because a string_view need not end in a zero byte.
        sqlite3_bind_text (stmt, index, text.data(), int (text.size()), SQLITE_TRANSIENT);
        return *this;
    }

    // Hashes go in and are looked up as blobs. SQLite never finds a blob equal to text, so both
    // sides have to use this overload.
    Statement& bind (int index, const TokenHash& hash)
    {
        sqlite3_bind_blob (stmt, index, hash.data(), int (hash.size()), SQLITE_TRANSIENT);
        return *this;
    }

    Statement& bindNull (int index)
    {
        sqlite3_bind_null (stmt, index);
        return *this;
    }

    /** true while a row is there; false at the end or on failure (see done). */
    bool row()
    {
        if (stmt == nullptr)
            return false;

        result = sqlite3_step (stmt);
        return result == SQLITE_ROW;
    }

    /** Runs a statement that returns no rows; true when it worked. */
    bool run()
    {
        row();
        // One step carries an INSERT, UPDATE or DELETE through to SQLITE_DONE. A statement that
        // was never prepared keeps the initial SQLITE_OK, which is not SQLITE_DONE, and so counts
        // as failed.
        return result == SQLITE_DONE;
    }

    // The column readers are valid only after row() has returned true, and until it is called
    // again. A NULL reads as 0 here and as an empty string in text, so use isNull where the
    // difference matters.
    std::int64_t integer (int column) const { return sqlite3_column_int64 (stmt, column); }

    std::string text (int column) const
    {
        // The text is fetched before its byte count, since fetching may convert the value and
        // change its length.
        const auto* p = reinterpret_cast<const char*> (sqlite3_column_text (stmt, column));
        return p != nullptr ? std::string (p, std::size_t (sqlite3_column_bytes (stmt, column))) : std::string {};
    }

    bool isNull (int column) const { return sqlite3_column_type (stmt, column) == SQLITE_NULL; }

private:
    sqlite3_stmt* stmt = nullptr;
    int result = SQLITE_OK;
};

// These words must match the CHECK on tokens.kind, or the insert in issueToken fails.
const char* kindName (TokenKind kind) noexcept
{
    return kind == TokenKind::account ? "account" : "studio";
}

// Run at each opening, so each statement must bear repeating. Foreign keys are switched on per
// connection; without that the cascades and the account checks would not apply. CREATE TABLE IF
// NOT EXISTS leaves an existing table as it is, so a new column needs an ALTER as well. NOCASE
// makes addresses that differ only in ASCII case the same account, and a NULL expires_at means the
// token does not expire.
constexpr const char* schema = R"sql(
PRAGMA journal_mode = WAL;
PRAGMA foreign_keys = ON;
CREATE TABLE IF NOT EXISTS accounts (
    id INTEGER PRIMARY KEY,
    email TEXT NOT NULL UNIQUE COLLATE NOCASE,
    name TEXT NOT NULL,
    avatar TEXT NOT NULL DEFAULT '',
    password_hash TEXT,
    max_file_bytes INTEGER NOT NULL,
    created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS tokens (
    hash BLOB PRIMARY KEY,
    kind TEXT NOT NULL CHECK (kind IN ('account', 'studio')),
    account_id INTEGER NOT NULL REFERENCES accounts (id) ON DELETE CASCADE,
    created_at INTEGER NOT NULL,
    expires_at INTEGER);
CREATE TABLE IF NOT EXISTS links (
    id INTEGER PRIMARY KEY,
    public_id TEXT NOT NULL UNIQUE,
    token_hash BLOB NOT NULL UNIQUE,
    account_id INTEGER NOT NULL REFERENCES accounts (id) ON DELETE CASCADE,
    title TEXT NOT NULL,
    message TEXT NOT NULL,
    pin TEXT NOT NULL,
    burn INTEGER NOT NULL,
    expiry_days INTEGER NOT NULL,
    allow_download INTEGER NOT NULL,
    origin TEXT NOT NULL,
    stored_name TEXT NOT NULL,
    file_name TEXT NOT NULL,
    content_type TEXT NOT NULL,
    size INTEGER NOT NULL,
    created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS live_codes (
    code TEXT PRIMARY KEY,
    account_id INTEGER NOT NULL REFERENCES accounts (id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    address TEXT NOT NULL DEFAULT '',
    registered_at INTEGER NOT NULL);
)sql";

/** Databases made before live codes kept the registering address gain the column (empty: such a
    code takes no "HOST" until its sender registers it again, as it does every 240 s). */
constexpr const char* addressColumn = "SELECT 1 FROM pragma_table_info ('live_codes') WHERE name = 'address'";
// SQLite adds a NOT NULL column only with a default that is not NULL. Keep the definition the same
// as in the schema.
constexpr const char* addAddressColumn = "ALTER TABLE live_codes ADD COLUMN address TEXT NOT NULL DEFAULT ''";

/** The database, its write-ahead log and its shared memory readable by this user alone: SQLite
    makes the last two with the database's own mode. */
bool keepPrivate (const std::filesystem::path& file, std::string& error)
{
    // The mode given to open counts only when the file is created, so fchmod also narrows one that
    // was there before. It works on the open descriptor, hence on the very file just opened.
    // O_NOFOLLOW refuses a symbolic link as the file itself.
    const int fd = ::open (file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);

    if (fd < 0 || ::fchmod (fd, 0600) != 0)
    {
        // The message is built before the close, which could overwrite errno.
        error = "cannot open the database " + file.string() + ": " + std::strerror (errno);

        if (fd >= 0)
            ::close (fd);

        return false;
    }

    ::close (fd);

    for (const auto* suffix : { "-wal", "-shm" })
        ::chmod ((file.string() + suffix).c_str(), 0600); // there only after a run that did not end cleanly

    return true;
}

// readLink picks these up by position, so a column added or moved here must be added or moved
// there too. The token's hash is left out: a Link that has been read back cannot identify its
// token.
constexpr const char* linkColumns =
    "id, public_id, account_id, title, message, pin, burn, expiry_days, allow_download, "
    "origin, stored_name, file_name, content_type, size, created_at";

Link readLink (const Statement& s)
{
    Link l;
    l.id = s.integer (0);
    l.publicId = s.text (1);
    l.accountId = s.integer (2);
    l.title = s.text (3);
    l.message = s.text (4);
    l.pin = s.text (5);
    l.burn = s.integer (6) != 0;
    l.expiryDays = int (s.integer (7));
    l.allowDownload = s.integer (8) != 0;
    l.origin = s.text (9);
    l.storedName = s.text (10);
    l.fileName = s.text (11);
    l.contentType = s.text (12);
    l.size = s.integer (13);
    l.createdAt = s.integer (14);
    return l;
}

// Expects id, email, name, avatar and max_file_bytes in that order, as accountByEmail and
// accountForToken select them.
Account readAccount (const Statement& s)
{
    return { s.integer (0), s.text (1), s.text (2), s.text (3), s.integer (4) };
}
}

std::unique_ptr<Store> Store::open (const std::filesystem::path& file, std::string& error)
{
    sqlite3* db = nullptr;

    // Comes before SQLite opens the file, so that the log and shared memory it creates take over
    // the private mode.
    if (! keepPrivate (file, error))
        return nullptr;

    if (sqlite3_open_v2 (file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, nullptr)
        != SQLITE_OK)
    {
        // SQLite usually hands back a connection even when opening fails; it holds the message and
        // still has to be closed.
        error = "cannot open the database " + file.string() + ": " + sqlite3_errmsg (db);
        sqlite3_close (db);
        return nullptr;
    }

    // Waits up to two seconds for another connection's lock instead of failing at once. Set before
    // the schema runs, so the setup waits too.
    sqlite3_busy_timeout (db, 2000);
    char* message = nullptr;

    auto status = sqlite3_exec (db, schema, nullptr, nullptr, &message);

    // The temporary Statement is finalised at the end of the condition, before the ALTER runs. A
    // new database already has the column from the schema, so a row is found and nothing is
    // altered.
    if (status == SQLITE_OK && ! Statement (db, addressColumn).row())
        status = sqlite3_exec (db, addAddressColumn, nullptr, nullptr, &message);

    if (status != SQLITE_OK)
    {
        error = std::string ("cannot set up the database: ") + (message != nullptr ? message : "");
        sqlite3_free (message);
        sqlite3_close (db);
        return nullptr;
    }

    // The Store owns the connection from here on; each earlier return after the opening closes it.
    return std::unique_ptr<Store> (new Store (db));
}

Store::Store (sqlite3* d) : db (d) {}

Store::~Store()
{
    // SQLite refuses to close a connection with unfinalised statements, so no Statement may
    // outlive the method that made it.
    sqlite3_close (db);
}

// Without a hash the account has no password, and passwordHash later gives nothing for it.
std::optional<Account> Store::createAccount (const std::string& email, const std::string& name,
                                             const std::optional<std::string>& passwordHash, std::int64_t maxFileBytes,
                                             std::int64_t nowMs)
{
    Statement s (db, "INSERT INTO accounts (email, name, password_hash, max_file_bytes, created_at) "
                     "VALUES (?, ?, ?, ?, ?)");
    s.bind (1, email).bind (2, name).bind (4, maxFileBytes).bind (5, nowMs);

    if (passwordHash)
        s.bind (3, *passwordHash);
    else
        s.bindNull (3);

    if (! s.run())
        return std::nullopt; // the address is taken

    // Built from the arguments, not read back: the empty avatar equals the column's default, and
    // the row id is the id because that is the INTEGER PRIMARY KEY.
    return Account { sqlite3_last_insert_rowid (db), email, name, {}, maxFileBytes };
}

// The comparison follows the column's NOCASE, so "ANN" finds "ann"; the account returned has the
// stored spelling.
std::optional<Account> Store::accountByEmail (const std::string& email)
{
    Statement s (db, "SELECT id, email, name, avatar, max_file_bytes FROM accounts WHERE email = ?");
    s.bind (1, email);

    if (! s.row())
        return std::nullopt;

    return readAccount (s);
}

// Gives nothing both for an unknown account and for one without a password.
std::optional<std::string> Store::passwordHash (std::int64_t accountId)
{
    Statement s (db, "SELECT password_hash FROM accounts WHERE id = ?");
    s.bind (1, accountId);

    if (! s.row() || s.isNull (0))
        return std::nullopt;

    return s.text (0);
}

bool Store::setMaxFileBytes (std::int64_t accountId, std::int64_t bytes)
{
    Statement s (db, "UPDATE accounts SET max_file_bytes = ? WHERE id = ?");
    // The count belongs to the connection's latest change, so it is read right after run(). SQLite
    // counts matched rows even when the value stays the same, so 1 means the account exists.
    return s.bind (1, bytes).bind (2, accountId).run() && sqlite3_changes (db) == 1;
}

// expiresAtMs is a point in time, not a duration. The result is empty when the insert fails, for
// example when the account does not exist.
std::string Store::issueToken (std::int64_t accountId, TokenKind kind, std::int64_t nowMs,
                               std::optional<std::int64_t> expiresAtMs)
{
    const auto token = makeToken();
    Statement s (db, "INSERT INTO tokens (hash, kind, account_id, created_at, expires_at) VALUES (?, ?, ?, ?, ?)");
    s.bind (1, hashToken (token)).bind (2, kindName (kind)).bind (3, accountId).bind (4, nowMs);

    if (expiresAtMs)
        s.bind (5, *expiresAtMs);
    else
        s.bindNull (5);

    return s.run() ? token : std::string {};
}

// The kind must match as well as the hash, so a studio token does not pass as an account token. A
// token expiring at 5000 works at 4999 and no longer at 5000.
std::optional<Account> Store::accountForToken (std::string_view token, TokenKind kind, std::int64_t nowMs)
{
    Statement s (db, "SELECT a.id, a.email, a.name, a.avatar, a.max_file_bytes FROM tokens t "
                     "JOIN accounts a ON a.id = t.account_id "
                     "WHERE t.hash = ? AND t.kind = ? AND (t.expires_at IS NULL OR t.expires_at > ?)");
    s.bind (1, hashToken (token)).bind (2, kindName (kind)).bind (3, nowMs);

    if (! s.row())
        return std::nullopt;

    return readAccount (s);
}

// Works for either kind. Revoking the same token again returns false, as its row is gone.
bool Store::revokeToken (std::string_view token)
{
    Statement s (db, "DELETE FROM tokens WHERE hash = ?");
    return s.bind (1, hashToken (token)).run() && sqlite3_changes (db) > 0;
}

// Fills in the link's public id and the token before the insert, and the row id after it. When it
// returns false, the token and public id belong to no stored link and must not be handed out.
bool Store::addLink (Link& link, std::string& token)
{
    token = makeToken();
    link.publicId = makePublicId();

    Statement s (db, "INSERT INTO links (public_id, token_hash, account_id, title, message, pin, burn, expiry_days, "
                     "allow_download, origin, stored_name, file_name, content_type, size, created_at) "
                     "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    s.bind (1, link.publicId).bind (2, hashToken (token)).bind (3, link.accountId).bind (4, link.title);
    s.bind (5, link.message)
        .bind (6, link.pin)
        .bind (7, std::int64_t (link.burn))
        .bind (8, std::int64_t (link.expiryDays));
    s.bind (9, std::int64_t (link.allowDownload)).bind (10, link.origin).bind (11, link.storedName);
    s.bind (12, link.fileName).bind (13, link.contentType).bind (14, link.size).bind (15, link.createdAt);

    if (! s.run())
        return false;

    link.id = sqlite3_last_insert_rowid (db);
    return true;
}

// Newest first; links made in the same millisecond are ordered by id, the later insert first.
std::vector<Link> Store::linksOf (std::int64_t accountId)
{
    const auto sql =
        std::string ("SELECT ") + linkColumns + " FROM links WHERE account_id = ? ORDER BY created_at DESC, id DESC";
    Statement s (db, sql.c_str());
    s.bind (1, accountId);

    std::vector<Link> links;

    while (s.row())
        links.push_back (readLink (s));

    return links;
}

bool Store::editLink (std::int64_t accountId, std::string_view token, const LinkEdit& e)
{
    // Absent values keep the stored ones: COALESCE (NULL, column) is the column.
    Statement s (db, "UPDATE links SET title = COALESCE (?, title), message = COALESCE (?, message), "
                     "pin = COALESCE (?, pin), burn = COALESCE (?, burn), expiry_days = COALESCE (?, expiry_days), "
                     "allow_download = COALESCE (?, allow_download) WHERE token_hash = ? AND account_id = ?");
    // Only an absent value becomes NULL. A present but empty string is stored, so an empty pin
    // replaces the one before.
    auto text = [&s] (int i, const std::optional<std::string>& v)
    {
        v ? s.bind (i, *v) : s.bindNull (i);
    };
    auto number = [&s] (int i, std::optional<std::int64_t> v)
    {
        v ? s.bind (i, *v) : s.bindNull (i);
    };

    text (1, e.title);
    text (2, e.message);
    text (3, e.pin);
    // Tests whether burn was given, not what it says: a given false is bound as 0 and stored, an
    // absent one as NULL.
    number (4, e.burn ? std::optional<std::int64_t> (*e.burn) : std::nullopt);
    number (5, e.expiryDays ? std::optional<std::int64_t> (*e.expiryDays) : std::nullopt);
    number (6, e.allowDownload ? std::optional<std::int64_t> (*e.allowDownload) : std::nullopt);
    s.bind (7, hashToken (token)).bind (8, accountId);

    // False when the token matches no link or the link is another account's. An edit with nothing
    // in it still counts its row, and so returns true.
    return s.run() && sqlite3_changes (db) == 1;
}

// Filters by public id alone. Pin, burn and expiry days come back as data for the caller to apply.
std::optional<Link> Store::linkByPublicId (const std::string& publicId)
{
    const auto sql = std::string ("SELECT ") + linkColumns + " FROM links WHERE public_id = ?";
    Statement s (db, sql.c_str());
    s.bind (1, publicId);

    if (! s.row())
        return std::nullopt;

    return readLink (s);
}

// A new code is inserted, and the same account may renew at any time. Another account gets the
// code only once it has lapsed: with a lifetime of 300000 and a registration at 1000000, a try at
// 1299999 compares with 999999 and changes no row, while one at 1300000 takes it over.
Store::Registration Store::registerLive (const std::string& code, std::int64_t accountId, const std::string& senderName,
                                         const std::string& address, std::int64_t nowMs, std::int64_t lifetimeMs)
{
    // A code that another account registered stays theirs while it is live.
    Statement s (db, "INSERT INTO live_codes (code, account_id, name, address, registered_at) VALUES (?, ?, ?, ?, ?) "
                     "ON CONFLICT (code) DO UPDATE SET account_id = excluded.account_id, name = excluded.name, "
                     "address = excluded.address, registered_at = excluded.registered_at "
                     "WHERE live_codes.account_id = excluded.account_id OR live_codes.registered_at <= ?");
    s.bind (1, code).bind (2, accountId).bind (3, senderName).bind (4, address).bind (5, nowMs);
    s.bind (6, nowMs - lifetimeMs);
    return s.run() && sqlite3_changes (db) == 1 ? Registration::registered : Registration::heldByAnother;
}

// The strict comparison is the exact opposite of the one in registerLive, so a code is open to
// others from the very millisecond it stops being live. Lapsed rows are passed over, not deleted.
std::optional<LiveCode> Store::liveCode (const std::string& code, std::int64_t nowMs, std::int64_t lifetimeMs)
{
    Statement s (db, "SELECT code, account_id, name, address, registered_at FROM live_codes "
                     "WHERE code = ? AND registered_at > ?");
    s.bind (1, code).bind (2, nowMs - lifetimeMs);

    if (! s.row())
        return std::nullopt;

    return LiveCode { s.text (0), s.integer (1), s.text (2), s.text (3), s.integer (4) };
}

// Covers the links of all accounts, in no promised order.
std::vector<std::string> Store::storedFileNames()
{
    Statement s (db, "SELECT stored_name FROM links");
    std::vector<std::string> names;

    while (s.row())
        names.push_back (s.text (0));

    return names;
}
}
