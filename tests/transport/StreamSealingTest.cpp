/*
 * Checks how a stream key is derived from a code and how packets are sealed and opened with it.
 * The helpers follow a packet's path: keyFor hashes the code, sealAudio writes a header and seals
 * a payload under it, and opens tries to get the payload back. Fixed digests and a published
 * vector pin the exact bytes, which a round trip alone could not do. The other tests change the
 * key, the header or the sealed bytes and expect the open to be refused.
 */
#include "transport/StreamSealing.h"

#include "tests/support/Hex.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace korvid;
using korvid::test::fromHex;
using korvid::test::toHex;

namespace
{
// Drops the result of deriveStreamKey, so it is meant for codes that are not empty.
StreamKey keyFor (const std::string& code)
{
    StreamKey key;
    deriveStreamKey (reinterpret_cast<const std::uint8_t*> (code.data()), code.size(), key);
    return key;
}

// One packet in its parts: the header travels in the clear, sealed is what follows it, and clear
// is kept so that a test can compare it with what was opened.
struct SealedPacket
{
    std::vector<std::uint8_t> header = std::vector<std::uint8_t> (20);
    std::vector<std::uint8_t> sealed;
    std::vector<std::uint8_t> clear;
};

// The header has to be complete before the sealing, because its 20 bytes are authenticated along
// with the payload. Changing a header byte afterwards makes the open fail.
SealedPacket sealAudio (const StreamKey& key, std::uint32_t sequence = 7)
{
    SealedPacket p;
    auto header = StreamPacketHeader::audio (48000, sequence, 128);
    header.flags = StreamPacketHeader::sealedFlag;
    header.write (p.header.data());

    p.clear.resize (header.clearPayloadBytes());

    // The factor 31 is odd, so the pattern runs through all 256 byte values before it repeats: 5,
    // 36, 67 and so on. A shifted or swapped block would therefore show.
    for (size_t i = 0; i < p.clear.size(); ++i)
        p.clear[i] = (std::uint8_t) (i * 31 + 5);

    // 1024 payload bytes plus the 40 of overhead give 1064, which sealPacket must also return as
    // its count.
    p.sealed.resize (p.clear.size() + StreamPacketHeader::sealOverhead);
    EXPECT_EQ (sealPacket (key, p.header.data(), p.clear.data(), p.clear.size(), p.sealed.data()), p.sealed.size());
    return p;
}

// Fills the output with 0xaa first, so that a caller can tell an untouched buffer from a written
// one after a refusal.
bool opens (const StreamKey& key, const SealedPacket& p, std::vector<std::uint8_t>& out)
{
    out.assign (p.clear.size(), 0xaa);
    return openPacket (key, p.header.data(), p.sealed.data(), p.sealed.size(), out.data(), out.size());
}
}

