// The built "orvo Receiver" in the headless host's editor mode, driven as a user would: xdotool
// clicks and types into its window, xwd captures it. In this test's own network namespace with a
// stand-in service of its own on the build's fixed ports, and a studio across a veth link: the
// receiver lists the studio found by DNS-SD and plays it from the menu, then plays a live sender
// through the relay from a pasted code and from its share link.

#include "tests/service/ServiceTestSupport.h"
#include "tests/support/NetworkNamespaces.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ToneFit.h"
#include "tests/support/VirtualDisplay.h"

#include <juce_graphics/juce_graphics.h>
#include <gtest/gtest.h>

using namespace korvid::test;

namespace
{
constexpr float scale = 1.1f; // the editor's face scale
// The project's receiver art, in face units.
const juce::Rectangle<float> glass { 14, 48, 252, 108 }, entry { 14, 166, 252, 26 }, local { 86, 210, 180, 22 };
const juce::Rectangle<float> wordmark { 111.18f, 15.91f, 57.64f, 14.85f };

struct Window
{
    juce::String id;
    int x = 0, y = 0;
};

Window readWindow (const juce::File& file)
{
    const auto parts = juce::StringArray::fromTokens (file.loadFileAsString().trim(), " ", "");
    return parts.size() == 5 ? Window { parts[0], parts[1].getIntValue(), parts[2].getIntValue() } : Window {};
}

juce::Image capture (const juce::String& windowId, const juce::File& png)
{
    const auto xwd = png.withFileExtension ("xwd");

    if (runProcess ({ "xwd", "-silent", "-id", windowId, "-out", xwd.getFullPathName() }).exitCode != 0
        || runProcess ({ "convert", "xwd:" + xwd.getFullPathName(), png.getFullPathName() }).exitCode != 0)
        return {};

    return juce::ImageFileFormat::loadFrom (png);
}

template <typename Check>
void forPixels (const juce::Image& image, juce::Rectangle<float> units, Check check)
{
    if (! image.isValid())
        return;

    const auto area = (units * scale).getSmallestIntegerContainer().getIntersection (image.getBounds());

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            check (image.getPixelAt (x, y));
}

/** The brightest red channel in an area: about 0x96 for dim text, 0xe2 for the text colour. */
int brightest (const juce::Image& image, juce::Rectangle<float> units)
{
    int most = 0;
    forPixels (image, units, [&] (juce::Colour c) { most = juce::jmax (most, (int) c.getRed()); });
    return most;
}

int near (const juce::Image& image, juce::Rectangle<float> units, juce::uint32 argb, int tolerance = 24)
{
    const juce::Colour target (argb);
    int found = 0;
    forPixels (image, units,
               [&] (juce::Colour c)
               {
                   found += std::abs (c.getRed() - target.getRed()) <= tolerance
                                    && std::abs (c.getGreen() - target.getGreen()) <= tolerance
                                    && std::abs (c.getBlue() - target.getBlue()) <= tolerance
                                ? 1
                                : 0;
               });
    return found;
}

bool notConnected (const juce::Image& image)
{
    const auto status = brightest (image, glass.withSizeKeepingCentre (200, 16));
    return status > 0x80 && status < 0xb0 && near (image, glass, 0xffe29646) == 0;
}

bool playing (const juce::Image& image)
{
    const auto time = juce::Rectangle<float> (glass.getRight() - 30, glass.getY() + 4, 24, 12);
    const auto bars = juce::Rectangle<float> (glass.getX() + 4, glass.getY() + 17, glass.getWidth() - 8, 83);
    return near (image, time, 0xffe29646) > 0 && near (image, bars, 0xffcdcdc8, 40) > 0;
}

bool listed (const juce::Image& image)
{
    // The value's text alone: not the chevron, not the face around the row's rounded corners.
    return brightest (image, local.reduced (4, 5).withTrimmedRight (16)) > 0xc8;
}

void clickAt (int x, int y)
{
    runProcess ({ "xdotool", "mousemove", juce::String (x), juce::String (y), "click", "1" });
}

/** The best fit of a tone in any quarter second of the output: a busy machine may starve the
    senders now and then, and a quarter second without a gap says the tone came through. */
double bestResidualDb (const juce::AudioBuffer<float>& audio, double hz)
{
    constexpr int window = 12000;
    double best = 0.0;

    for (int start = 0; start + window <= audio.getNumSamples(); start += window / 2)
    {
        const auto fit = fitTone (audio.getReadPointer (0, start), window, 48000.0, hz);

        if (fit.amplitude > 0.01)
            best = std::min (best, fit.residualDb);
    }

    return best;
}

struct ReceiverFaceRoad : ::testing::Test
{
    PrivateNetwork network;
    TempFolder work;
    IsolatedSettings isolated;
    std::unique_ptr<ServiceProcess> service;
    Window window;

