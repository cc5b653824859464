#pragma once
// The environment variables that shape the sender's network start: KORVID_NO_NETWORK (set: no
// socket, no thread), KORVID_PORT (the port to bind) and KORVID_TONE (a test tone instead of the
// program).

namespace korvid
{
struct NetworkEnvironment
{
    bool disabled = false;
    int port = 0; // 0: any free port
    bool testTone = false;

    static NetworkEnvironment read();
};

/** The leading decimal integer of text (after blanks) when it is a port, 1 to 65535; else 0. */
int parsePortSetting (const char* text) noexcept;
}
