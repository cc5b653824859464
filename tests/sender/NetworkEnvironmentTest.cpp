/*
 * Checks how setting text becomes a port number and two on/off flags, first by handing literals to
 * the parser, then by reading real environment variables held by scoped objects.
 */
#include "sender/engine/NetworkEnvironment.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

using korvid::NetworkEnvironment;
using korvid::parsePortSetting;

TEST (NetworkEnvironment, PortIsTheLeadingDecimalIntegerWhenItIsAPort)
{
    // Reading stops at the first character that is no digit, so "0x50" yields the 0 before the x.
    // Values outside 1 to 65535 also give 0, which makes 0 mean "no port".
    const struct { const char* text; int port; } cases[] = {
        { nullptr, 0 }, { "", 0 }, { "abc", 0 }, { "9000", 9000 }, { "  9000", 9000 }, { "+9000", 9000 },
        { "9000abc", 9000 }, { "9000.7", 9000 }, { "1", 1 }, { "65535", 65535 }, { "65536", 0 }, { "0", 0 },
        { "-1", 0 }, { "-9000", 0 }, { "99999999999999999999999", 0 }, { "0x50", 0 }, { "00080", 80 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (parsePortSetting (c.text), c.port) << (c.text != nullptr ? c.text : "(unset)");
}

TEST (NetworkEnvironment, SwitchesCountWhenSetWhateverTheirValue)
{
    using korvid::test::ScopedEnvironmentVariable;
    {
        ScopedEnvironmentVariable a ("KORVID_NO_NETWORK", nullptr), b ("KORVID_TONE", nullptr), c ("KORVID_PORT", nullptr);
        const auto e = NetworkEnvironment::read();
        EXPECT_FALSE (e.disabled);
        EXPECT_FALSE (e.testTone);
        EXPECT_EQ (e.port, 0);
    }
    {
        // Even "0" turns the tone on: a switch is judged by being present.
        ScopedEnvironmentVariable a ("KORVID_NO_NETWORK", ""), b ("KORVID_TONE", "0"), c ("KORVID_PORT", "4321");
        const auto e = NetworkEnvironment::read();
        EXPECT_TRUE (e.disabled);
        EXPECT_TRUE (e.testTone);
        EXPECT_EQ (e.port, 4321);
    }
}
