/*
 * Turns the connection's state and the texts known about it into words, colours and bar lines.
 * Nothing is kept between calls, so the face can ask afresh at each paint. Where a text has
 * several sources they are tried in a fixed order, and the first that is not empty wins.
 */
#include "FaceTexts.h"

#include "PastedText.h"

#include <cmath>

namespace korvid::faceTexts
{
Line statusLine (bool connected, ReceiverStatus status)
{
    if (! connected)
        return { "not connected yet", colours::dim };

    // With no default, a compiler can warn when a new status is not handled here. The last three
    // share the dim text below.
    switch (status)
    {
        case ReceiverStatus::nothingArriving:
            return { "connected - nothing arriving yet", colours::accent };
        case ReceiverStatus::reconnecting:
            return { "reconnecting\xe2\x80\xa6", colours::accent };
        case ReceiverStatus::idle:
        case ReceiverStatus::connecting:
        case ReceiverStatus::playing:
            break;
    }

    return { "connecting", colours::dim };
}

std::string buttonText (bool connected, std::string_view pasteText)
{
    if (connected)
        return "stop";

    // Blanks alone count as nothing pasted.
    return ! trimBlanks (pasteText).empty() ? "go" : "";
}

Line entryLine (bool connected, bool playing, bool pasteEmpty, std::string_view title, std::string_view sender,
                std::string_view label)
{
    if (connected)
    {
        if (! playing)
            return {};

        return { std::string (! title.empty() ? title : (! sender.empty() ? sender : label)), colours::text };
    }

    return pasteEmpty ? Line { "paste a link or code", colours::dim } : Line {};
}

std::string liveFromName (std::string_view sender, std::string_view code, std::string_view label)
{
    if (! sender.empty())
        return std::string (sender);

    return ! code.empty() ? "the studio" : std::string (label);
}

Line localStreamsRow (std::size_t senders)
{
    if (senders == 0)
        return { "none on the network", colours::dim };

    return { std::to_string (senders) + (senders == 1 ? " stream found" : " streams found"), colours::text };
}

std::size_t nearestLatencyChoice (double ms) noexcept
{
    std::size_t best = 0;

    // In rising order, so that only a strictly nearer choice replaces the lower one.
    for (std::size_t i = 1; i < latencyChoices.size(); ++i)
        if (std::abs (latencyChoices[i].ms - ms) < std::abs (latencyChoices[best].ms - ms))
            best = i;

    return best;
}

std::string elapsedText (double seconds)
{
    // Tested before the cast, because converting a NaN or an infinity to an integer is undefined.
    // 192.7 becomes 192, then 192 / 60 = 3 and 192 % 60 = 12, which reads "3:12".
    const auto whole = std::isfinite (seconds) && seconds >= 1.0 ? (long long) std::floor (seconds) : 0LL;
    const auto s = whole % 60;
    return std::to_string (whole / 60) + (s < 10 ? ":0" : ":") + std::to_string (s);
}

int levelBars (const float* points, int n, BarArea area, BarLine* out) noexcept
{
    // Null points give no bars, and the upper bound means out needs room for barSlots lines at
    // most.
    n = points != nullptr && n > 0 ? (n < barSlots ? n : barSlots) : 0;
    const float middle = area.y + area.h / 2.0f;

    for (int j = 0; j < n; ++j)
    {
        const float p = points[j];
        const float level = p > 0.0f ? (p < 1.0f ? p : 1.0f) : 0.0f; // NaN fails p > 0
        const float half = level * area.h / 2.0f;
        // Slots count back from the right edge: with n = 109 bar 0 lies at area.x, while a lone
        // bar lies one slot short of the right edge. A level of 0.5 in a height of 20 reaches 5
        // above and 5 below the middle.
        out[j] = { area.x + area.w - (float) (n - j) * area.w / (float) barSlots, middle - half, middle + half };
    }

    return n;
}
} // namespace korvid::faceTexts
