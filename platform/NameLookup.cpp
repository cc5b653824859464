/*
 * Resolves a host name to one IPv4 address with getaddrinfo_a, so that the caller waits no longer
 * than it chooses. The constructor queues the request, wait gives it time and keeps the first
 * address of the result, and address returns that, or 0 before one is found. The status leaves
 * running once and then stays, so later waits return at once.
 */
#include "NameLookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cstring>

namespace korvid
{
namespace
{
class SystemNameLookup final : public NameLookup
{
public:
    explicit SystemNameLookup (const std::string& host) : request (new Request)
    {
        request->name = host;
        request->hints.ai_family = AF_INET;
        request->hints.ai_socktype = SOCK_DGRAM;
        // The block points into name and hints, so both are filled first and must stay in place
        // while the request runs. That is why Request has its own heap allocation, which can also
        // outlive this object.
        request->block.ar_name = request->name.c_str();
        request->block.ar_request = &request->hints;

        gaicb* list[] = { &request->block };

        if (getaddrinfo_a (GAI_NOWAIT, list, 1, nullptr) != 0)
            status = Status::failed;
    }

    ~SystemNameLookup() override
    {
        if (status == Status::running && gai_cancel (&request->block) == EAI_NOTCANCELED)
        {
            // The resolver is still writing into the request: it is left to it, so that neither we
            // nor the resolver wait, and nothing is freed under its hands.
            request.release();
            return;
        }

        releaseResult();
    }

    Status wait (int timeoutMs) override
    {
        if (status != Status::running)
            return status;

        const gaicb* list[] = { &request->block };
        // A timeoutMs of 1500 becomes 1 s and 500000000 ns.
        const timespec timeout { timeoutMs / 1000, (long) (timeoutMs % 1000) * 1000000L };
        gai_suspend (list, 1, &timeout);

        // This alone decides whether the lookup has ended, so it does not matter why gai_suspend
        // returned.
        const int error = gai_error (&request->block);

        if (error == EAI_INPROGRESS)
            return status;

        const auto* result = request->block.ar_result;

        if (error == 0 && result != nullptr && result->ai_family == AF_INET
            && result->ai_addrlen >= (socklen_t) sizeof (sockaddr_in))
        {
            sockaddr_in a {};
            std::memcpy (&a, result->ai_addr, sizeof (a));
            foundAddress = ntohl (a.sin_addr.s_addr);
            status = Status::found;
        }
        else
        {
            status = Status::failed;
        }

        // The address has been copied out by now, and the pointer is cleared, so the destructor's
        // call frees nothing twice.
        releaseResult();
        return status;
    }

    std::uint32_t address() const override { return foundAddress; }

private:
    struct Request
    {
        std::string name;
        addrinfo hints {};
        gaicb block {};
    };

    void releaseResult() noexcept
    {
        if (request->block.ar_result != nullptr)
            freeaddrinfo (request->block.ar_result);

        request->block.ar_result = nullptr;
    }

    std::unique_ptr<Request> request;
    Status status = Status::running;
    std::uint32_t foundAddress = 0;
};
}

std::unique_ptr<NameLookup> NameLookup::start (const std::string& host)
{
    return std::make_unique<SystemNameLookup> (host);
}
}
