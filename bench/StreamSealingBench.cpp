// Sealing and opening one 128-frame "AUD0" packet, beside libsodium's own calls on the same bytes.

#include "transport/StreamSealing.h"

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <vector>

namespace
{
// One 128-frame stereo float packet, sealed once at construction so that the opening benchmarks
// have valid input: 128 frames of 2 channels at 4 bytes make the 1024 clear bytes.
struct Packet
{
    korvid::StreamKey key {};
    std::vector<std::uint8_t> header = std::vector<std::uint8_t> (20);
    std::vector<std::uint8_t> clear = std::vector<std::uint8_t> (1024);
    // A sealed packet is a 24-byte nonce, a 16-byte tag and then the ciphertext from byte 40, so
    // 1024 clear bytes take 1064.
    std::vector<std::uint8_t> sealed = std::vector<std::uint8_t> (1024 + 40);
    std::vector<std::uint8_t> opened = std::vector<std::uint8_t> (1024);

    Packet()
    {
        const std::string code = "hlvry-abcdefgh";
        korvid::deriveStreamKey (reinterpret_cast<const std::uint8_t*> (code.data()), code.size(), key);
        auto h = korvid::StreamPacketHeader::audio (48000, 1, 128);
        // Set before the header is written out, because those 20 bytes are authenticated with the
        // payload and must be the same at opening.
        h.flags = korvid::StreamPacketHeader::sealedFlag;
        h.write (header.data());

        for (size_t i = 0; i < clear.size(); ++i)
            clear[i] = (std::uint8_t) i;

        korvid::sealPacket (key, header.data(), clear.data(), clear.size(), sealed.data());
    }
};

void sealPacket (benchmark::State& state)
{
    Packet p;

    for (auto _ : state)
        benchmark::DoNotOptimize (korvid::sealPacket (p.key, p.header.data(), p.clear.data(), p.clear.size(), p.sealed.data()));

    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) p.clear.size());
}

void sodiumEncryptDetached (benchmark::State& state)
{
    Packet p;

    for (auto _ : state)
    {
        // A new nonce is drawn inside the timed loop, so its cost counts towards the libsodium
        // figure.
        randombytes_buf (p.sealed.data(), 24);
        crypto_aead_xchacha20poly1305_ietf_encrypt_detached (p.sealed.data() + 40, p.sealed.data() + 24, nullptr,
                                                             p.clear.data(), p.clear.size(), p.header.data(), 20,
                                                             nullptr, p.sealed.data(), p.key.data());
        benchmark::ClobberMemory();
    }

    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) p.clear.size());
}

void openPacket (benchmark::State& state)
{
    Packet p;

    for (auto _ : state)
        benchmark::DoNotOptimize (korvid::openPacket (p.key, p.header.data(), p.sealed.data(), p.sealed.size(),
                                                      p.opened.data(), p.opened.size()));

    // Counts the clear payload alone, without the 40 bytes of nonce and tag, so all four
    // benchmarks give comparable rates.
    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) p.clear.size());
}

void sodiumDecryptDetached (benchmark::State& state)
{
    Packet p;

    // Detached decryption takes the parts separately: ciphertext at 40, tag at 24, nonce at 0. The
    // key and header must match those used for sealing.
    for (auto _ : state)
        benchmark::DoNotOptimize (crypto_aead_xchacha20poly1305_ietf_decrypt_detached (
            p.opened.data(), nullptr, p.sealed.data() + 40, p.opened.size(), p.sealed.data() + 24, p.header.data(), 20,
            p.sealed.data(), p.key.data()));

    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) p.clear.size());
}
}

BENCHMARK (sealPacket);
BENCHMARK (sodiumEncryptDetached);
BENCHMARK (openPacket);
BENCHMARK (sodiumDecryptDetached);
