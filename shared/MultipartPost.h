#pragma once
// One multipart/form-data POST over libcurl: text fields, then a file read from disk in pieces
// while it is sent, so that a large take never sits in memory. Reports its progress and ends at
// once when cancelled from another thread.

#include <juce_core/juce_core.h>

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

namespace korvid
{
/** Text fields in their order, then one file part named "file". */
struct MultipartForm
{
    std::vector<std::pair<juce::String, juce::String>> fields;
    juce::File file;
    juce::String fileContentType;
};

class MultipartPost
{
public:
    MultipartPost() = default;

    /** On the calling thread, once: posts form to address with "Authorization: Bearer " + token.
        progress follows the body's bytes sent (0..1) and is 1 once the answer starts; a set
        cancelFlag ends the post. Gives the HTTP status (0 when no answer came, also when a connection
        took longer than connectTimeoutMs or the send stalled for as long) and the answer's text. */
    std::pair<int, juce::String> send (const juce::String& address, const MultipartForm& form,
                                       const juce::String& token, int connectTimeoutMs, std::atomic<float>& progress,
                                       const std::atomic<bool>& cancelFlag);

    /** Any thread: ends a send under way (or the next one) at once. */
    void cancel();

private:
    std::mutex lock;
    void* multi = nullptr; // the send's libcurl multi handle, for waking it
    bool cancelled = false;

    JUCE_DECLARE_NON_COPYABLE (MultipartPost)
};
} // namespace korvid
