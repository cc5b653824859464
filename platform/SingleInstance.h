#pragma once
// One running instance of a program per user: the first start holds a lock in a folder only the
// user can enter and listens on a UNIX socket beside it; a later start hands its message to the
// first over that socket and then ends. Both ends check that the other runs as the same user.

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace korvid
{
class SingleInstance
{
public:
    enum class Claim
    {
        first,      // this process is the instance; the messages of later starts arrive
        handedOver, // another instance runs and took the message
        failed      // another instance holds the lock but did not take the message
    };

    /** folder: where the lock and the socket live (it must be the user's alone); name: the
        program's, for their file names. */
    SingleInstance (std::string folder, std::string name);
    ~SingleInstance();

    /** Becomes the instance, or hands message to the one that runs. As the instance, received runs
        on a thread of its own with each later start's message. */
    Claim claim (const std::string& message, std::function<void (const std::string&)> received);

private:
    void serve (std::function<void (const std::string&)> received);

    std::string lockPath, socketPath;
    int lockFd = -1, listenFd = -1;
    int wakeFd = -1; // an eventfd that the destructor signals
    std::thread listener;

    SingleInstance (const SingleInstance&) = delete;
    SingleInstance& operator= (const SingleInstance&) = delete;
};
} // namespace korvid
