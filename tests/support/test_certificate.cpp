/*
 * Runs the openssl command once to write <stem>-cert.pem and <stem>-key.pem, e.g. server-cert.pem,
 * into the folder.
 */
#include "support/test_certificate.hpp"

#include <cstdlib>
#include <stdexcept>

namespace testing_support {

TestCertificate make_test_certificate(std::filesystem::path const& folder, std::string const& names, std::string const& stem)
{
    TestCertificate made { folder / (stem + "-cert.pem"), folder / (stem + "-key.pem") };
    std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=vestriel-test"
                          " -addext 'subjectAltName="
        + names + "' -keyout '" + made.key.string() + "' -out '" + made.certificate.string() + "' >/dev/null 2>&1";
    // The certificate is valid for two days. openssl's output is discarded, and any nonzero exit
    // throws.
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("openssl could not make a test certificate");
    return made;
}

}
