#pragma once
// A self-signed certificate for loopback TLS servers, made with the openssl tool into a
// folder of the caller's (EC P-256: quick to make). `names` is the subjectAltName value,
// e.g. "IP:127.0.0.1,DNS:localhost". Throws std::runtime_error when openssl fails.

#include <filesystem>
#include <string>

namespace testing_support {

struct TestCertificate {
    std::filesystem::path certificate; // PEM; also what a client trusts through SSL_CERT_FILE
    std::filesystem::path key;         // PEM, unencrypted
};

TestCertificate make_test_certificate(std::filesystem::path const& folder, std::string const& names = "IP:127.0.0.1,DNS:localhost",
    std::string const& stem = "server");

}
