/*
 * Runs a Dovecot master process in the foreground from a configuration written into a temporary
 * folder, and gives tests direct access to its mail store and its XOAUTH2 token check. The
 * constructor writes the passwd file, the oauth2 settings pointing at an in-process HTTP token
 * check, and dovecot.conf. It then spawns the server and polls its port until the server listens.
 * grant_token and the HTTP handler share the token map under a mutex. add_messages,
 * make_unreadable and unseen work on the Maildir directories that folder_path derives, and stop
 * ends the master by pid.
 */
#include "support/private_dovecot.hpp"

#include <chrono>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/fake_browser.hpp"
#include "support/loopback_server.hpp"

extern char** environ;

namespace testing_support {

namespace {

// Binding to port 0 lets the kernel pick a free loopback port, which getsockname reads back; the
// socket is closed so that Dovecot can bind the same number.
std::uint16_t free_port()
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

bool port_open(std::uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    bool open = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return open;
}

// Maildir++ names: INBOX is the user's folder itself, "a/b" is ".a.b".
std::string maildir_name(std::string const& folder)
{
    // The empty name makes folder_path end at the user's own Maildir directory.
    if (folder == "INBOX")
        return "";
    std::string name = "." + folder;
    for (char& c : name)
        if (c == '/')
            c = '.';
    return name;
}

}

// m_certificate can use m_root's path here because m_root is declared first and so is constructed
// first.
PrivateDovecot::PrivateDovecot(std::vector<User> const& users, std::vector<Mailbox> const& mailboxes)
    : m_certificate(make_test_certificate(m_root.path()))
    , m_tokens(std::make_shared<Tokens>())
{
    auto tokens = m_tokens;
    // The handler holds its own copy of the shared pointer, so the token map stays alive as long
    // as the handler does. A missing token field is read as the empty string, and an unknown token
    // is answered 200 with active false rather than with an error status.
    m_token_check = std::make_unique<LoopbackHttpServer>([tokens](HttpRequest const& request, HttpConnection& connection) {
        std::string token = form_value(request.body, "token").value_or("");
        std::lock_guard lock(tokens->mutex);
        auto found = tokens->users.find(token);
        if (found == tokens->users.end())
            connection.respond(200, R"({"active":false})");
        else
            connection.respond(200, nlohmann::json { { "active", true }, { "username", found->second } }.dump());
    });

    auto const& root = m_root.path();
    // Dovecot's own users (auth, mail as nobody) have to reach the files below.
    std::filesystem::permissions(root, std::filesystem::perms::owner_all | std::filesystem::perms::group_read
            | std::filesystem::perms::group_exec | std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
    std::filesystem::create_directories(root / "mail");
    std::filesystem::create_directories(root / "home");
    std::filesystem::create_directories(root / "run");
    std::filesystem::create_directories(root / "state");
    {
        std::ofstream passwd(root / "passwd");
        for (auto const& user : users)
            passwd << user.name << ":{PLAIN}" << user.password << "::::::\n";
    }
    // With these settings Dovecot posts each XOAUTH2 token to /introspect, accepts it only when
    // active is true, and takes the login name from username, which is exactly what the handler
    // above answers.
    std::ofstream(root / "oauth2.conf.ext") << "introspection_mode = post\n"
                                            << "introspection_url = " << m_token_check->base_url() << "/introspect\n"
                                            << "username_attribute = username\nactive_attribute = active\nactive_value = true\n"
                                            << "force_introspection = yes\n";
    m_port = free_port();
    std::string r = root.string();
    std::string blocks;
    // For example, a mailbox Sent with special use \Sent becomes a block mailbox "Sent" holding
    // special_use = \Sent, which is placed inside the inbox namespace.
    for (auto const& mailbox : mailboxes)
        blocks += fmt::format("  mailbox \"{}\" {{\n    special_use = {}\n  }}\n", mailbox.name, mailbox.special_use);
    // In this template {0} is the root, {1} the port, {2} and {3} the certificate and key, and {4}
    // the mailbox blocks. Doubled braces are literal braces for fmt. The port also appears in
    // instance_name.
    std::ofstream(root / "dovecot.conf") << fmt::format(R"(base_dir = {0}/run
state_dir = {0}/state
log_path = {0}/dovecot.log
instance_name = vestriel-test-{1}
protocols = imap
listen = 127.0.0.1
ssl = required
ssl_cert = <{2}
ssl_key = <{3}
auth_mechanisms = plain login xoauth2
auth_failure_delay = 0
mail_location = maildir:{0}/mail/%u:UTF-8
namespace inbox {{
  inbox = yes
  separator = /
{4}}}
passdb {{
  driver = passwd-file
  mechanisms = plain login
  args = scheme=PLAIN username_format=%u {0}/passwd
}}
passdb {{
  driver = oauth2
  mechanisms = xoauth2
  args = {0}/oauth2.conf.ext
}}
userdb {{
  driver = static
  args = allow_all_users=yes uid=nobody gid=nogroup home={0}/home/%u
}}
service imap-login {{
  inet_listener imap {{
    port = 0
  }}
  inet_listener imaps {{
    port = {1}
    ssl = yes
  }}
}}
service anvil {{
  unix_listener anvil-auth-penalty {{
    mode = 0
  }}
}}
)",
        r, m_port, m_certificate.certificate.string(), m_certificate.key.string(), blocks);
    // SSL_CERT_FILE stays set while this object lives. The chown after it gives mail and home to
    // the uid and gid that the static userdb names.
    m_trust.emplace("SSL_CERT_FILE", m_certificate.certificate.string());
    (void)std::system(fmt::format("chown -R nobody:nogroup '{0}/mail' '{0}/home'", r).c_str());

    std::string config = (root / "dovecot.conf").string();
    // -F keeps the master in the foreground, so the spawned pid is the master itself and stop can
    // signal and reap it.
    char const* arguments[] = { "dovecot", "-F", "-c", config.c_str(), nullptr };
    pid_t pid = -1;
    if (posix_spawnp(&pid, "dovecot", nullptr, nullptr, const_cast<char* const*>(arguments), environ) != 0)
        throw std::runtime_error("cannot start dovecot");
    m_pid = pid;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The loop polls every 20 ms. A master that has already exited is reaped here, with its pid
    // cleared. After 20 seconds the still-running master is stopped before the constructor throws.
    while (!port_open(m_port)) {
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            throw std::runtime_error("dovecot exited at start; see " + (root / "dovecot.log").string());
        }
        if (std::chrono::steady_clock::now() > deadline) {
            stop();
            throw std::runtime_error("dovecot did not listen in time");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

PrivateDovecot::~PrivateDovecot() { stop(); }

void PrivateDovecot::stop()
{
    // A pid of -1 means not started or already reaped, so a second stop, as in the destructor
    // after a timeout, does nothing.
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGTERM);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
}

void PrivateDovecot::grant_token(std::string const& token, std::string const& user)
{
    std::lock_guard lock(m_tokens->mutex);
    m_tokens->users[token] = user;
}

std::filesystem::path PrivateDovecot::folder_path(std::string const& user, std::string const& folder) const
{
    return m_root.path() / "mail" / user / maildir_name(folder);
}

void PrivateDovecot::add_messages(std::string const& user, std::string const& folder, std::vector<std::string> const& texts)
{
    auto path = folder_path(user, folder);
    for (char const* part : { "cur", "new", "tmp" })
        std::filesystem::create_directories(path / part);
    for (auto const& text : texts) {
        // Maildir names sort in the order written, which is the order Dovecot numbers them in.
        std::string name = fmt::format("{:010}.M{:08}P1.vestriel:2,", 1700000000 + m_written, m_written);
        ++m_written;
        // The files go straight into cur. The chown after the loop hands them to nobody:nogroup,
        // because the test process wrote them.
        std::ofstream(path / "cur" / name, std::ios::binary) << text;
    }
    (void)std::system(fmt::format("chown -R nobody:nogroup '{}'", (m_root.path() / "mail").string()).c_str());
}

void PrivateDovecot::make_unreadable(std::string const& user, std::string const& folder)
{
    std::filesystem::permissions(folder_path(user, folder), std::filesystem::perms::none);
}

std::size_t PrivateDovecot::unseen(std::string const& user, std::string const& folder) const
{
    std::size_t count = 0;
    for (char const* part : { "cur", "new" }) {
        auto path = folder_path(user, folder) / part;
        if (!std::filesystem::exists(path))
            continue;
        for (auto const& entry : std::filesystem::directory_iterator(path)) {
            // "<unique>:2,<flags>": S is \Seen; a message in new/ has no flags yet.
            std::string name = entry.path().filename().string();
            auto info = name.rfind(":2,");
            // Examples: x:2,S and x:2,RS count as seen, while x:2, and x:2,R count as unseen.
            if (info == std::string::npos || name.find('S', info) == std::string::npos)
                ++count;
        }
    }
    return count;
}

}
