#pragma once
// When the receiver's face asks the service for a live code's sender and title, and which answer it
// keeps: at once for a new code, again every 10 s (300 ticks) while no name came, never once one
// did; an answer for another code than the current one is dropped. Free of JUCE.

#include <string>

namespace korvid
{
class MetadataSchedule
{
public:
    static constexpr int retryTicks = 300;

    /** One tick of the face's 30 Hz timer: whether the connection runs and its live code. True when
        a fetch for the code is to be queued now. Leaving the code forgets what was fetched. */
    bool tick (bool running, const std::string& code);

    /** An answer for code, texts trimmed; kept (true) only while code is the one fetched for. */
    bool apply (const std::string& code, const std::string& sender, const std::string& title);

    const std::string& getFetchedCode() const noexcept { return fetchedCode; }
    const std::string& getSender() const noexcept { return sender; }
    const std::string& getTitle() const noexcept { return title; }

private:
    void forget();

    std::string fetchedCode, sender, title;
    int fetchTicks = 0;
};
} // namespace korvid
