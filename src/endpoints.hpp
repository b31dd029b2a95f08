#pragma once
// Replacements for the outside addresses (identity providers, IMAP servers, model hub), so
// that tests reach fakes on loopback. The shipped application leaves every one unset; only
// vestriel-cmd and a VESTRIEL_TEST_HOOKS build read them from the environment.

#include <optional>
#include <string>

namespace app {

// RunPod's serverless job API, which the page calls itself in serverless mode; the web UI
// holds the same address (ui/src/cloud/transport.js).
inline constexpr char kServerlessOrigin[] = "https://api.runpod.ai";

struct EndpointOverrides {
    std::optional<std::string> oauth_base_gmail;   // "http://127.0.0.1:PORT": replaces scheme, host and port; paths stay
    std::optional<std::string> oauth_base_outlook;
    std::optional<std::string> imap_gmail;         // "host:port"
    std::optional<std::string> imap_outlook;
    std::optional<std::string> model_hub;          // "http://127.0.0.1:PORT": paths stay

    // VESTRIEL_OAUTH_BASE_GMAIL, VESTRIEL_OAUTH_BASE_OUTLOOK, VESTRIEL_IMAP_GMAIL,
    // VESTRIEL_IMAP_OUTLOOK and VESTRIEL_MODEL_HUB, where set and not empty.
    static EndpointOverrides from_environment();
};

}
