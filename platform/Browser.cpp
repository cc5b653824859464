#include "Browser.h"

#include "WebAddress.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace korvid
{
namespace
{
bool sameLetters (char a, char b)
{
    return std::tolower ((unsigned char) a) == std::tolower ((unsigned char) b);
}

bool isPlainAddressText (const std::string& url)
{
    return std::all_of (url.begin(), url.end(), [] (char c) {
        const auto u = (unsigned char) c;
        return u > 0x20 && u != 0x7f && u < 0x80;
    });
}

std::string findProgram (const std::string& name)
{
    const char* path = std::getenv ("PATH");
    std::string folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";

    for (std::size_t start = 0; start <= folders.size();)
    {
        const auto end = std::min (folders.find (':', start), folders.size());
        const auto folder = folders.substr (start, end - start);
        const auto candidate = (folder.empty() ? std::string (".") : folder) + "/" + name;

        if (::access (candidate.c_str(), X_OK) == 0)
            return candidate;

        start = end + 1;
    }

    return {};
}

// Starts program with one argument as a grandchild that nobody waits for: the middle process ends
// at once, so the opener (which may live as long as the browser) is never left a zombie here and no
// thread of ours has to outlive a plug-in that gets unloaded. Only async-signal-safe calls run
// between fork and exec. True once the program has been executed.
bool startDetached (const std::string& program, const std::string& argument)
{
    std::string programCopy = program, argumentCopy = argument;
    char* argv[] = { programCopy.data(), argumentCopy.data(), nullptr };

    int report[2];

    if (::pipe2 (report, O_CLOEXEC) != 0)
        return false;

    const pid_t middle = ::fork();

    if (middle == 0)
    {
        if (::fork() == 0)
        {
            ::execve (argv[0], argv, environ);
            const int error = errno;
            [[maybe_unused]] const auto n = ::write (report[1], &error, sizeof (error));
            ::_exit (127);
        }

        ::_exit (0);
    }

    ::close (report[1]);
    bool started = false;

    if (middle > 0)
    {
        int status = 0;
        while (::waitpid (middle, &status, 0) < 0 && errno == EINTR) {}

        // The pipe closes without a word when exec succeeded.
        int error = 0;
        ssize_t got;
        while ((got = ::read (report[0], &error, sizeof (error))) < 0 && errno == EINTR) {}
        started = WIFEXITED (status) && WEXITSTATUS (status) == 0 && got == 0;
    }

    ::close (report[0]);
    return started;
}

/** url as an http(s) address; nothing for any other address. */
std::optional<WebAddress> parseHttpAddress (const std::string& url)
{
    auto address = parseWebAddress (url);

    if (address && address->isWebSocket())
        address.reset();

    return address;
}
}

std::string hostOfWebAddress (const std::string& url)
{
    const auto address = parseHttpAddress (url);
    return address ? address->hostAsWritten() : std::string();
}

bool openInBrowser (const std::string& url, const std::vector<std::string>& allowedHosts)
{
    const auto address = parseHttpAddress (url);

    if (! address || ! isPlainAddressText (url))
        return false;

    const auto host = address->hostAsWritten();
    const bool allowed = address->isLoopback()
                         || std::any_of (allowedHosts.begin(), allowedHosts.end(), [&] (const std::string& h) {
                                return h.size() == host.size() && std::equal (h.begin(), h.end(), host.begin(), sameLetters);
                            });

    if (! allowed)
        return false;

    const auto opener = findProgram ("xdg-open");
    return ! opener.empty() && startDetached (opener, url);
}
}
