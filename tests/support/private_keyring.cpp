/*
 * Builds a private Secret Service from two child processes that share one temporary folder: a
 * dbus-daemon listening on a socket in that folder and a gnome-keyring-daemon registered on that
 * bus. The constructor starts the bus and waits until it can connect. It then starts the keyring,
 * feeds it the unlock password through a pipe, and waits until org.freedesktop.secrets has an
 * owner. Both children get HOME and the XDG folders inside the temporary folder. end stops a child
 * by pid, and secret_tool drives the command-line client against the same bus through files in the
 * folder.
 */
#include "support/private_keyring.hpp"

#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testing_support {

namespace {

// Dropping the outer session's variables keeps the daemons away from the user's own bus, display
// and home. An empty bus adds no address, which is the case when dbus-daemon itself is started.
std::vector<std::string> daemon_environment(std::filesystem::path const& folder, std::string const& bus)
{
    std::vector<std::string> env;
    auto dropped = [](std::string_view e) {
        for (std::string_view prefix : { "HOME=", "XDG_", "DBUS_", "DISPLAY=", "WAYLAND_DISPLAY=" })
            if (e.starts_with(prefix))
                return true;
        return false;
    };
    for (char** entry = environ; *entry; ++entry)
        if (!dropped(*entry))
            env.emplace_back(*entry);
    env.push_back("HOME=" + (folder / "home").string());
    env.push_back("XDG_RUNTIME_DIR=" + (folder / "run").string());
    env.push_back("XDG_DATA_HOME=" + (folder / "home/.local/share").string());
    env.push_back("XDG_CONFIG_HOME=" + (folder / "home/.config").string());
    env.push_back("XDG_CACHE_HOME=" + (folder / "home/.cache").string());
    if (!bus.empty())
        env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus);
    return env;
}

// Starts `argv` with `env`; stdin from `stdin_fd` (or /dev/null), stdout to `stdout_fd` (or
// the log file), stderr to the log file.
pid_t spawn(std::vector<std::string> const& argv, std::vector<std::string> const& env, int stdin_fd, int stdout_fd,
    std::filesystem::path const& log)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 onto fd 0 yields a descriptor without close-on-exec, so a pipe made with O_CLOEXEC
    // still reaches the child as stdin while its original descriptors close at exec.
    if (stdin_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdin_fd, 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // stderr is opened on the log before stdout copies fd 2, since that dup2 needs fd 2 to exist
    // already.
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (stdout_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
    else
        posix_spawn_file_actions_adddup2(&actions, 2, 1);
    std::vector<char*> args;
    for (auto const& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (auto const& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    // The file actions are destroyed on both outcomes before any failure is thrown.
    int failure = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failure != 0)
        throw std::runtime_error("cannot start " + argv[0]);
    return pid;
}

// Sends SIGTERM, then polls up to 200 times 10 ms apart (about 2 seconds) before sending SIGKILL
// and doing a blocking wait. A pid <= 0 means there is nothing to end.
void end(pid_t pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 200; ++i) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
}

// Any error, including the 1000 ms timeout, reads as not owned, so callers simply poll again.
bool has_owner(GDBusConnection* connection, char const* name)
{
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &error);
    if (error) {
        g_error_free(error);
        return false;
    }
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

}

