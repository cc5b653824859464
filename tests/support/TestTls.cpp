/*
 * Makes a throwaway certificate authority and the server certificates it signs by running the
 * openssl command, with the results left as files in one folder. The constructor makes the CA
 * first, since signing a server certificate reads ca.key and ca.pem; the steps are joined by &&,
 * so the first that fails skips the rest and leaves valid false. Clients accept the certificates
 * once trustInThisProcess() has pointed the environment at the CA.
 */
#include "TestTls.h"

#include "TestSupport.h"

#include <cstdlib>

namespace korvid::test
{
namespace
{
bool openssl (const juce::StringArray& args)
{
    juce::StringArray command { "openssl" };
    command.addArray (args);
    return runProcess (command).exitCode == 0;
}
}

TestCertificates::TestCertificates (const juce::File& folder) : dir (folder)
{
    dir.createDirectory();
    const auto path = [this] (const char* name) { return dir.getChildFile (name).getFullPathName(); };

    valid = openssl ({ "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=orvo test CA",
                       "-keyout", path ("ca.key"), "-out", path ("ca.pem") })
            && makeServerCertificate ("local", "DNS:localhost,IP:127.0.0.1")
            && makeServerCertificate ("other", "DNS:other.example");
}

bool TestCertificates::makeServerCertificate (const juce::String& name, const juce::String& altNames)
{
    const auto file = [this, &name] (const char* ext) { return dir.getChildFile (name + ext).getFullPathName(); };
    const auto extensions = dir.getChildFile (name + ".ext");
    // The names go through a file because openssl x509 -req takes the extensions to sign from
    // -extfile; without it the certificate would carry no subjectAltName.
    extensions.replaceWithText ("subjectAltName=" + altNames + "\n", false, false, "\n");

    return openssl ({ "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=" + name, "-keyout", file (".key"),
                      "-out", file (".csr") })
           && openssl ({ "x509", "-req", "-in", file (".csr"), "-CA", dir.getChildFile ("ca.pem").getFullPathName(),
                         "-CAkey", dir.getChildFile ("ca.key").getFullPathName(), "-CAcreateserial", "-days", "2",
                         "-extfile", extensions.getFullPathName(), "-out", file (".pem") });
}

void TestCertificates::trustInThisProcess() const
{
    ::setenv ("SSL_CERT_FILE", authority().getFullPathName().toRawUTF8(), 1);
}
}
