#pragma once
// Program audio a test queues for the network sender, taken a packet at a time (from any thread).

#include "transport/ProgramSource.h"

#include <deque>
#include <mutex>
#include <vector>

namespace korvid::test
{
class QueuedProgram final : public ProgramSource
{
public:
    bool read (float* out, int frames) override
    {
        const std::lock_guard<std::mutex> guard (lock);

        if ((int) queue.size() < frames * 2)
            return false;

        for (int i = 0; i < frames * 2; ++i)
        {
            out[i] = queue.front();
            queue.pop_front();
        }

        return true;
    }

    /** Interleaved stereo samples. */
    void push (const std::vector<float>& interleaved)
    {
        const std::lock_guard<std::mutex> guard (lock);
        queue.insert (queue.end(), interleaved.begin(), interleaved.end());
    }

    bool empty()
    {
        const std::lock_guard<std::mutex> guard (lock);
        return queue.empty();
    }

private:
    std::mutex lock;
    std::deque<float> queue;
};
}