    void SetUp() override
    {
        ASSERT_TRUE (network.isReady());
        // The bundle talks to the build's service address: free in this namespace.
        service = std::make_unique<ServiceProcess> (
            (work / "service").getFullPathName().toStdString(),
            std::vector<std::string> { "--listen", "127.0.0.1:8742", "--relay-port", "4242", "--test-controls" });
        ASSERT_TRUE (service->running()) << service->output();
        isolated.signIn (makeAccount (service->url(), uniqueEmail()));
        ASSERT_TRUE (useVirtualDisplay());
    }

    juce::Image shot (const juce::String& name) const { return capture (window.id, work / (name + ".png")); }

    void clickFace (juce::Point<float> units) const
    {
        clickAt (window.x + juce::roundToInt (units.x * scale), window.y + juce::roundToInt (units.y * scale));
    }

    /** The go or stop button at the right of the entry. */
    void clickTag() const { clickFace ({ entry.getRight() - 14.0f, entry.getCentreY() }); }

    void pasteAndGo (const juce::String& text) const
    {
        clickFace ({ entry.getX() + 40, entry.getCentreY() });
        runProcess ({ "xdotool", "type", "--delay", "10", text });
        runProcess ({ "xdotool", "key", "Return" });
    }

    int webSocketClients (const juce::String& code) const
    {
        int clients = 0;

        for (const auto& socket : curl ({ service->url() + "/_test/relay" }).json().value ("webSockets", Json::array()))
            if (socket.value ("code", "") == code.toStdString())
                clients += socket.value ("clients", 0);

        return clients;
    }

