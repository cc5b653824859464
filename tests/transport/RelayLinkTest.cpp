/*
 * Exercises the relay link through its view, the snapshot that says whether the link is live,
 * which endpoint the relay has and which key seals for it. A dotted address is resolved within
 * setRelay, so those tests read the view straight away. A host name is answered by a lookup in the
 * background, so those tests poll with viewOnce. The fake lookups are shared with the link under
 * test and are steered through their flags to fail, hang or answer late.
 */
#include "transport/RelayLink.h"

#include "tests/support/FakeNameLookup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace korvid;
using korvid::test::FakeNameLookups;

namespace
{
/** The link's view once cond holds, waiting up to timeoutMs for its lookup thread. */
template <typename Condition>
RelayView viewOnce (const RelayLink& link, Condition cond, int timeoutMs = 5000)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    auto view = link.view();

    // On a timeout the loop ends with cond still false and the last view is returned, so callers
    // have to assert on what they waited for.
    while (! cond (view) && std::chrono::steady_clock::now() < until)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
        view = link.view();
    }

    return view;
}

bool resolved (const RelayView& v) { return v.endpoint.has_value(); }
}

TEST (RelayLink, NormalisesTheLiveCode)
{
    // Letters are lowered, and only ASCII letters, digits, '-' and '_' stay; other bytes go one by
    // one, so a two-byte letter vanishes whole. What is left is cut to 32 characters: of the 36 in
    // the sixth case, "wxyz" is lost.
    const struct { const char* typed; const char* normalised; } cases[] = {
        { "hlvry-abcdefgh", "hlvry-abcdefgh" },
        { "HLVRY-AbCdEfGh", "hlvry-abcdefgh" },
        { "  hlvry - ab cd\t\n", "hlvry-abcd" },
        { "hlvry_x!@#$%^&*()+=.:/?", "hlvry_x" },
        { "hlvry-\xc3\xa9t\xc3\xa9", "hlvry-t" },
        { "0123456789abcdefghijklmnopqrstuvwxyz", "0123456789abcdefghijklmnopqrstuv" },
        { "!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!AB", "ab" }, // cut after the removal
        { "", "" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (normaliseLiveCode (c.typed), c.normalised) << c.typed;
}

TEST (RelayLink, LiveNeedsAPortAndACode)
{
    RelayLink link;
    EXPECT_FALSE (link.view().isLive());

    link.setRelay ("10.1.2.3", 4242, "HLVRY-Abc");
    auto view = link.view();
    EXPECT_TRUE (view.isLive());
    // The announcement is "HOST", a byte of 1 and the normalised code without a terminator, here 5
    // + 9 = 14 bytes.
    EXPECT_EQ (std::string (view.host.data(), view.host.data() + view.host.size), std::string ("HOST\x01", 5) + "hlvry-abc");
    ASSERT_TRUE (view.endpoint.has_value()) << "a dotted address needs no lookup";
    EXPECT_EQ (*view.endpoint, (UdpEndpoint { 0x0a010203, 4242 }));
    EXPECT_TRUE (view.keyValid);

    // The key comes from the 9 bytes of the normalised code, so typing it in capitals leads to the
    // same key.
    StreamKey expected;
    deriveStreamKey (reinterpret_cast<const std::uint8_t*> ("hlvry-abc"), 9, expected);
    EXPECT_EQ (view.key, expected);

    link.setRelay ("10.1.2.3", 0, "hlvry-abc");
    EXPECT_FALSE (link.view().isLive()) << "port 0";
    link.setRelay ("10.1.2.3", 4242, "!!");
    EXPECT_FALSE (link.view().isLive()) << "nothing left of the code";
    EXPECT_FALSE (link.view().keyValid);
}

TEST (RelayLink, RemembersTheRelayItLeft)
{
    RelayLink link;
    const UdpEndpoint relay { 0x0a010203, 4242 }, other { 0x0a010204, 4242 };

    link.setRelay ("10.1.2.3", 4242, "hlvry-abc");
    link.setRelay ("", 0, "");
    auto view = link.view();
    EXPECT_FALSE (view.endpoint.has_value());
    // The old endpoint is still recognised as a relay although nothing is sealed for it any more;
    // the sender can thus withhold clear audio from it.
    EXPECT_TRUE (view.isRelayEndpoint (relay));
    EXPECT_FALSE (view.sealsFor (relay));

    link.setRelay ("", 0, "");
    EXPECT_TRUE (link.view().isRelayEndpoint (relay)) << "leaving twice forgets nothing";

    link.setRelay ("10.1.2.4", 4242, "hlvry-abc");
    view = link.view();
    EXPECT_TRUE (view.sealsFor (other));
    EXPECT_TRUE (view.isRelayEndpoint (relay));
    EXPECT_FALSE (view.isRelayEndpoint ({ 0x0a010203, 4243 }));
}

TEST (RelayLink, LooksNamesUpInTheBackgroundAndTriesAgainAfterAFailure)
{
    FakeNameLookups lookups;
    lookups.failuresLeft = 1;
    lookups.address = 0x0a000009;
    RelayLink link (lookups.starter());

    link.setRelay ("relay.example", 4242, "hlvry-abc");
    EXPECT_FALSE (link.view().endpoint.has_value()) << "setRelay does not wait for the answer";

    const auto view = viewOnce (link, resolved);
    ASSERT_TRUE (view.endpoint.has_value());
    EXPECT_EQ (*view.endpoint, (UdpEndpoint { 0x0a000009, 4242 }));
    // One lookup that failed and the retry that answered.
    EXPECT_EQ (lookups.started.load(), 2);
}

TEST (RelayLink, AHangingLookupNeitherBlocksNorOutlivesANewChoice)
{
    FakeNameLookups lookups;
    lookups.answering = false;
    RelayLink link (lookups.starter());

    link.setRelay ("dead.example", 4242, "hlvry-abc");
    // Only the wait matters here, not the view: the lookup must have begun, or there would be no
    // hanging one to replace.
    viewOnce (link, [&] (const RelayView&) { return lookups.started > 0; });

    // A dotted address replaces the hanging name at once, and a late answer does not overwrite it.
    link.setRelay ("10.0.0.7", 4242, "hlvry-abc");
    lookups.answering = true;
    // Gives the late answer for the old name time to arrive before the view is read.
    std::this_thread::sleep_for (std::chrono::milliseconds (100));
    ASSERT_TRUE (link.view().endpoint.has_value());
    EXPECT_EQ (link.view().endpoint->address, 0x0a000007u);

    // Destroying a link whose lookup hangs does not wait for it.
    lookups.answering = false;
    // No assertion follows, because a destructor that waited for the lookup would keep the test
    // stuck at the reset.
    auto hanging = std::make_unique<RelayLink> (lookups.starter());
    hanging->setRelay ("dead.example", 4242, "hlvry-abc");
    hanging.reset();
}

TEST (RelayLink, TheSystemResolverFindsLocalhost)
{
    RelayLink link;
    link.setRelay ("localhost", 4242, "hlvry-abc");
    const auto view = viewOnce (link, resolved);
    ASSERT_TRUE (view.endpoint.has_value());
    EXPECT_EQ (*view.endpoint, UdpEndpoint::loopback (4242));
}
