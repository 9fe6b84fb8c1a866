/*
 * Makes a throwaway certificate authority and two server certificates by running the openssl
 * command inside a fresh temporary directory. The constructor makes the authority first, because
 * Sign needs its certificate and key, and its chain of && stops at the first command that fails,
 * which leaves Made false. The destructor removes the directory even when the chain stopped
 * halfway.
 */
#include "TestSupport/TestCertificates.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace
{

bool Run(const std::string& command)
{
    return system((command + " >/dev/null 2>&1").c_str()) == 0;
}

bool Sign(const std::string& dir, const std::string& name, const std::string& names)
{
    std::ofstream(dir + "/" + name + ".ext")
        << "subjectAltName=" << names << "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
    return Run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=" + name +
               " -keyout " + dir + "/" + name + ".key -out " + dir + "/" + name + ".csr") &&
           Run("openssl x509 -req -in " + dir + "/" + name + ".csr -CA " + dir + "/ca.pem -CAkey " + dir +
               "/ca.key -CAcreateserial -days 1 -out " + dir + "/" + name + ".pem -extfile " + dir + "/" +
               name + ".ext");
}

} // namespace

TestCertificates::TestCertificates()
{
    char pattern[] = "/tmp/talvexion_certs_XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        return;
    m_dir = pattern;
    m_made = Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj "
                 "/CN=TalvexionTestAuthority -keyout " +
                 m_dir + "/ca.key -out " + m_dir +
                 "/ca.pem -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign") &&
             Sign(m_dir, "server", "DNS:localhost,IP:127.0.0.1") && Sign(m_dir, "other", "DNS:not-this-host");
}

TestCertificates::~TestCertificates()
{
    // Empty when mkdtemp failed, so there is nothing to remove.
    if (!m_dir.empty())
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
}
