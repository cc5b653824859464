// Another program on the shared settings file, as the uploader or a second plug-in would be:
//   orvo-settings-peer read-token | write-token TOKEN | sign-out | set KEY VALUE | get KEY

#include "shared/SharedSettings.h"

#include <iostream>

int main (int argc, char* argv[])
{
    if (argc < 2)
        return 2;

    const juce::String command (argv[1]);
    const juce::String first (argc > 2 ? argv[2] : "");
    const juce::String second (argc > 3 ? argv[3] : "");

    juce::ApplicationProperties properties;
    korvid::openSharedSettings (properties);
    auto& settings = *properties.getUserSettings();

    if (command == "read-token")
        std::cout << korvid::readAccountToken (settings);
    else if (command == "write-token")
        return korvid::writeAccountToken (settings, first) ? 0 : 1;
    else if (command == "sign-out")
        return korvid::writeAccountToken (settings, {}) ? 0 : 1;
    else if (command == "set")
    {
        settings.reload();
        settings.setValue (first, second);
        return settings.save() ? 0 : 1;
    }
    else if (command == "get")
        std::cout << settings.getValue (first);
    else
        return 2;

    return 0;
}