// Values from Python's hashlib.blake2b(code, digest_size=32).
TEST (StreamKey, IsUnkeyedBlake2b256OfTheCode)
{
    const struct { std::string code, hex; } cases[] = {
        { "hlvry-abcdefgh", "09ca6f986cc264dc69588960f27cede670b339bd4bee834d8d7dfba1881e0c4a" },
        { "hlvry-23456789", "096fbedec944bc68ab213327804148784a5795d8f3077cc4319527db78339319" },
        { "a", "8928aae63c84d87ea098564d1e03ad813f107add474e56aedd286349c0c03ea4" },
        { std::string (32, 'x'), "ba012ca7fa479b9134af7c1cc1d22167ba6a3b96eabd315e5ba4b0e68faa76ba" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (toHex (keyFor (c.code)), c.hex) << c.code;
}

TEST (StreamKey, EmptyCodeYieldsNoKey)
{
    StreamKey key;
    // The old content must not survive a failed derivation, so the key starts out as something
    // other than the expected value.
    key.fill (0x55);
    EXPECT_FALSE (deriveStreamKey (nullptr, 0, key));
    EXPECT_EQ (key, StreamKey {});
}

// AEAD_XChaCha20_Poly1305 test vector, draft-irtf-cfrg-xchacha section A.3.1: pins byte
// compatibility with peers that seal with Monocypher's crypto_aead_lock.
TEST (StreamSealing, MatchesThePublishedXChaChaVector)
{
    // The text is 114 bytes long, one full 64-byte cipher block and a partial one of 50, so both
    // paths are compared with the vector.
    const std::string plain = "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for "
                              "the future, sunscreen would be it.";
    const auto aad = fromHex ("50515253c0c1c2c3c4c5c6c7");
    const auto nonce = fromHex ("404142434445464748494a4b4c4d4e4f5051525354555657");
    const auto keyBytes = fromHex ("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
    const std::string expectedCipher =
        "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb731c7f1b0b4aa6440bf3a82f4eda7e39"
        "ae64c6708c54c216cb96b72e1213b4522f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565d3fff9"
        "21f9664c97637da9768812f615c68b13b52e";
    const std::string expectedTag = "c0875924c1c7987947deafd8780acf49";

    StreamKey key;
    std::memcpy (key.data(), keyBytes.data(), key.size());

    std::vector<std::uint8_t> cipher (plain.size()), tag (16);
    aeadLock (key, nonce.data(), aad.data(), aad.size(), reinterpret_cast<const std::uint8_t*> (plain.data()),
              plain.size(), cipher.data(), tag.data());
    EXPECT_EQ (toHex (cipher), expectedCipher);
    EXPECT_EQ (toHex (tag), expectedTag);

    std::vector<std::uint8_t> opened (plain.size());
    ASSERT_TRUE (aeadUnlock (key, nonce.data(), aad.data(), aad.size(), cipher.data(), cipher.size(),
                             tag.data(), opened.data()));
    EXPECT_EQ (std::string (opened.begin(), opened.end()), plain);
}

TEST (StreamSealing, SealedPacketOpensWithTheCodesKeyOnly)
{
    const auto p = sealAudio (keyFor ("hlvry-abcdefgh"));
    std::vector<std::uint8_t> out;

    ASSERT_TRUE (opens (keyFor ("hlvry-abcdefgh"), p, out));
    EXPECT_EQ (out, p.clear);

    // A receiver given the code in another case derives another key.
    EXPECT_FALSE (opens (keyFor ("HLVRY-abcdefgh"), p, out));
}

TEST (StreamSealing, AnyChangedByteFailsTheOpen)
{
    const auto key = keyFor ("hlvry-abcdefgh");
    const auto original = sealAudio (key);

    for (size_t i = 0; i < original.header.size(); ++i)
    {
        // A fresh copy each round keeps the change to a single byte, so the failure names the byte
        // that was not covered.
        auto p = original;
        p.header[i] ^= 0x01;
        std::vector<std::uint8_t> out;
        EXPECT_FALSE (opens (key, p, out)) << "header byte " << i;
    }

    // The 1064 sealed bytes include the nonce and the tag, so a change to either is refused as
    // well as one to the ciphertext.
    for (size_t i = 0; i < original.sealed.size(); ++i)
    {
        auto p = original;
        p.sealed[i] ^= 0x80;
        std::vector<std::uint8_t> out;
        EXPECT_FALSE (opens (key, p, out)) << "sealed byte " << i;
    }
}

TEST (StreamSealing, ARefusedPacketLeavesTheOutputAsItWas)
{
    const auto key = keyFor ("hlvry-abcdefgh");
    auto forged = sealAudio (key);
    forged.sealed.back() ^= 1;

    std::vector<std::uint8_t> out;
    EXPECT_FALSE (opens (key, forged, out));
    // No plaintext may reach the caller before the tag is verified; the 0xaa fill is still there
    // in full.
    EXPECT_EQ (out, std::vector<std::uint8_t> (forged.clear.size(), 0xaa));

    // Shorter than expected + 40: refused before any work.
    const auto good = sealAudio (key);
    out.assign (good.clear.size(), 0xaa);
    // The caller expects 1024 clear bytes, which needs 1064 sealed ones, and 1063 are given.
    EXPECT_FALSE (openPacket (key, good.header.data(), good.sealed.data(), good.sealed.size() - 1, out.data(),
                              good.clear.size()));
    EXPECT_EQ (out, std::vector<std::uint8_t> (good.clear.size(), 0xaa));
}

TEST (StreamSealing, EqualPayloadsGetDifferentNonces)
{
    const auto key = keyFor ("hlvry-abcdefgh");
    // Key, header, sequence number and payload are the same in both calls, so the nonce is the one
    // input left that can make the results differ.
    const auto a = sealAudio (key);
    const auto b = sealAudio (key);

    EXPECT_EQ (a.clear, b.clear);
    // The nonce is the first 24 bytes of the sealed part.
    EXPECT_NE (std::vector<std::uint8_t> (a.sealed.begin(), a.sealed.begin() + 24),
               std::vector<std::uint8_t> (b.sealed.begin(), b.sealed.begin() + 24));
    EXPECT_NE (a.sealed, b.sealed);
}
