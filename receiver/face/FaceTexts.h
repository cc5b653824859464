#pragma once
// What the receiver's face says and where its bars go, chosen from the connection's state: the
// status line, the button, the entry line, the list row, the latency choices, the elapsed time and
// the level bars. Free of JUCE; the face draws what these choose.

#include "receiver/ReceiverStream.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvid::faceTexts
{
/** The face's colours, opaque ARGB. */
namespace colours
{
inline constexpr std::uint32_t text = 0xffe2e1db;
inline constexpr std::uint32_t dim = 0xff969591;
inline constexpr std::uint32_t accent = 0xffe29646;
inline constexpr std::uint32_t button = 0xffbe7832;
inline constexpr std::uint32_t buttonText = 0xfffaf0e1;
inline constexpr std::uint32_t bars = 0xffcdcdc8;
inline constexpr std::uint32_t label = 0xff3a3937;
inline constexpr std::uint32_t wordmark = 0xff1d1d1b;
inline constexpr std::uint32_t settingsPanel = 0xff1b1b1a;
inline constexpr std::uint32_t hoveredChevron = 0xffffffff;
inline constexpr std::uint32_t editorBackground = 0xffeeeeec;
} // namespace colours

/** One text and the colour it is drawn in; an empty text draws nothing. */
struct Line
{
    std::string text;
    std::uint32_t colour = colours::text;

    bool operator== (const Line& other) const { return text == other.text && colour == other.colour; }
};

/** The line in the glass while nothing plays. */
Line statusLine (bool connected, ReceiverStatus status);

/** "stop" while connected, "go" with something in the paste box, else nothing. */
std::string buttonText (bool connected, std::string_view pasteText);

/** The line in the entry area: while playing the title, else the sender, else the connection's
    label; the hint while not connected with an empty paste box; nothing otherwise. */
Line entryLine (bool connected, bool playing, bool pasteEmpty, std::string_view title, std::string_view sender,
                std::string_view label);

/** Whom "live from" names: the sender the service gave, "the studio" for a live code, else the
    connection's label. */
std::string liveFromName (std::string_view sender, std::string_view code, std::string_view label);

/** The value of the "local streams" row for the number of senders listed. */
Line localStreamsRow (std::size_t senders);

struct LatencyChoice
{
    int ms;
    const char* text;
};

inline constexpr int firstLatencyItemId = 200;
inline constexpr std::array<LatencyChoice, 5> latencyChoices{ { { 64, "lowest - 64 ms" },
                                                                 { 128, "low - 128 ms" },
                                                                 { 250, "balanced - 250 ms" },
                                                                 { 500, "safe - 500 ms" },
                                                                 { 1000, "smoothest - 1000 ms" } } };

/** The index of the choice nearest to ms; a tie goes to the lower value. */
std::size_t nearestLatencyChoice (double ms) noexcept;

/** Whole seconds as minutes, ":" and two digits ("3:12"); 0:00 for anything below a second. */
std::string elapsedText (double seconds);

/** Where the level bars go in an area: the newest at its right edge, 109 across its width. */
inline constexpr int barSlots = 109;

struct BarLine
{
    float x = 0, top = 0, bottom = 0;
};

struct BarArea
{
    float x = 0, y = 0, w = 0, h = 0;
};

/** Bars for points[0..n) (oldest first; n clamped to 0..109) into out; their count. Each point is
    clamped to 0..1 (what is not a number counts as 0) and spans that share of the height about the
    middle. */
int levelBars (const float* points, int n, BarArea area, BarLine* out) noexcept;
} // namespace korvid::faceTexts
