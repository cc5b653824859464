#include "MultipartPost.h"

#include <curl/curl.h>

#include <memory>
#include <string>

namespace korvid
{
namespace
{
constexpr long answerPieceBytes = 8192;
// A send that moves fewer bytes than this per second for as long as a connection may take is
// given up (the framework's streams keep the same watch).
constexpr long stalledBytesPerSecond = 100;
constexpr int pollMs = 1000;

struct Transfer
{
    std::atomic<float>& progress;
    const std::atomic<bool>& cancelFlag;
    const bool& cancelled;
    std::mutex& lock;
    std::string answer;
    CURL* easy;

    bool shouldStop()
    {
        const std::lock_guard<std::mutex> sl (lock);
        return cancelled || cancelFlag.load();
    }
};

size_t keepAnswer (char* data, size_t size, size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*> (user);
    transfer.answer.append (data, size * count);
    return size * count;
}

size_t seeHeader (char*, size_t size, size_t count, void* user)
{
    // The body is all sent once a final status line arrives (a "100 Continue" comes before it).
    auto& transfer = *static_cast<Transfer*> (user);
    long status = 0;
    curl_easy_getinfo (transfer.easy, CURLINFO_RESPONSE_CODE, &status);

    if (status >= 200)
        transfer.progress = 1.0f;

    return size * count;
}

int reportProgress (void* user, curl_off_t, curl_off_t, curl_off_t uploadTotal, curl_off_t uploaded)
{
    auto& transfer = *static_cast<Transfer*> (user);

    if (uploadTotal > 0 && transfer.progress.load() < 1.0f)
        transfer.progress = (float) ((double) uploaded / (double) uploadTotal);

    return transfer.shouldStop() ? 1 : 0; // non-zero ends the transfer
}

struct EasyDeleter
{
    void operator() (CURL* c) const { curl_easy_cleanup (c); }
};
struct MultiDeleter
{
    void operator() (CURLM* m) const { curl_multi_cleanup (m); }
};
struct MimeDeleter
{
    void operator() (curl_mime* m) const { curl_mime_free (m); }
};
struct ListDeleter
{
    void operator() (curl_slist* l) const { curl_slist_free_all (l); }
};

curl_mime* makeForm (CURL* easy, const MultipartForm& form)
{
    auto* mime = curl_mime_init (easy);

    for (const auto& [name, value] : form.fields)
    {
        auto* part = curl_mime_addpart (mime);
        curl_mime_name (part, name.toRawUTF8());
        curl_mime_data (part, value.toRawUTF8(), CURL_ZERO_TERMINATED);
    }

    // libcurl opens the file when the send starts and reads it in pieces as the socket takes them.
    auto* part = curl_mime_addpart (mime);
    curl_mime_name (part, "file");

    if (curl_mime_filedata (part, form.file.getFullPathName().toRawUTF8()) != CURLE_OK)
    {
        curl_mime_free (mime);
        return nullptr;
    }

    curl_mime_filename (part, form.file.getFileName().toRawUTF8());
    curl_mime_type (part, form.fileContentType.toRawUTF8());

    // The header that the "binary" encoder would write, without its encoder: that one passes the
    // file on in 256-byte pieces, a send each, and an upload crawls at a tenth of the road's speed.
    auto* encoding = curl_slist_append (nullptr, "Content-Transfer-Encoding: binary");

    if (encoding == nullptr || curl_mime_headers (part, encoding, 1) != CURLE_OK)
    {
        curl_slist_free_all (encoding);
        curl_mime_free (mime);
        return nullptr;
    }

    return mime;
}
} // namespace

std::pair<int, juce::String> MultipartPost::send (const juce::String& address, const MultipartForm& form,
                                                  const juce::String& token, int connectTimeoutMs,
                                                  std::atomic<float>& progress, const std::atomic<bool>& cancelFlag)
{
    std::unique_ptr<CURL, EasyDeleter> easy (curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multiHandle (curl_multi_init());

    if (easy == nullptr || multiHandle == nullptr || ! form.file.existsAsFile())
        return { 0, {} };

    std::unique_ptr<curl_mime, MimeDeleter> mime (makeForm (easy.get(), form));
    const auto authorisation = "Authorization: Bearer " + token;
    std::unique_ptr<curl_slist, ListDeleter> headers (curl_slist_append (nullptr, authorisation.toRawUTF8()));

    if (mime == nullptr || headers == nullptr)
        return { 0, {} };

    Transfer transfer{ progress, cancelFlag, cancelled, lock, {}, easy.get() };
    auto* e = easy.get();
    curl_easy_setopt (e, CURLOPT_URL, address.toRawUTF8());
    curl_easy_setopt (e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt (e, CURLOPT_MIMEPOST, mime.get());
    curl_easy_setopt (e, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt (e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt (e, CURLOPT_CONNECTTIMEOUT_MS, (long) connectTimeoutMs);
    curl_easy_setopt (e, CURLOPT_LOW_SPEED_LIMIT, stalledBytesPerSecond);
    curl_easy_setopt (e, CURLOPT_LOW_SPEED_TIME, (long) (connectTimeoutMs + 999) / 1000);
    curl_easy_setopt (e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt (e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt (e, CURLOPT_BUFFERSIZE, answerPieceBytes);
    curl_easy_setopt (e, CURLOPT_WRITEFUNCTION, keepAnswer);
    curl_easy_setopt (e, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt (e, CURLOPT_HEADERFUNCTION, seeHeader);
    curl_easy_setopt (e, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt (e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt (e, CURLOPT_XFERINFOFUNCTION, reportProgress);
    curl_easy_setopt (e, CURLOPT_XFERINFODATA, &transfer);

    // The same trust as every other client here: the system's, or the one SSL_CERT_FILE names.
    if (const char* authority = std::getenv ("SSL_CERT_FILE"); authority != nullptr && *authority != 0)
        curl_easy_setopt (e, CURLOPT_CAINFO, authority);

    curl_multi_add_handle (multiHandle.get(), e);

    {
        const std::lock_guard<std::mutex> sl (lock);
        multi = multiHandle.get();
    }

    CURLcode result = CURLE_ABORTED_BY_CALLBACK;
    int running = 1;

    while (! transfer.shouldStop())
    {
        if (curl_multi_perform (multiHandle.get(), &running) != CURLM_OK)
            break;

        if (running == 0)
        {
            int left = 0;

            while (auto* message = curl_multi_info_read (multiHandle.get(), &left))
                if (message->msg == CURLMSG_DONE)
                    result = message->data.result;

            break;
        }

        // cancel() wakes this wait.
        curl_multi_poll (multiHandle.get(), nullptr, 0, pollMs, nullptr);
    }

    {
        const std::lock_guard<std::mutex> sl (lock);
        multi = nullptr;
    }

    curl_multi_remove_handle (multiHandle.get(), e);

    // A status that came before a cancel still counts: the service may have made the link.
    long status = 0;
    curl_easy_getinfo (e, CURLINFO_RESPONSE_CODE, &status);

    if (result != CURLE_OK && status < 200)
        status = 0;

    return { (int) status, juce::String::fromUTF8 (transfer.answer.data(), (int) transfer.answer.size()) };
}

void MultipartPost::cancel()
{
    const std::lock_guard<std::mutex> sl (lock);
    cancelled = true;

    if (multi != nullptr)
        curl_multi_wakeup (static_cast<CURLM*> (multi));
}
} // namespace korvid
