#pragma once
// The service's command line.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvid::service
{
struct ServiceOptions
{
    std::string listenHost = "127.0.0.1";
    unsigned short listenPort = 8742;
    unsigned short relayPort = 4242;
    std::string dataFolder; // "" until parsed: then the given folder or the default one
    std::string publicUrl;  // "" for the listen address itself
    std::string tlsCert, tlsKey;
    std::int64_t maxFileBytes = 524288000;
    unsigned connectionsPerAddress = 128;
    unsigned bodyTimeoutSeconds = 60;
    bool testControls = false;
    bool help = false;

    /** The options from argv; nothing, with the reason, when they do not parse. */
    static std::optional<ServiceOptions> parse (const std::vector<std::string>& args, std::string& error);
    static const char* helpText();
};
}
