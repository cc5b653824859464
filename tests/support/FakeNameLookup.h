#pragma once
// Name lookups the test controls: they answer an address, fail, or hang until the test lets them
// answer, as a slow or dead name server would.

#include "platform/NameLookup.h"
#include "platform/UdpSocket.h"
#include "transport/RelayLink.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace korvid::test
{
class FakeNameLookups
{
public:
    std::atomic<bool> answering { true }; // false: every lookup hangs
    std::atomic<int> failuresLeft { 0 };  // the next lookups that fail
    std::atomic<int> started { 0 };
    std::atomic<std::uint32_t> address { UdpEndpoint::loopbackAddress };

    RelayLink::StartLookup starter()
    {
        return [this] (const std::string&) -> std::unique_ptr<NameLookup>
        {
            ++started;
            return std::make_unique<Lookup> (*this);
        };
    }

private:
    class Lookup final : public NameLookup
    {
    public:
        explicit Lookup (FakeNameLookups& l) : lookups (l) {}

        Status wait (int timeoutMs) override
        {
            if (! lookups.answering)
            {
                std::this_thread::sleep_for (std::chrono::milliseconds (std::min (timeoutMs, 5)));
                return Status::running;
            }

            if (lookups.failuresLeft > 0)
            {
                --lookups.failuresLeft;
                return Status::failed;
            }

            return Status::found;
        }

        std::uint32_t address() const override { return lookups.address; }

    private:
        FakeNameLookups& lookups;
    };
};
}
