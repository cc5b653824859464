/*
 * Derives a key from a live code and uses it to seal and open packet payloads through libsodium.
 * The packet functions add the wire layout, nonce then tag then ciphertext, on top of the two
 * detached AEAD functions. The clear header goes in as associated data, so it stays readable but
 * cannot change without the tag failing.
 */
#include "StreamSealing.h"

#include "platform/RandomBytes.h"
#include "platform/Sodium.h"

namespace korvid
{
bool deriveStreamKey (const std::uint8_t* code, std::size_t length, StreamKey& key) noexcept
{
    // Cleared first, so a refused code cannot leave an earlier key in place.
    key.fill (0);

    if (code == nullptr || length == 0)
        return false;

    ensureSodium();
    // A null key of length 0 selects the unkeyed hash; the same code therefore yields the same key
    // on both ends.
    crypto_generichash (key.data(), key.size(), code, length, nullptr, 0);
    return true;
}

void aeadLock (const StreamKey& key, const std::uint8_t* nonce, const std::uint8_t* ad, std::size_t adLength,
               const std::uint8_t* plain, std::size_t length, std::uint8_t* cipher, std::uint8_t* tag) noexcept
{
    ensureSodium();
    crypto_aead_xchacha20poly1305_ietf_encrypt_detached (cipher, tag, nullptr, plain, length, ad, adLength,
                                                         nullptr, nonce, key.data());
}

bool aeadUnlock (const StreamKey& key, const std::uint8_t* nonce, const std::uint8_t* ad, std::size_t adLength,
                 const std::uint8_t* cipher, std::size_t length, const std::uint8_t* tag, std::uint8_t* plain) noexcept
{
    ensureSodium();

    // libsodium zeroes its output when the tag fails; check the tag alone first (a null output
    // only verifies) so that a refused packet leaves the caller's buffer as it was.
    if (crypto_aead_xchacha20poly1305_ietf_decrypt_detached (nullptr, nullptr, cipher, length, tag, ad, adLength,
                                                             nonce, key.data()) != 0)
        return false;

    // Authenticates once more while decrypting, this time with the real output.
    return crypto_aead_xchacha20poly1305_ietf_decrypt_detached (plain, nullptr, cipher, length, tag, ad, adLength,
                                                                nonce, key.data()) == 0;
}

std::size_t sealPacket (const StreamKey& key, const std::uint8_t* header, const std::uint8_t* clear,
                        std::size_t length, std::uint8_t* out) noexcept
{
    // The key stays the same from packet to packet, so each needs its own nonce; 24 random bytes
    // make a repeat negligible without keeping a counter.
    randomBytes (out, sealNonceBytes);
    aeadLock (key, out, header, StreamPacketHeader::size, clear, length, out + sealNonceBytes + sealTagBytes,
              out + sealNonceBytes);
    return length + StreamPacketHeader::sealOverhead;
}

bool openPacket (const StreamKey& key, const std::uint8_t* header, const std::uint8_t* sealed,
                 std::size_t sealedLength, std::uint8_t* clear, std::size_t expectedLength) noexcept
{
    // A 1024-byte payload needs at least 1064 sealed bytes. The length is compared by addition,
    // since subtracting 40 from a short part would wrap around.
    if (sealedLength < expectedLength + StreamPacketHeader::sealOverhead)
        return false;

    return aeadUnlock (key, sealed, header, StreamPacketHeader::size, sealed + sealNonceBytes + sealTagBytes,
                       expectedLength, sealed + sealNonceBytes, clear);
}
}
