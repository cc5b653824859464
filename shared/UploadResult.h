#pragma once
// The outcome of one upload to the web service, as the take upload and the uploader both read it.

#include <juce_core/juce_core.h>

namespace korvid
{
struct UploadResult
{
    bool ok = false;      // the service answered 200 with a link address
    int status = 0;       // HTTP status; 0 when no answer was received
    juce::String url;     // the listen link (when ok)
    juce::String token;   // the link's token (when ok), to open the link for editing later
    juce::String message; // for the user when not ok ("" for 401)
};

/** What an answer means: ok for 200 with a "url"; otherwise, unless 401, "save cancelled." when the
    upload was cancelled, else the answer's "message", else "couldn't save. try again.". */
UploadResult parseUploadResponse (int status, const juce::String& body, bool cancelled);
} // namespace korvid
