#!/usr/bin/env python3
"""Reference audio for the loading and resampler tests, written without the project's code or JUCE.

  reference_audio.py wav PATH RATE CHANNELS SECONDS [--bits 16|24] [--signal music|silence|levels]
  reference_audio.py aiff PATH RATE CHANNELS SECONDS [--signal ...]
  reference_audio.py float-wav PATH RATE CHANNELS SECONDS     music with NaN and infinities at frames 10, 11, 12
  reference_audio.py claim-wav PATH RATE CHANNELS SECONDS     16-bit header whose data chunk claims SECONDS, no data
  reference_audio.py sparse-wav PATH RATE CHANNELS SECONDS    16-bit header and a hole as long as the data (silence)
  reference_audio.py resample IN OUT FROM TO                  the windowed-sinc conversion, written from its formula

Signals: "music" is a few tones under a slow swell; "levels" holds channel c at the constant
(c + 1) / 16; "silence" is zeros. Raw files (resample) are little-endian 32-bit floats.
"""

import math
import struct
import sys
import warnings
import wave

with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    import aifc


def sample(signal, rate, channel, i):
    if signal == "silence":
        return 0.0
    if signal == "levels":
        return (channel + 1) / 16.0
    t = i / rate
    swell = 0.6 + 0.4 * math.sin(2 * math.pi * 0.7 * t + channel)
    return swell * (0.25 * math.sin(2 * math.pi * 220.0 * t + 0.3 * channel)
                    + 0.12 * math.sin(2 * math.pi * 1375.0 * t)
                    + 0.06 * math.sin(2 * math.pi * 6100.0 * t + channel))


def frames_of(rate, channels, seconds, signal):
    n = round(rate * seconds)
    return [[sample(signal, rate, c, i) for c in range(channels)] for i in range(n)]


def to_int(x, bits):
    full = (1 << (bits - 1)) - 1
    return max(-full - 1, min(full, round(x * full)))


def write_wav(path, rate, channels, seconds, bits, signal):
    with wave.open(path, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(bits // 8)
        w.setframerate(rate)
        data = bytearray()
        for frame in frames_of(rate, channels, seconds, signal):
            for x in frame:
                data += to_int(x, bits).to_bytes(bits // 8, "little", signed=True)
        w.writeframes(bytes(data))


def write_aiff(path, rate, channels, seconds, signal):
    with aifc.open(path, "wb") as a:
        a.setnchannels(channels)
        a.setsampwidth(2)
        a.setframerate(rate)
        data = bytearray()
        for frame in frames_of(rate, channels, seconds, signal):
            for x in frame:
                data += struct.pack(">h", to_int(x, 16))
        a.writeframes(bytes(data))


def wav_header(rate, channels, format_tag, bits, data_bytes):
    block = channels * bits // 8
    fmt = struct.pack("<HHIIHH", format_tag, channels, rate, rate * block, block, bits)
    return (b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + data_bytes) + b"WAVE"
            + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", data_bytes))


def write_float_wav(path, rate, channels, seconds):
    frames = frames_of(rate, channels, seconds, "music")
    specials = {10: float("nan"), 11: float("inf"), 12: float("-inf")}
    data = bytearray()
    for i, frame in enumerate(frames):
        for x in frame:
            data += struct.pack("<f", specials.get(i, x))
    with open(path, "wb") as f:
        f.write(wav_header(rate, channels, 3, 32, len(data)) + data)


def write_claim_wav(path, rate, channels, seconds, sparse):
    data_bytes = round(rate * seconds) * channels * 2
    with open(path, "wb") as f:
        f.write(wav_header(rate, channels, 1, 16, data_bytes))
        if sparse:
            f.truncate(f.tell() + data_bytes)


def kernel_table(crossings=24, phases=512, beta=9.0):
    def i0(x):
        q, term, total = x * x / 4.0, 1.0, 1.0
        for k in range(1, 64):
            term = term * q / (k * k)
            total += term
            if term < total * 1e-17:
                break
        return total

    table = []
    for i in range(crossings * phases + 2):
        d = i / phases
        if d >= crossings:
            table.append(0.0)
            continue
        sinc = 1.0 if i == 0 else math.sin(math.pi * d) / (math.pi * d)
        r = d / crossings
        table.append(sinc * i0(beta * math.sqrt(max(0.0, 1.0 - r * r))) / i0(beta))
    return table


def resample(inp, out, source_rate, target_rate):
    with open(inp, "rb") as f:
        raw = f.read()
    x = struct.unpack("<%df" % (len(raw) // 4), raw)
    table, phases = kernel_table(), 512
    ratio = source_rate / target_rate
    n = len(x) * target_rate // source_rate
    m = min(1.0 / ratio, 1.0) * 0.97
    h = 24 / m

    def kernel(d):
        p = d * phases
        if not (0 <= p < len(table) - 1):
            return 0.0
        j = math.floor(p)
        return table[j] + (p - j) * (table[j + 1] - table[j])

    y = []
    for j in range(n):
        t = j * ratio
        lo, hi = max(math.floor(t - h) + 1, 0), min(math.floor(t + h), len(x) - 1)
        y.append(m * sum(x[k] * kernel(abs(t - k) * m) for k in range(lo, hi + 1)))
    with open(out, "wb") as f:
        f.write(struct.pack("<%df" % len(y), *y))


def main(argv):
    kind = argv[1]
    if kind == "resample":
        resample(argv[2], argv[3], int(argv[4]), int(argv[5]))
        return 0
    path, rate, channels, seconds = argv[2], int(argv[3]), int(argv[4]), float(argv[5])
    options = dict(zip(argv[6::2], argv[7::2]))
    signal = options.get("--signal", "music")
    if kind == "wav":
        write_wav(path, rate, channels, seconds, int(options.get("--bits", "16")), signal)
    elif kind == "aiff":
        write_aiff(path, rate, channels, seconds, signal)
    elif kind == "float-wav":
        write_float_wav(path, rate, channels, seconds)
    elif kind in ("claim-wav", "sparse-wav"):
        write_claim_wav(path, rate, channels, seconds, kind == "sparse-wav")
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