PrivateKeyring::PrivateKeyring()
{
    // mkdtemp fills in the X characters in place, so pattern holds the new folder's name
    // afterwards.
    char pattern[] = "/tmp/vestriel-keyring-XXXXXX";
    if (!mkdtemp(pattern))
        throw std::runtime_error("mkdtemp failed");
    m_folder = pattern;
    for (char const* sub : { "home/.local/share", "home/.config", "home/.cache", "run" })
        std::filesystem::create_directories(m_folder / sub);
    // XDG_RUNTIME_DIR must be owned by the user with mode 0700, per the XDG Base Directory
    // specification.
    std::filesystem::permissions(m_folder / "run", std::filesystem::perms::owner_all);
    auto log = m_folder / "daemons.log";

    // A session bus without service folders: nothing is started behind the test's back, and a
    // stopped keyring stays stopped.
    m_bus_address = "unix:path=" + (m_folder / "bus").string();
    {
        // The bus listens only on the socket in this folder, uses EXTERNAL authentication, and
        // allows every send, eavesdrop and name ownership.
        std::FILE* config = std::fopen((m_folder / "bus.conf").c_str(), "w");
        if (!config)
            throw std::runtime_error("cannot write the bus configuration");
        std::fputs("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                   " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig><type>session</type><listen>", config);
        std::fputs(m_bus_address.c_str(), config);
        std::fputs("</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                   "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n", config);
        std::fclose(config);
    }
    m_bus_pid = spawn({ "dbus-daemon", "--config-file=" + (m_folder / "bus.conf").string(), "--nofork", "--nopidfile" },
        daemon_environment(m_folder, ""), -1, -1, log);

    // The keyring reads its unlock password from standard input until end of file.
    int password[2];
    if (pipe2(password, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    // One 10 second deadline covers both waits: first for the bus, then for the keyring.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    GDBusConnection* connection = nullptr;
    // A connection is tried only once the socket file exists. MESSAGE_BUS_CONNECTION makes GLib
    // register with the bus, which the NameHasOwner calls below need.
    while (!connection && std::chrono::steady_clock::now() < deadline) {
        if (std::filesystem::exists(m_folder / "bus")) {
            GError* error = nullptr;
            connection = g_dbus_connection_new_for_address_sync(m_bus_address.c_str(),
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &error);
            if (error)
                g_error_free(error);
        }
        if (!connection)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!connection) {
        ::close(password[0]);
        ::close(password[1]);
        throw std::runtime_error("private dbus-daemon did not start; see " + log.string());
    }
    // The child gets the pipe's read end as stdin. The parent then closes its own copy, writes the
    // password, and closes the write end so the keyring sees end of file.
    m_keyring_pid = spawn({ "gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets" },
        daemon_environment(m_folder, m_bus_address), password[0], -1, log);
    ::close(password[0]);
    (void)!::write(password[1], "pass", 4);
    ::close(password[1]);

    // The keyring is ready once it owns org.freedesktop.secrets on the private bus. The probing
    // connection is released whether or not it became ready.
    bool ready = false;
    while (!ready && std::chrono::steady_clock::now() < deadline) {
        ready = has_owner(connection, "org.freedesktop.secrets");
        if (!ready)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    g_object_unref(connection);
    if (!ready)
        throw std::runtime_error("gnome-keyring-daemon did not start; see " + log.string());
}

// Clearing the pid makes the destructor's end call return at once.
void PrivateKeyring::stop_keyring()
{
    end(m_keyring_pid);
    m_keyring_pid = -1;
}

// The keyring is ended before the bus it is registered on. Errors while removing the folder are
// ignored.
PrivateKeyring::~PrivateKeyring()
{
    end(m_keyring_pid);
    end(m_bus_pid);
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
}

PrivateKeyring& PrivateKeyring::use_in_this_process()
{
    // The function-local static is built once, on the first call, and lives until the process
    // exits. setenv overwrites any address that the outer session had set.
    static std::unique_ptr<PrivateKeyring> keyring = [] {
        auto started = std::make_unique<PrivateKeyring>();
        setenv("DBUS_SESSION_BUS_ADDRESS", started->bus_address().c_str(), 1);
        return started;
    }();
    return *keyring;
}

// Returns {-1, ""} when the input file cannot be written. arguments goes into the shell command
// unquoted, so the shell splits it, while input and output pass through files in the folder.
ToolRun PrivateKeyring::secret_tool(std::string const& arguments, std::string const& input) const
{
    auto in = m_folder / "secret-tool.in";
    {
        FILE* file = std::fopen(in.c_str(), "wb");
        if (!file)
            return { -1, "" };
        std::fwrite(input.data(), 1, input.size(), file);
        std::fclose(file);
    }
    std::string command = "env DBUS_SESSION_BUS_ADDRESS='" + m_bus_address + "' secret-tool " + arguments + " < '"
        + in.string() + "' > '" + (m_folder / "secret-tool.out").string() + "' 2>&1";
    ToolRun run { std::system(command.c_str()), "" };
    // The output file holds stdout and stderr together. If it cannot be opened, output stays empty
    // and only the status is returned.
    if (FILE* file = std::fopen((m_folder / "secret-tool.out").c_str(), "rb")) {
        char buffer[4096];
        std::size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
            run.output.append(buffer, got);
        std::fclose(file);
    }
    return run;
}

}
