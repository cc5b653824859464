// The uploader's calls of the account client: a whole audio file (a bounce) sent as a listen link
// with the options the user chose, and the edit of the link it made.

#include "ClientJobs.h"
#include "ServiceHosts.h"
#include "WebText.h"

namespace korvid
{
namespace
{
/** What an edit came to. */
struct LinkEditOutcome
{
    bool ok = false;
    bool unauthorised = false;
};

// Goes by the extension alone, in either case: "Mix.AIFF" gives "audio/aiff".
juce::String contentTypeOf (const juce::File& file)
{
    const auto extension = file.getFileExtension().toLowerCase();

    if (extension == ".flac")
        return "audio/flac";

    if (extension == ".aif" || extension == ".aiff")
        return "audio/aiff";

    return "audio/wav"; // also the lossy ones: the service reads what it gets
}

/** The edit as the service takes it: one line of JSON, its properties in this order. */
juce::String linkEditBody (const juce::String& title, const juce::String& message, const juce::String& pin,
                           bool pinGiven, int expiryDays, bool burn, bool allowDownload)
{
    auto* edit = new juce::DynamicObject();
    // The var shares ownership of the object, so the raw pointer above stays valid while body
    // lives and needs no delete.
    const juce::var body (edit);
    edit->setProperty ("title", title);
    edit->setProperty ("message", message);

    // An empty pin that was given is still written, as an empty string; one that was not given is
    // left out altogether.
    if (pinGiven)
        edit->setProperty ("pin", pin);

    // Burn wins over a number of days, and with neither the edit says nothing about expiry.
    if (burn)
        edit->setProperty ("burn", true);
    else if (expiryDays > 0)
        edit->setProperty ("expiryDays", expiryDays);

    edit->setProperty ("allowDownload", allowDownload);
    return juce::JSON::toString (body, true, 15);
}
} // namespace

int ListenLaterClient::makeListenLink (const juce::File& file, const juce::String& title, int expiryDays,
                                       const juce::String& pin, const juce::String& message, bool burn, bool download)
{
    // Returns before touching status, so the job under way keeps its own message. The 0 is never a
    // valid request for holdsResultOf.
    if (getState() != State::idle)
        return 0;

    const auto accountToken = token();

    if (accountToken.isEmpty())
    {
        status = "Sign in to make a listen link.";
        return 0;
    }

    if (! file.existsAsFile())
    {
        status = "Choose a file first.";
        return 0;
    }

    // Leaving idle here, before the job is queued, turns away a second call. The cancel flag and
    // progress are shared with the jobs, so what the last upload left in them is reset first.
    state = (int) State::saving;
    status = link = linkToken = {};
    noRetry = false;
    jobs->cancel = false;
    jobs->progress = 0.0f;
    const int request = ++lastRequest;
    resultRequest = 0;
    const int expiry = burn ? 1 : expiryDays;

    // The job gets copies and the shared JobState, not the client, which may be gone before the
    // upload ends; the second function runs on the message thread, and only if the client still
    // exists.
    runThenFinish ([file, title, expiry, pin, message, burn, download, accountToken] (JobState& jobState)
                   { return uploadTrack (jobState, file, title, expiry, pin, message, burn, download, accountToken); },
                   [accountToken, request] (ListenLaterClient& client, const UploadResult& result)
                   {
                       // Set before finishSave, so that holdsResultOf already answers true for
                       // this request while the result is being taken in.
                       client.resultRequest = request;
                       client.finishSave (result, accountToken);
                   });

    return request;
}

// Runs on a pool thread and blocks until the post is over.
UploadResult ListenLaterClient::uploadTrack (JobState& jobState, const juce::File& file, const juce::String& title,
                                             int expiry, const juce::String& pin, const juce::String& message,
                                             bool burn, bool download, const juce::String& token)
{
    MultipartForm form;
    // The switches are "1" or empty, the form readSwitch takes. No origin is sent, which
    // UploadForm::toLink records as "bounce".
    form.fields = { { "title", title.isNotEmpty() ? title : file.getFileNameWithoutExtension() },
                    { "expiry", juce::String (expiry) },
                    { "pin", pin },
                    { "message", message },
                    { "burn", burn ? "1" : "" },
                    { "download", download ? "1" : "" } };
    form.file = file;
    form.fileContentType = contentTypeOf (file);

    const auto [httpStatus, body] = postWithWatchdog (jobState, ServiceHosts::uploadUrl(), form, token);
    // The cancel flag is read after the post has returned, so a stop asked for during the upload
    // is seen here.
    return parseUploadResponse (httpStatus, body, jobState.cancel);
}

bool ListenLaterClient::holdsResultOf (int request) const noexcept
{
    return request != 0 && resultRequest == request;
}

// Without a link token editLink does nothing until another link is made. An edit already under way
// has its own copy and carries on.
void ListenLaterClient::clearLastResult()
{
    link = linkToken = status = {};
    noRetry = false;
    resultRequest = 0;
}

void ListenLaterClient::editLink (const juce::String& title, const juce::String& message, const juce::String& pin,
                                  bool pinGiven, int expiryDays, bool burn, bool allowDownload)
{
    // Only the link of the last result can be edited, and not while another job runs.
    if (getState() != State::idle || linkToken.isEmpty())
        return;

    const auto accountToken = token();

    if (accountToken.isEmpty())
        return;

    state = (int) State::saving;
    const auto body = linkEditBody (title, message, pin, pinGiven, expiryDays, burn, allowDownload);

    runThenFinish (
        [accountToken, editedLink = linkToken, body] (JobState& jobState)
        {
            LinkEditOutcome outcome;
            // Two steps: the account token buys a studio address, and the token inside that
            // address authorises the edit. A 401 in the first step skips the second; any answer
            // but 200 to the second counts as failed.
            const auto [address, studioStatus] = jobState.requests.studioLink (accountToken);
            outcome.unauthorised = studioStatus == 401;

            if (const auto studioToken = studioTokenOf (address); ! outcome.unauthorised && studioToken.isNotEmpty())
                outcome.ok = jobState.requests.editLink (studioToken, editedLink, body) == 200;

            return outcome;
        },
        [accountToken] (ListenLaterClient& client, const LinkEditOutcome& outcome)
        {
            // Back to idle on each path, or no later upload or edit could start. A successful edit
            // leaves status as it was.
            client.state = (int) State::idle;

            if (outcome.unauthorised)
            {
                client.signOutIfTokenIs (accountToken);
                client.status = "your sign-in expired - sign in again.";
            }
            else if (! outcome.ok)
            {
                client.status = "link made - edits didn't stick. fix them in the studio.";
            }
        });
}
} // namespace korvid
