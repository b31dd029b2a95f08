/*
 * Fakes the system URL opener for sign-in tests. A temporary folder holds an executable bash
 * script named xdg-open, and putting that folder first on PATH makes it run in place of a browser.
 * The script stores the URL it gets and then acts on the mode file that set_mode writes. In
 * redirect mode it sends the stored request, with the state filled in, to the localhost port named
 * in redirect_uri, then stores the reply. The test side reads url, polls reply, and uses the free
 * parsing helpers to pick values out of URLs and form bodies.
 */
#include "support/fake_browser.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <unistd.h>

namespace testing_support {

namespace {

// url and reply are first written under .tmp names and then renamed, so a reader never sees a
// partial file. In redirect mode the connection runs in the background and the script exits 0 at
// once. If the request file is empty, the script closes the connection and leaves an empty reply.
constexpr char kScript[] = R"(#!/bin/bash
# Plays the browser of a sign-in test; see fake_browser.hpp.
folder=${0%/*}
url=$1
printf '%s' "$url" > "$folder/url.tmp" && mv "$folder/url.tmp" "$folder/url"
read -r mode status < "$folder/mode"
case $mode in
  exit) exit "$status" ;;
  hang) exec sleep 120 ;;
  redirect) ;;
  *) exit 0 ;;
esac
port=${url#*redirect_uri=http%3A%2F%2Flocalhost%3A}
port=${port%%&*}
state=${url#*[?&]state=}
state=${state%%&*}
(
  exec 3<>"/dev/tcp/127.0.0.1/$port" || exit 1
  if [ -s "$folder/request" ]; then
    sed "s/@STATE@/$state/g" "$folder/request" >&3
    cat <&3 > "$folder/reply.tmp"
  else
    exec 3>&-
    : > "$folder/reply.tmp"
  fi
  mv "$folder/reply.tmp" "$folder/reply"
) </dev/null >/dev/null 2>&1 &
exit 0
)";

void write_file(std::filesystem::path const& path, std::string_view data)
{
    // Truncating makes each mode or request fully replace the one before.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

std::optional<std::string> read_file(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

int hex(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Returns the raw, still-encoded value of the first pair whose name matches exactly; pieces
// without an equals sign are skipped. For a=1&b=2 and b the result is 2.
std::optional<std::string> pair_value(std::string_view text, std::string_view name)
{
    while (!text.empty()) {
        auto amp = text.find('&');
        std::string_view piece = text.substr(0, amp);
        auto equals = piece.find('=');
        if (equals != std::string_view::npos && piece.substr(0, equals) == name)
            return std::string(piece.substr(equals + 1));
        if (amp == std::string_view::npos)
            break;
        text.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

}

FakeBrowser::FakeBrowser()
{
    char pattern[] = "/tmp/vestriel-browser-XXXXXX";
    if (!mkdtemp(pattern))
        throw std::runtime_error("mkdtemp failed");
    m_folder = pattern;
    write_file(m_folder / "xdg-open", kScript);
    // The script must be executable for a PATH lookup to run it.
    std::filesystem::permissions(m_folder / "xdg-open", std::filesystem::perms::owner_all);
    set_mode(Mode::Silent);
}

FakeBrowser::~FakeBrowser()
{
    // A redirect still under way would write into the folder while it is being removed.
    if (m_redirecting && url())
        (void)reply(std::chrono::seconds(5));
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
}

std::string FakeBrowser::path_variable() const
{
    char const* path = std::getenv("PATH");
    // When PATH is unset, a fallback of /usr/bin:/bin keeps the other tools the script uses
    // reachable.
    return "PATH=" + m_folder.string() + ":" + (path ? path : "/usr/bin:/bin");
}

void FakeBrowser::install_in_this_process() const
{
    std::string variable = path_variable();
    // Adding 5 skips the PATH= prefix, leaving only the value for setenv.
    setenv("PATH", variable.c_str() + 5, 1);
}

void FakeBrowser::redirect(std::string_view raw_request)
{
    write_file(m_folder / "request", raw_request);
    set_mode(Mode::Redirect);
}

void FakeBrowser::set_mode(Mode mode, int exit_status)
{
    std::error_code ignored;
    // Removing the last reply and URL keeps a result from an earlier run from being read as a new
    // one.
    std::filesystem::remove(m_folder / "reply", ignored);
    std::filesystem::remove(m_folder / "url", ignored);
    m_redirecting = mode == Mode::Redirect;
    switch (mode) {
    case Mode::Redirect: write_file(m_folder / "mode", "redirect"); break;
    case Mode::ExitStatus: write_file(m_folder / "mode", "exit " + std::to_string(exit_status)); break;
    case Mode::Hang: write_file(m_folder / "mode", "hang"); break;
    case Mode::Silent: write_file(m_folder / "mode", "silent"); break;
    }
}

std::optional<std::string> FakeBrowser::url() const
{
    return read_file(m_folder / "url");
}

std::optional<std::string> FakeBrowser::reply(std::chrono::milliseconds limit) const
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Polls every 10 ms until the reply file appears or the limit has passed.
        if (auto data = read_file(m_folder / "reply"))
            return data;
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::optional<std::string> query_value(std::string_view url, std::string_view name)
{
    auto question = url.find('?');
    if (question == std::string_view::npos)
        return std::nullopt;
    return pair_value(url.substr(question + 1), name);
}

std::optional<std::string> form_value(std::string_view body, std::string_view name)
{
    auto raw = pair_value(body, name);
    if (!raw)
        return std::nullopt;
    return form_decode(*raw);
}

std::string form_decode(std::string_view raw)
{
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < raw.size() && hex(raw[i + 1]) >= 0 && hex(raw[i + 2]) >= 0) {
            out += static_cast<char>(hex(raw[i + 1]) * 16 + hex(raw[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

int redirect_port(std::string_view url)
{
    auto redirect = form_decode(query_value(url, "redirect_uri").value_or(""));
    auto colon = redirect.rfind(':');
    if (colon == std::string::npos)
        return 0;
    try {
        return std::stoi(redirect.substr(colon + 1));
    } catch (...) {
        return 0;
    }
}

}
