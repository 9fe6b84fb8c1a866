// Certificates for the TLS tests, made at run time with the openssl command
// in a private directory (never committed): a certificate authority, and
// server certificates signed by it for "localhost" and 127.0.0.1 or for
// another name. The directory goes when the object does.
#pragma once

#include <string>

class TestCertificates
{
public:
    TestCertificates();
    ~TestCertificates();
    TestCertificates(const TestCertificates&) = delete;
    TestCertificates& operator=(const TestCertificates&) = delete;

    bool Made() const { return m_made; }
    std::string Authority() const { return m_dir + "/ca.pem"; }
    // For localhost and 127.0.0.1.
    std::string Certificate() const { return m_dir + "/server.pem"; }
    std::string Key() const { return m_dir + "/server.key"; }
    // For the name "not-this-host" only.
    std::string OtherCertificate() const { return m_dir + "/other.pem"; }
    std::string OtherKey() const { return m_dir + "/other.key"; }

private:
    std::string m_dir;
    bool m_made = false;
};
