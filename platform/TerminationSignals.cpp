/*
 * Turns signals into pipe traffic: the handler writes one byte, and the program's loop watches the
 * read end.
 */
#include "TerminationSignals.h"

#include <csignal>
#include <fcntl.h>
#include <initializer_list>
#include <unistd.h>

namespace korvid
{
namespace
{
int pipeEnds[2] = { -1, -1 };

void noteSignal (int)
{
    const char one = 1;
    [[maybe_unused]] const auto written = ::write (pipeEnds[1], &one, 1); // async-signal-safe
}
} // namespace

int terminationSignalDescriptor()
{
    if (pipeEnds[0] >= 0)
        return pipeEnds[0];

    // Non-blocking ends keep the handler from hanging on a full pipe and let the drain stop once
    // it is empty.
    if (::pipe2 (pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0)
        return pipeEnds[0] = pipeEnds[1] = -1;

    // The handlers go in only once the pipe exists to write to.
    struct sigaction action
    {
    };
    action.sa_handler = noteSignal;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART;

    for (int signal : { SIGTERM, SIGHUP })
        ::sigaction (signal, &action, nullptr);

    return pipeEnds[0];
}

void drainTerminationSignals()
{
    char bytes[64];

    while (pipeEnds[0] >= 0 && ::read (pipeEnds[0], bytes, sizeof (bytes)) > 0)
    {
    }
}
} // namespace korvid
