/*
 * Keeps the relay's endpoint, hosted code and stream key in one state that setRelay writes and
 * view copies under the mutex. A dotted IPv4 host is stored at once; a name goes to pendingHost,
 * and the lookup thread fills in the endpoint later. Each setRelay call raises generation, so a
 * lookup begun under an older number is dropped.
 */
#include "RelayLink.h"

#include <chrono>

namespace korvid
{
namespace
{
constexpr int lookupPollMs = 50;
constexpr auto lookupRetry = std::chrono::seconds (1);
}

std::string normaliseLiveCode (std::string_view code)
{
    std::string out;
    out.reserve (ControlDatagram::maxCodeBytes);

    for (char c : code)
    {
        if (out.size() == ControlDatagram::maxCodeBytes)
            break;

        if (c >= 'A' && c <= 'Z')
            c = (char) (c - 'A' + 'a');

        // Dropped characters don't count towards the limit: "My Show!" gives "myshow".
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_')
            out += c;
    }

    return out;
}

RelayLink::RelayLink (StartLookup start) : startLookup (std::move (start))
{
}

RelayLink::~RelayLink()
{
    {
        const std::lock_guard<std::mutex> guard (mutex);
        exiting = true;
    }

    wake.notify_all();

    // Joined with the mutex free, since the lookup thread must take it again before it can leave.
    if (lookups.joinable())
        lookups.join();
}

void RelayLink::setRelay (const std::string& host, int newPort, std::string_view code)
{
    const auto normalised = normaliseLiveCode (code);
    const std::lock_guard<std::mutex> guard (mutex);

    // While a name is still unresolved there is no endpoint, so previous keeps the last known
    // address.
    if (state.endpoint)
        state.previous = state.endpoint;

    state.endpoint.reset();
    port = newPort > 0 && newPort <= 65535 ? (std::uint16_t) newPort : 0;
    state.host = port > 0 ? ControlDatagram::host (normalised) : ControlDatagram {};
    state.keyValid = deriveStreamKey (reinterpret_cast<const std::uint8_t*> (normalised.data()), normalised.size(),
                                      state.key);
    pendingHost.clear();
    ++generation;

    if (host.empty() || port == 0)
        return;

    if (const auto address = parseDottedIpv4 (host))
    {
        state.endpoint = UdpEndpoint { *address, port };
        return;
    }

    pendingHost = host;

    if (! lookups.joinable())
        lookups = std::thread ([this] { runLookups(); });

    wake.notify_all();
}

RelayView RelayLink::view() const
{
    const std::lock_guard<std::mutex> guard (mutex);
    return state;
}

void RelayLink::runLookups()
{
    std::unique_lock<std::mutex> guard (mutex);

    while (! exiting)
    {
        if (pendingHost.empty())
        {
            wake.wait (guard);
            continue;
        }

        // Copied under the mutex and used without it, so setRelay and view don't wait out a
        // lookup.
        const auto host = pendingHost;
        const auto asked = generation.load();
        guard.unlock();

        auto lookup = startLookup (host);
        auto status = lookup != nullptr ? NameLookup::Status::running : NameLookup::Status::failed;

        while (status == NameLookup::Status::running && ! exiting && generation == asked)
            status = lookup->wait (lookupPollMs);

        const auto address = status == NameLookup::Status::found ? lookup->address() : 0u;
        lookup.reset();
        guard.lock();

        // pendingHost is left alone here: it may already hold a newer name for the next pass.
        if (exiting || generation != asked)
            continue;

        if (status == NameLookup::Status::found)
        {
            state.endpoint = UdpEndpoint { address, port };
            pendingHost.clear();
        }
        else
        {
            // pendingHost stays set, so the next pass retries after a second, or sooner when
            // generation changes.
            wake.wait_for (guard, lookupRetry, [&] { return exiting || generation != asked; });
        }
    }
}
}
