#pragma once
// A fake `xdg-open` for the sign-in tests, put first in PATH: it records the URL it is given,
// then plays the browser's redirect: it connects to the redirect URI's port, sends the chosen
// raw request (every "@STATE@" in it replaced by the URL's state; an empty one: it closes at once) and keeps the
// reply. Other behaviours: fail with an exit status, never return, or send nothing at all.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace testing_support {

class FakeBrowser {
public:
    enum class Mode {
        Redirect,   // connect, send the request, keep the reply
        ExitStatus, // exit with `exit_status` without connecting
        Hang,       // never return
        Silent,     // return 0 and never connect
    };

    FakeBrowser();
    ~FakeBrowser();
    FakeBrowser(FakeBrowser const&) = delete;
    FakeBrowser& operator=(FakeBrowser const&) = delete;

    // Puts the fake first in this process's PATH (call before the flow starts).
    void install_in_this_process() const;
    // "PATH=..." with the fake first, for a child process's environment.
    std::string path_variable() const;

    void redirect(std::string_view raw_request);
    void set_mode(Mode mode, int exit_status = 0);

    // The URL the last launch got, or none.
    std::optional<std::string> url() const;
    // The bytes the listener answered, once the connection has closed (waits up to `limit`).
    std::optional<std::string> reply(std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

    std::filesystem::path const& folder() const { return m_folder; }

private:
    std::filesystem::path m_folder;
    bool m_redirecting = false;
};

// The value of `name` in the URL's query, still form-encoded, or none.
std::optional<std::string> query_value(std::string_view url, std::string_view name);

// The value of `name` in a form body "a=1&b=2", decoded, or none.
std::optional<std::string> form_value(std::string_view body, std::string_view name);

// "+" as a space and %XX as that byte.
std::string form_decode(std::string_view text);

// The port of the redirect URI in an authorization URL, or 0.
int redirect_port(std::string_view url);

}
