#pragma once
// The stream key a live code yields, and the sealing of stream packets with XChaCha20-Poly1305
// (the same construction and byte layout as Monocypher's crypto_aead_lock, so peers that seal with
// Monocypher open ours and we theirs).

#include "StreamPackets.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace korvid
{
using StreamKey = std::array<std::uint8_t, 32>;

constexpr std::size_t sealNonceBytes = 24;
constexpr std::size_t sealTagBytes = 16;

/** BLAKE2b-256 of the live code's bytes; false (and a zeroed key) for an empty code. */
bool deriveStreamKey (const std::uint8_t* code, std::size_t length, StreamKey& key) noexcept;

/** XChaCha20-Poly1305 with associated data: ciphertext and tag apart, as crypto_aead_lock. */
void aeadLock (const StreamKey& key, const std::uint8_t* nonce, const std::uint8_t* ad, std::size_t adLength,
               const std::uint8_t* plain, std::size_t length, std::uint8_t* cipher, std::uint8_t* tag) noexcept;

/** As crypto_aead_unlock; plain is written only when the tag verifies. */
bool aeadUnlock (const StreamKey& key, const std::uint8_t* nonce, const std::uint8_t* ad, std::size_t adLength,
                 const std::uint8_t* cipher, std::size_t length, const std::uint8_t* tag, std::uint8_t* plain) noexcept;

/** Seals a packet's payload behind its header (whose sealed flag the caller has set): writes a fresh
    nonce at out[0..24), the tag at [24..40) and the ciphertext from [40]. Returns length + 40. */
std::size_t sealPacket (const StreamKey& key, const std::uint8_t* header, const std::uint8_t* clear,
                        std::size_t length, std::uint8_t* out) noexcept;

/** Opens the sealed part behind a header into clear (expectedLength bytes, from the header's frame
    count and channels). False for a short or forged part, with clear left as it was. */
bool openPacket (const StreamKey& key, const std::uint8_t* header, const std::uint8_t* sealed,
                 std::size_t sealedLength, std::uint8_t* clear, std::size_t expectedLength) noexcept;
}
