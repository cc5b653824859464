// orvo-account: the account as every deliverable shares it, from the command line.

#include "shared/ListenLaterClient.h"
#include "shared/SharedSettings.h"
#include "tools/common/Arguments.h"
#include "tools/common/MessageLoop.h"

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
  music-folder FOLDER      make FOLDER the music folder, whose "Bounced" the uploader sends

The account is kept in the shared settings file (KORVID_SETTINGS_NS picks another one).
)";

using korvid::tools::dispatchUntil;

/** The command line as it stands: run tells the commands apart. */
bool parse (const juce::StringArray& args, juce::StringArray& command, juce::String&)
{
    command = args;
    return true;
}

// Carries out one command and gives the exit code: 0 when it succeeded, 1 when the account or the
// folder doesn't allow it, 2 for an unknown command or a wrong number of arguments. args[0] exists
// because readArguments stops the tool when there are no arguments.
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
        // The result comes back through the message loop, so the loop has to run here; without it
        // the client would have no chance to finish. After 30 seconds the tool goes on with
        // whatever state there is.
        dispatchUntil ([&] { return ! client.isBusy(); }, 30000);
        std::cout << client.getStatus().toLowerCase() << "\n";
        // The token decides the exit code, not the status text, which is only for the reader.
        return client.token().isNotEmpty() ? 0 : 1;
    }

    if (command == "sign-in" && args.size() == 1)
    {
        client.startBrowserSignIn();
        // Flushed so that the line is on screen before the long wait, which leaves the user 200
        // seconds in the browser.
        std::cout << "finish the sign-in in your browser.\n" << std::flush;
        dispatchUntil ([&] { return ! client.isBusy(); }, 200000);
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
        // Ends on either answer: an address means the sign-in holds, a token that has become empty
        // means it was refused. If neither comes in 20 seconds, the token is still there and the
        // tool says "signed in" without an address, with code 0.
        dispatchUntil ([&] { return client.getEmail().isNotEmpty() || client.token().isEmpty(); }, 20000);

        if (client.token().isEmpty())
        {
            std::cout << "your sign-in expired - sign in again.\n";
            return 1;
        }

        std::cout << "signed in" << (client.getEmail().isNotEmpty() ? " as " + client.getEmail() : juce::String())
                  << ".\n";
        return 0;
    }

    if (command == "sign-out" && args.size() == 1)
    {
        client.signOut();
        std::cout << "signed out.\n";
        return 0;
    }

    if (command == "music-folder" && args.size() == 2)
    {
        // A relative FOLDER is taken from the current directory and an absolute one stands as it
        // is, so the stored path means the same to a program started elsewhere.
        const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (args[1]);
        auto* file = settings.getUserSettings();
        // The file is shared with other programs and save writes all its values, so it is read
        // again first; otherwise older values could replace what they stored since it was opened.
        file->reload();
        file->setValue (korvid::SettingsKeys::bounceFolder, folder.getFullPathName());

        if (! folder.isDirectory() || ! file->save())
            return korvid::tools::fail ("couldn't keep " + folder.getFullPathName() + " as the music folder.", 1);

        std::cout << "the music folder is " << folder.getFullPathName() << ".\n";
        return 0;
    }

    return korvid::tools::fail ("what is \"" + args.joinIntoString (" ") + "\"? see --help", 2);
}
} // namespace

int main (int argc, char* argv[])
{
    return korvid::tools::runTool<juce::StringArray> (argc, argv, "orvo-account", usage, parse, run);
}
