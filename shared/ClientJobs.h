#pragma once
// Inside the account client: what its pool jobs share with it, and how a job hands its result to
// the message thread. Only the client's own files include this.

#include "ListenLaterClient.h"
#include "MultipartPost.h"
#include "ServiceRequests.h"

#include <mutex>

namespace korvid
{
class BrowserSignIn;

/** What the jobs touch lives here, shared with them, so that it outlives the client: every wait a
    job makes can be ended from the message thread, and destroying the client returns promptly. */
struct ListenLaterClient::JobState
{
    ServiceRequests requests;
    std::mutex lock;
    std::shared_ptr<BrowserSignIn> browserSignIn; // the one under way
    MultipartPost* upload = nullptr;              // the one under way

    std::atomic<bool> cancel{ false }; // asks the running upload to stop
    std::atomic<float> progress{ 0.0f };

    void cancelUpload();
    void closeBrowserSignIn();
    void closeEverything();
};

template <typename Work, typename Finish>
void ListenLaterClient::runThenFinish (Work work, Finish finish)
{
    pool.addJob (
        [jobState = jobs, work = std::move (work), finish = std::move (finish),
         weak = juce::WeakReference<ListenLaterClient> (this)]
        {
            juce::MessageManager::callAsync (
                [weak, finish, result = work (*jobState)]
                {
                    if (auto* client = weak.get())
                        finish (*client, result);
                });
        });
}
} // namespace korvid
