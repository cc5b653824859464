// orvo-service: the stand-in web service and relay, on one event loop.

#include "HttpServer.h"
#include "PasswordHasher.h"
#include "PeerAddress.h"
#include "Relay.h"
#include "Service.h"
#include "ServiceOptions.h"
#include "Store.h"
#include "UploadFiles.h"

#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl/context.hpp>

#include <csignal>
#include <iostream>

using namespace korvid::service;
namespace asio = boost::asio;

namespace
{
// Returns the exit status, so that main can report and leave in a single statement.
int fail (const std::string& why)
{
    std::cerr << "orvo-service: " << why << std::endl;
    return 1;
}
}

// The steps run from cheap checks to lasting effects: options and address are checked before the
// data folder is touched, and storage is ready before a port is opened. The locals are destroyed
// in reverse order, so the server goes first and the loop outlives everything built on it.
int main (int argc, char** argv)
{
    std::string error;
    const auto options = ServiceOptions::parse ({ argv + 1, argv + argc }, error);

    if (! options)
        return fail (error);

    if (options->help)
    {
        std::cout << ServiceOptions::helpText();
        return 0;
    }

    boost::system::error_code ec;
    const auto address = asio::ip::make_address (options->listenHost, ec);

    if (ec)
        return fail ("--listen needs an IP address, not " + options->listenHost);

    if (options->testControls && ! hostPartOf (address).is_loopback())
        return fail ("--test-controls works only on a loopback address");

    const std::filesystem::path data (options->dataFolder);
    std::error_code folderError;

    // Password and token hashes live here: a folder the service makes is this user's alone (one the
    // user gave keeps its mode; the database and the files folder in it are private either way).
    if (std::filesystem::create_directories (data, folderError))
        std::filesystem::permissions (data, std::filesystem::perms::owner_all, folderError);

    if (folderError)
        return fail ("cannot make the data folder " + data.string() + ": " + folderError.message());

    auto store = Store::open (data / "orvo-service.sqlite3", error);

    if (store == nullptr)
        return fail (error);

    UploadFiles files (data / "files");

    // The store has to be open by now, because the file names it knows are handed to the files
    // folder here.
    if (! files.prepare (store->storedFileNames(), error))
        return fail (error);

    asio::io_context loop;

    // Stays null for plain HTTP. The server gets this pointer, and the printed scheme below
    // follows from it as well.
    std::unique_ptr<asio::ssl::context> tls;

    if (! options->tlsCert.empty())
    {
        tls = std::make_unique<asio::ssl::context> (asio::ssl::context::tls_server);
        // With these versions switched off, TLS 1.2 is the oldest one a client can negotiate.
        tls->set_options (asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2
                          | asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1
                          | asio::ssl::context::no_tlsv1_1);
        tls->use_certificate_chain_file (options->tlsCert, ec);

        // Both loads share ec. The key is tried only after the certificate loaded, so a
        // certificate error is not overwritten by a later success.
        if (! ec)
            tls->use_private_key_file (options->tlsKey, asio::ssl::context::pem, ec);

        if (ec)
            return fail ("cannot load the certificate or key: " + ec.message());
    }

    ServiceClock clock;
    Relay relay (loop, *store, clock, Service::liveLifetimeMs);

    if (! relay.open (address, options->relayPort, error))
        return fail (error);

    PasswordHasher hasher (loop);
    Service service ({ options->publicUrl, options->maxFileBytes, options->testControls }, *store, files, clock, relay,
                     hasher);
    HttpServer server (loop, service, relay, tls.get(),
                       { options->connectionsPerAddress, std::chrono::seconds (options->bodyTimeoutSeconds) });

    if (! server.listen ({ address, options->listenPort }, error))
        return fail (error);

    // An IPv6 address needs brackets, or its colons would run into the port: "::1" with port 8443
    // becomes "[::1]:8443".
    const auto host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
    const auto listening = std::string (tls ? "https://" : "http://") + host + ":" + std::to_string (server.port());

    // The default address contains the server's port, so it can be set only after listen. Handlers
    // on the loop do not run before loop.run below, so setting it this late is early enough for
    // them.
    if (options->publicUrl.empty())
        service.setPublicUrl (listening);

    std::cout << "orvo-service: listening on " << listening << "\n"
              << "orvo-service: relay on udp " << host << ":" << relay.port() << "\n"
              << "orvo-service: data in " << data.string() << "\n";

    if (options->testControls)
        std::cout << "orvo-service: test controls on\n";

    // loop.run blocks until shutdown, so without the flush a program reading this output through a
    // pipe might not see the address in time.
    std::cout << std::flush;

    asio::signal_set signals (loop, SIGINT, SIGTERM);
    // The wait is armed once and not renewed, so after the first signal it no longer keeps the
    // loop busy. Capturing by reference works because main stays inside loop.run while the handler
    // can be called.
    signals.async_wait (
        [&] (const boost::system::error_code& e, int)
        {
            // An error means that the wait was cancelled and no signal came.
            if (e)
                return;

            // Closing everything lets the loop run dry and return.
            server.close();
            relay.close();
        });

    loop.run();
    std::cout << "orvo-service: stopped" << std::endl;
    return 0;
}