    int metaRequests (const juce::String& code) const
    {
        int found = 0;

        for (const auto& r : curl ({ service->url() + "/_test/log" }).json().value ("requests", Json::array()))
            found += r.value ("method", "") == "GET" && r.value ("path", "") == "/live/" + code.toStdString() + "/meta";

        return found;
    }
};

TEST_F (ReceiverFaceRoad, ListsConnectsAndPlaysFromTheMenuAPastedCodeAndALink)
{
    PeerNamespace studio ("192.0.2.1/24", "192.0.2.2/24");
    ASSERT_TRUE (studio.isReady());

    const auto windowFile = work / "window.txt", output = work / "out.wav";
    const ScopedEnvironmentVariable noNetwork ("KORVID_NO_NETWORK", nullptr), port ("KORVID_PORT", nullptr);
    auto host = startProcess ({ hostExecutable().getFullPathName(), "--plugin", receiverBundle().getFullPathName(),
                                "--realtime", "--editor", "--open-for", "75", "--window-file",
                                windowFile.getFullPathName(), "--output", output.getFullPathName() });
    ASSERT_NE (host, nullptr);
    ASSERT_TRUE (waitUntil ([&] { return readWindow (windowFile).id.isNotEmpty(); }, 15000));
    window = readWindow (windowFile);
    juce::Thread::sleep (500);

    // 1. Nothing yet: the wordmark, the status, a dim row.
    const auto first = shot ("1-first");
    ASSERT_TRUE (first.isValid());
    EXPECT_GT (near (first, wordmark, 0xff1d1d1b, 8), 50);
    EXPECT_TRUE (notConnected (first));
    EXPECT_FALSE (listed (first));

    // 2. A studio across the link: listed within one browse (every 5 s), played from the menu.
    auto lan = startProcess (studio.inside ({ sendExecutable().getFullPathName(), "--studio", "lan studio", "--signal",
                                              "sine:440:0.5", "--seconds", "60" }));
    ASSERT_NE (lan, nullptr);
    ASSERT_TRUE (waitUntil ([&] { return listed (shot ("2-listed")); }, 6500));

    clickFace (local.getCentre());
    juce::String menuId;
    ASSERT_TRUE (waitUntil (
        [&]
        {
            menuId = runProcess ({ "xdotool", "search", "--name", "^menu$" }).output.trim();
            return menuId.isNotEmpty();
        },
        3000));
    juce::Thread::sleep (300);
    const auto menu = capture (menuId, work / "2-menu.png");
    ASSERT_TRUE (menu.isValid());
    const auto geometry = runProcess ({ "xdotool", "getwindowgeometry", "--shell", menuId }).output;
    const auto menuX = geometry.fromFirstOccurrenceOf ("X=", false, false).getIntValue();
    const auto menuY = geometry.fromFirstOccurrenceOf ("Y=", false, false).getIntValue();

    // The dark look, and the item's text row below the dim header.
    int background = 0, itemTop = -1, itemBottom = -1, headerRows = 0;

    for (int y = 2; y < menu.getHeight() - 2; ++y)
    {
        int most = 0;

        for (int x = 2; x < menu.getWidth() - 2; ++x)
        {
            const auto c = menu.getPixelAt (x, y);
            background += c.getARGB() == 0xff1b1b1a ? 1 : 0;
            most = juce::jmax (most, (int) c.getRed());
        }

        if (most > 0xc8 && itemTop < 0 && headerRows > 0)
            itemTop = y;
        else if (most > 0xc8 && itemTop >= 0)
            itemBottom = y;
        else if (most > 0x70 && itemTop < 0)
            ++headerRows;
    }

    EXPECT_GT (background, menu.getWidth() * menu.getHeight() / 2);
    ASSERT_GT (headerRows, 0);
    ASSERT_GT (itemTop, 0);
    clickAt (menuX + menu.getWidth() / 2, menuY + (itemTop + juce::jmax (itemTop, itemBottom)) / 2);
    EXPECT_TRUE (waitUntil ([&] { return playing (shot ("2-playing")); }, 8000));

    clickTag(); // stop
    EXPECT_TRUE (waitUntil ([&] { return notConnected (shot ("2-stopped")); }, 3000));
    EXPECT_GT (near (shot ("2-stopped"), entry, 0xff969591, 30), 0); // the hint in the paste box again
    lan->kill();

    // 3. A live sender on this computer, through the relay: its code, then its share link.
    const auto said = work / "send.txt";
    auto live = startProcess ({ "/bin/sh", "-c", "exec \"$0\" \"$@\" > '" + said.getFullPathName() + "' 2>&1",
                                sendExecutable().getFullPathName(), "--live", "--studio", "live studio", "--signal",
                                "sine:997:0.5", "--seconds", "45" });
    ASSERT_NE (live, nullptr);
    ASSERT_TRUE (waitUntil ([&] { return said.loadFileAsString().contains ("share link: "); }, 15000))
        << said.loadFileAsString();
    const auto text = said.loadFileAsString();
    const auto code = text.fromFirstOccurrenceOf ("live code: ", false, false).upToFirstOccurrenceOf ("\n", false, false).trim();
    const auto link = text.fromFirstOccurrenceOf ("share link: ", false, false).upToFirstOccurrenceOf ("\n", false, false).trim();
    ASSERT_TRUE (code.isNotEmpty());

    for (const auto& pasted : { code, link })
    {
        SCOPED_TRACE (pasted.toStdString());
        curl ({ "-X", "DELETE", service->url() + "/_test/log" });
        pasteAndGo (pasted);

        EXPECT_TRUE (waitUntil ([&] { return webSocketClients (code) == 1; }, 5000));
        EXPECT_TRUE (waitUntil ([&] { return playing (shot ("3-playing")); }, 8000));
        EXPECT_EQ (metaRequests (code), 1); // the name came with the first answer

        clickTag(); // stop
        EXPECT_TRUE (waitUntil ([&] { return webSocketClients (code) == 0; }, 5000));
        EXPECT_TRUE (waitUntil ([&] { return notConnected (shot ("3-stopped")); }, 3000));
    }

    live->kill();

    // What the host heard: the studio's 440 Hz, then the live sender's 997 Hz.
    ASSERT_TRUE (host->waitForProcessToFinish (90000));
    const auto hostSaid = host->readAllProcessOutput();
    EXPECT_EQ (host->getExitCode(), 0u) << hostSaid;
    EXPECT_FALSE (hostSaid.contains ("Sanitizer") || hostSaid.contains ("runtime error")) << hostSaid;
    const auto audio = readWav (output);
    EXPECT_LT (bestResidualDb (audio, 440.0), -20.0);
    EXPECT_LT (bestResidualDb (audio, 997.0), -20.0);
}
} // namespace
