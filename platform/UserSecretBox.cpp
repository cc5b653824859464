/*
 * Seals short secrets with libsodium's secretbox under a key kept in a file, and opens them again.
 * Both directions load the key afresh for the call and wipe it on the way out. Only protect may
 * create or replace the key file; open just reads it. The stored text is the marker followed by
 * base64 of nonce, authentication tag and ciphertext, in that order, and open undoes those layers
 * from the outside in.
 */
#include "UserSecretBox.h"

#include "Sodium.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace korvid
{
namespace
{
constexpr std::string_view marker = "sbx1:";
using Key = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

struct ScopedFd
{
    explicit ScopedFd (int f) : fd (f) {}
    ~ScopedFd() { if (fd >= 0) ::close (fd); }
    ScopedFd (const ScopedFd&) = delete;
    ScopedFd& operator= (const ScopedFd&) = delete;
    int fd;
};

enum class KeyRead { ok, missing, malformed };

// Asks for one byte beyond the key, so a file that is too long is malformed just like one that is
// too short. A symbolic link in place of the file, or a refused open, is malformed too; only
// ENOENT counts as missing.
KeyRead readKey (const std::string& path, Key& key)
{
    ScopedFd file { ::open (path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC) };

    if (file.fd < 0)
        return errno == ENOENT ? KeyRead::missing : KeyRead::malformed;

    unsigned char extra = 0;
    const auto got = ::read (file.fd, key.data(), key.size());
    const auto more = ::read (file.fd, &extra, 1);
    return (got == (ssize_t) key.size() && more == 0) ? KeyRead::ok : KeyRead::malformed;
}

// Writes a fresh key to a private temporary file (O_EXCL, 0600), then publishes it: by link when
// no key may exist yet, so that two processes starting together agree on the first one published,
// or by rename when an unusable key is being replaced.
bool publishNewKey (const std::string& path, bool replace)
{
    auto pattern = path + ".XXXXXX";
    std::vector<char> name (pattern.begin(), pattern.end());
    name.push_back (0);

    ScopedFd temp { ::mkostemp (name.data(), O_CLOEXEC) };

    if (temp.fd < 0)
        return false;

    Key fresh;
    randombytes_buf (fresh.data(), fresh.size());
    const bool written = ::write (temp.fd, fresh.data(), fresh.size()) == (ssize_t) fresh.size()
                         && ::fsync (temp.fd) == 0;
    sodium_memzero (fresh.data(), fresh.size());

    bool published = false;

    if (written)
    {
        // EEXIST means another process published first. That counts as success, because loadKey
        // then reads the file again and picks up that key; fresh itself is never handed back.
        if (replace)
            published = ::rename (name.data(), path.c_str()) == 0;
        else
            published = ::link (name.data(), path.c_str()) == 0 || errno == EEXIST;
    }

    ::unlink (name.data());
    return published;
}

// mayWrite: make the key when there is none, and replace one that cannot be read.
bool loadKey (const std::string& path, Key& key, bool mayWrite)
{
    // On a first run, attempt 0 finds no file and publishes one, and attempt 1 reads it. The third
    // attempt leaves room for one more replacement.
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        const auto read = readKey (path, key);

        if (read == KeyRead::ok)
            return true;

        if (! mayWrite || ! publishNewKey (path, read == KeyRead::malformed))
            return false;
    }

    return false;
}

// Wipes the key on every way out of protect and open, early returns included.
struct KeyHolder
{
    Key key {};
    ~KeyHolder() { sodium_memzero (key.data(), key.size()); }
};
}

UserSecretBox::UserSecretBox (std::string keyFilePath) : keyFile (std::move (keyFilePath))
{
    ensureSodium();
}

bool UserSecretBox::isProtected (std::string_view text) noexcept
{
    return text.substr (0, marker.size()) == marker;
}

std::optional<std::string> UserSecretBox::protect (std::string_view secret) const
{
    // Sealing is the user's own act (a sign-in): a key file that cannot be read is replaced.
    KeyHolder holder;

    if (! loadKey (keyFile, holder.key, true))
        return std::nullopt;

    // A 10-byte secret takes 24 bytes of nonce, 16 of tag and 10 of ciphertext: 50 in all, or 68
    // base64 characters.
    std::vector<unsigned char> sealed (crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + secret.size());
    // Each sealing needs its own nonce under a key; it is stored openly in front.
    randombytes_buf (sealed.data(), crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy (sealed.data() + crypto_secretbox_NONCEBYTES,
                           reinterpret_cast<const unsigned char*> (secret.data()), secret.size(),
                           sealed.data(), holder.key.data());

    constexpr int variant = sodium_base64_VARIANT_ORIGINAL;
    std::string text (sodium_base64_encoded_len (sealed.size(), variant), '\0');
    sodium_bin2base64 (text.data(), text.size(), sealed.data(), sealed.size(), variant);
    text.resize (text.size() - 1); // the encoder's terminator
    return std::string (marker) + text;
}

std::optional<std::string> UserSecretBox::open (std::string_view protectedText) const
{
    if (! isProtected (protectedText))
        return std::nullopt;

    const auto encoded = protectedText.substr (marker.size());
    std::vector<unsigned char> sealed (encoded.size());
    size_t sealedLength = 0;

    // The length check also keeps the subtraction for the secret's size below from wrapping.
    // Exactly nonce plus tag is accepted and stands for an empty secret.
    if (encoded.empty()
        || sodium_base642bin (sealed.data(), sealed.size(), encoded.data(), encoded.size(), nullptr,
                           &sealedLength, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0
        || sealedLength < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
        return std::nullopt;

    KeyHolder holder;

    if (! loadKey (keyFile, holder.key, false))
        return std::nullopt;

    std::string secret (sealedLength - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');

    // Fails when the tag does not match, as with altered text or a replaced key.
    if (crypto_secretbox_open_easy (reinterpret_cast<unsigned char*> (secret.data()),
                                    sealed.data() + crypto_secretbox_NONCEBYTES,
                                    sealedLength - crypto_secretbox_NONCEBYTES,
                                    sealed.data(), holder.key.data()) != 0)
        return std::nullopt;

    return secret;
}
}
