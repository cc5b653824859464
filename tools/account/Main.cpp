// orvo-account: the account as every deliverable shares it, from the command line.

#include "shared/ListenLaterClient.h"
#include "shared/SharedSettings.h"
#include "tools/common/Arguments.h"

#include <juce_events/juce_events.h>

#include <iostream>
#include <string>

namespace
{
constexpr auto usage = R"(usage: orvo-account COMMAND

  sign-in-with-code        sign in with a code copied from the account page, read from standard
                           input (not the command line, which other users can see)
  sign-in                  sign in through the browser (the maker's sign-in page)
  status                   whether this user is signed in, and as whom
  sign-out                 sign out of every deliverable

The account is kept in the shared settings file (KORVID_SETTINGS_NS picks another one).
)";

bool waitWhileBusy (korvid::ListenLaterClient& client, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (client.isBusy())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;

        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }

    return true;
}

int run (const juce::StringArray& args)
{
    juce::ApplicationProperties settings;
    korvid::openSharedSettings (settings);
    korvid::ListenLaterClient client (settings);
    const auto command = args[0];

    if (command == "sign-in-with-code" && args.size() == 1)
    {
        std::string code;
        std::getline (std::cin, code);
        client.signInWithCode (juce::String::fromUTF8 (code.c_str()));
        waitWhileBusy (client, 30000);
        std::cout << client.getStatus().toLowerCase() << "\n";
        return client.token().isNotEmpty() ? 0 : 1;
    }

    if (command == "sign-in" && args.size() == 1)
    {
        client.startBrowserSignIn();
        std::cout << "finish the sign-in in your browser.\n" << std::flush;
        waitWhileBusy (client, 200000);
        std::cout << client.getStatus().toLowerCase() << "\n";
        return client.token().isNotEmpty() ? 0 : 1;
    }

    if (command == "status" && args.size() == 1)
    {
        if (client.token().isEmpty())
        {
            std::cout << "signed out.\n";
            return 1;
        }

        client.refreshAccount();
        const auto deadline = juce::Time::getMillisecondCounter() + 20000;

        while (client.getEmail().isEmpty() && client.token().isNotEmpty() && juce::Time::getMillisecondCounter() < deadline)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

        if (client.token().isEmpty())
        {
            std::cout << "your sign-in expired - sign in again.\n";
            return 1;
        }

        std::cout << "signed in" << (client.getEmail().isNotEmpty() ? " as " + client.getEmail() : juce::String()) << ".\n";
        return 0;
    }

    if (command == "sign-out" && args.size() == 1)
    {
        client.signOut();
        std::cout << "signed out.\n";
        return 0;
    }

    std::cerr << "orvo-account: what is \"" << args.joinIntoString (" ") << "\"? see --help\n";
    return 2;
}
}

int main (int argc, char* argv[])
{
    juce::StringArray args;

    if (const auto stop = korvid::tools::readArguments (argc, argv, usage, args))
        return *stop;

    juce::ScopedJuceInitialiser_GUI juce;
    return run (args);
}
