#pragma once
// A test certificate authority made with the openssl command, and server certificates it signs,
// so that TLS tests verify certificates for real (clients find the CA through SSL_CERT_FILE).

#include <juce_core/juce_core.h>

namespace korvid::test
{
class TestCertificates
{
public:
    /** Makes the CA and one server certificate for localhost and 127.0.0.1, and one for
        "other.example", in folder. */
    explicit TestCertificates (const juce::File& folder);

    bool isValid() const noexcept { return valid; }

    juce::File authority() const { return dir.getChildFile ("ca.pem"); }
    juce::File localCertificate() const { return dir.getChildFile ("local.pem"); }
    juce::File localKey() const { return dir.getChildFile ("local.key"); }
    juce::File otherHostCertificate() const { return dir.getChildFile ("other.pem"); }
    juce::File otherHostKey() const { return dir.getChildFile ("other.key"); }

    /** Points SSL_CERT_FILE at the CA for this process and its children. */
    void trustInThisProcess() const;

private:
    bool makeServerCertificate (const juce::String& name, const juce::String& altNames);

    juce::File dir;
    bool valid = false;
};
}
