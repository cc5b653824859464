#pragma once
// SIGTERM and SIGHUP (the session ending) turned into a descriptor that becomes readable, so that
// a program's own event loop can end it in order instead of the signal killing it outright.

namespace korvid
{
/** Installs the handlers (once per process) and returns the descriptor that turns readable when
    one of the signals arrived; -1 when it could not be set up. */
int terminationSignalDescriptor();

/** Empties the descriptor once its readiness has been acted on. */
void drainTerminationSignals();
} // namespace korvid
