// The receiver face's mouse, its two menus and the go and stop actions.

#include "ReceiverFace.h"

#include "FaceTexts.h"
#include "PastedText.h"

#include "shared/ServiceHosts.h"

namespace korvid
{
namespace
{
// PopupMenu answers 0 for a dismissed menu, so sender ids start above it; id minus this base is
// the index in the list, so 102 means senders[2].
constexpr int firstSenderItemId = 100;
constexpr int relayPort = 4242; // the engine reaches the relay on the API host's own port
constexpr float tagSlack = 2.0f;
constexpr float headerSlack = 3.0f;
} // namespace

// Gives the name kept in hover, or an empty string where nothing reacts. The first match wins, so
// the tag's slack takes precedence over a neighbour it overlaps. An empty tag is ruled out before
// expanding, since slack would turn even a 0 × 0 rectangle into a 4 × 4 target.
juce::String ReceiverFace::areaAt (juce::Point<float> p) const
{
    if (! areas.tag.isEmpty() && areas.tag.expanded (tagSlack).contains (p))
        return "tag";

    if (areas.local.contains (p))
        return "local";

    if (areas.latency.contains (p))
        return "latency";

    return onHeader (p) ? "header" : "";
}

// The settings label counts as part of the header but gets no slack. mouseDown and mouseUp both
// use this test, so press and release agree on the target.
bool ReceiverFace::onHeader (juce::Point<float> p) const
{
    return (! areas.header.isEmpty() && areas.header.expanded (headerSlack).contains (p))
           || areas.settingsLabel.contains (p);
}

void ReceiverFace::mouseMove (const juce::MouseEvent& e)
{
    const auto now = areaAt (e.position);
    setMouseCursor (now.isEmpty() ? juce::MouseCursor::NormalCursor : juce::MouseCursor::PointingHandCursor);

    // Moves arrive far more often than the area changes, so only a change costs a repaint.
    if (now != hover)
    {
        hover = now;
        repaint();
    }
}

void ReceiverFace::mouseExit (const juce::MouseEvent&)
{
    if (hover.isNotEmpty())
    {
        hover.clear();
        repaint();
    }
}

void ReceiverFace::mouseDown (const juce::MouseEvent& e)
{
    const auto p = e.position;

    // With the panel open, a press outside it only closes it and opens no menu. A header press is
    // left out here because mouseUp does the toggling.
    if (settingsOpen && ! areas.settingsPanel.contains (p) && ! onHeader (p))
    {
        settingsOpen = false;
        repaint();
    }
    else if (onHeader (p))
    {
        headerPressed = true;
        repaint();
    }
    else if (areas.local.contains (p))
    {
        showSenderMenu();
    }
    else if (areas.latency.contains (p))
    {
        showLatencyMenu();
    }
}

void ReceiverFace::mouseUp (const juce::MouseEvent& e)
{
    const auto p = e.position;

    // A header press owns its release: dragging off the header cancels the toggle, and letting go
    // over the tag neither connects nor stops.
    if (headerPressed)
    {
        headerPressed = false;

        if (onHeader (p))
            settingsOpen = ! settingsOpen;

        repaint();
    }
    else if (! areas.tag.isEmpty() && areas.tag.expanded (tagSlack).contains (p))
    {
        // The engine's thread decides between the two actions, whatever the paste box holds.
        if (processor.getEngine().isThreadRunning())
            stop();
        else
            go();
    }
}

void ReceiverFace::go()
{
    const auto target = readPastedText (pasteBox->getText().toStdString(),
                                        ServiceHosts::apiHostName().toStdString(), relayPort);

    switch (target.kind)
    {
        case PastedTarget::Kind::senderMenu:
            showSenderMenu();
            return;
        case PastedTarget::Kind::connect:
            // Lengths are passed explicitly, in bytes of UTF-8, so neither text needs a
            // terminator.
            processor.connectTo (juce::String::fromUTF8 (target.host.data(), (int) target.host.size()), target.port,
                                 juce::String::fromUTF8 (target.code.data(), (int) target.code.size()));
            break;
        case PastedTarget::Kind::nothing:
            break;
    }

    repaint();
}

void ReceiverFace::stop()
{
    processor.disconnect();
    processor.restartLevelHistory();
    pasteBox->clear();
    repaint();
}

void ReceiverFace::showSenderMenu()
{
    auto senders = processor.getBrowser().getServices();

    // Without senders no menu opens, not even one holding just the heading.
    if (senders.empty())
        return;

    juce::PopupMenu menu;
    menu.addSectionHeader ("senders on this network");

    for (size_t i = 0; i < senders.size(); ++i)
        menu.addItem (firstSenderItemId + (int) i, senders[i].name + "   (" + juce::String (senders[i].port) + ")");

    // The list as it was when the menu opened: the browser's may have changed since.
    showMenu (menu, areas.local,
              [this, senders = std::move (senders)] (int id)
              {
                  const auto index = (size_t) (id - firstSenderItemId);

                  // The id is checked before the index is used, because a smaller id would wrap to
                  // a huge size_t. With three senders, 102 passes and 103 does not.
                  if (id >= firstSenderItemId && index < senders.size())
                      processor.connectToService (senders[index]);

                  repaint();
              });
}

void ReceiverFace::showLatencyMenu()
{
    // The callback runs after this method has returned; capturing the choices by reference works
    // because they are not a local copy.
    const auto& choices = faceTexts::latencyChoices;
    const auto nearest = faceTexts::nearestLatencyChoice (processor.getLatencyMs());
    juce::PopupMenu menu;

    // The tick goes to the nearest choice, so a latency lying between two choices still shows one
    // as current.
    for (size_t i = 0; i < choices.size(); ++i)
        menu.addItem (faceTexts::firstLatencyItemId + (int) i, choices[i].text, true, i == nearest);

    showMenu (menu, areas.latency,
              [this, &choices] (int id)
              {
                  const auto index = (size_t) (id - faceTexts::firstLatencyItemId);

                  if (id >= faceTexts::firstLatencyItemId && index < choices.size())
                      processor.setLatencyMs ((float) choices[index].ms);

                  repaint();
              });
}

// Returns at once; chosen is moved into the menu's callback and runs later, only for a real
// choice.
void ReceiverFace::showMenu (juce::PopupMenu& menu, juce::Rectangle<float> area, std::function<void (int)> chosen)
{
    menu.setLookAndFeel (menuLook.get());

    // At the area's place on the screen, not targeted at the face: a target would scale the menu
    // by the face's 1.1 on top of its font. A dismissed menu answers 0 later, maybe after the face.
    const auto options = juce::PopupMenu::Options()
                             .withTargetScreenArea (localAreaToGlobal (area).getSmallestIntegerContainer())
                             .withDeletionCheck (*this);
    menu.showMenuAsync (options,
                        [face = juce::Component::SafePointer<ReceiverFace> (this), chosen = std::move (chosen)] (int id)
                        {
                            // The callers' callbacks hold a plain this, so the face must be known
                            // to exist before chosen is called.
                            if (face != nullptr && id != 0)
                                chosen (id);
                        });
}
} // namespace korvid
