// The account client's take upload: the form, the cancellable POST with its progress, the answer
// and what the face is left with.

#include "ClientJobs.h"
#include "ServiceHosts.h"
#include "SharedSettings.h"
#include "WebText.h"

namespace korvid
{
namespace
{
constexpr int uploadTimeoutMs = 30000;
// Also the mark by which finishSave() recognises a cancelled save, so parseUploadResponse() has to
// use this very text.
const juce::String cancelledText = "save cancelled.";
const juce::String failedText = "couldn't save. try again.";
} // namespace

UploadResult parseUploadResponse (int status, const juce::String& body, bool cancelled)
{
    UploadResult result;
    result.status = status;
    const auto json = juce::JSON::parse (body);
    const auto text = [&json] (const char* property)
    {
        // A missing property, one that is not text and an answer that is not JSON all give "".
        const auto value = json.getProperty (property, {});
        return value.isString() ? value.toString() : juce::String();
    };

    // Comes before any look at cancelled: a link that was made counts even when the user cancelled
    // too late. A 200 without an address is a failure.
    if (status == 200 && text ("url").isNotEmpty())
    {
        result.ok = true;
        result.url = text ("url");
        result.token = text ("token");
        return result;
    }

    // A cancel outranks the service's own message, which outranks the general text. For 401 the
    // message stays empty, and finishSave() words that case itself.
    if (status != 401)
        result.message = cancelled ? cancelledText : text ("message").isNotEmpty() ? text ("message") : failedText;

    return result;
}

//==============================================================================
void ListenLaterClient::makeListenLink (const juce::File& file, juce::uint64 frameCount, double sampleRate,
                                        const juce::String& title, const juce::String& message)
{
    // One save at a time: a call during another leaves that one and its status untouched.
    if (getState() != State::idle)
        return;

    const auto accountToken = token();

    if (accountToken.isEmpty())
    {
        status = "Sign in to make a listen link.";
        return;
    }

    // A rate that is no number must not make the half second undefined.
    const double halfSecond = std::isfinite (sampleRate) ? juce::jlimit (0.0, 1.0e18, sampleRate * 0.5) : 0.0;

    // At 44100 Hz the limit is 22050 frames, so 22049 are refused. A negative or non-finite rate
    // gives a limit of 0, which lets every frame count through.
    if (! file.existsAsFile() || frameCount < (juce::uint64) halfSecond)
    {
        status = "Nothing was captured - press play in your DAW, then stop.";
        return;
    }

    state = (int) State::saving;
    status = link = {};
    noRetry = false;
    // Reset before the job starts; a flag left over from an earlier cancel would make this save's
    // failure read as cancelled.
    jobs->cancel = false;
    jobs->progress = 0.0f;
    setPendingSave (title);

    // The upload works on copies and does not capture this. The token also goes to the finishing
    // step, which needs the one that was sent, not the one current by then.
    runThenFinish ([file, accountToken, title, message] (JobState& jobState)
                   { return uploadTake (jobState, file, accountToken, title, message); },
                   [accountToken] (ListenLaterClient& client, const UploadResult& result)
                   { client.finishSave (result, accountToken); });
}

UploadResult ListenLaterClient::uploadTake (JobState& jobState, const juce::File& file, const juce::String& token,
                                            const juce::String& title, const juce::String& message)
{
    MultipartForm form;
    form.fields = { { "title", title.isNotEmpty() ? title : "orvo save" },
                    { "message", message },
                    { "expiry", "7" },
                    { "pin", "" },
                    { "origin", "take" } };
    form.file = file;
    form.fileContentType = "audio/wav";

    const auto [httpStatus, body] = postWithWatchdog (jobState, ServiceHosts::uploadUrl(), form, token);
    // The flag is read after the POST has returned, so a cancel that came while it ran is seen.
    return parseUploadResponse (httpStatus, body, jobState.cancel);
}

std::pair<int, juce::String> ListenLaterClient::postWithWatchdog (JobState& jobState, const juce::String& address,
                                                                  const MultipartForm& form, const juce::String& token)
{
    // A token that could break a header line is never sent.
    if (! isPlainToken (token))
        return { 0, {} };

    MultipartPost post;

    {
        // The lock guards only the pointer and is released before send(), so that another thread
        // can take it and reach the running post.
        const std::lock_guard<std::mutex> sl (jobState.lock);
        jobState.upload = &post;
    }

    auto answer = post.send (address, form, token, uploadTimeoutMs, jobState.progress, jobState.cancel);

    // The pointer is cleared under the same lock before post goes out of scope; otherwise another
    // thread could follow it to a destroyed object.
    const std::lock_guard<std::mutex> sl (jobState.lock);
    jobState.upload = nullptr;
    return answer;
}

void ListenLaterClient::reportTakeProblem (const juce::String& text, bool saveFailed)
{
    status = text;
    noRetry = saveFailed;
}

void ListenLaterClient::cancelSave()
{
    if (getState() != State::saving)
        return;

    // The flag goes first, so that an upload ended by cancelRequest() already finds it set when
    // its result is worded. The state stays saving until finishSave() runs.
    jobs->cancel = true;
    cancelRequest();
}

void ListenLaterClient::finishSave (const UploadResult& result, const juce::String& sentToken)
{
    state = (int) State::idle;
    // Told by the text, as the result has no flag for it. Status 0 keeps the pending note, a 500
    // that was not cancelled clears it, and so does a 401, whose empty message never reads as
    // cancelled.
    const bool cancelled = ! result.ok && result.message == cancelledText;

    // Without an answer, or cancelled (the answer may have been cut short), the service may still
    // have made the link: the note stays for the recovery.
    if (result.ok || (result.status > 0 && ! cancelled))
        clearPendingSave();

    if (result.ok)
    {
        link = result.url;
        linkToken = result.token;
        status = {};
        return;
    }

    if (result.status == 401)
    {
        // Passes the token that was refused, since the user may have signed in with another one
        // during the upload.
        signOutIfTokenIs (sentToken);
        status = "your sign-in expired - sign in again.";
        noRetry = true;
        return;
    }

    status = result.message.isNotEmpty() ? result.message : failedText;
    noRetry = ! cancelled;
}
} // namespace korvid
