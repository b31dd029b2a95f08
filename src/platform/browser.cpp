/*
 * Opens a URL by starting xdg-open with its standard streams on /dev/null. It then polls the
 * launcher's wait status every 10 ms until it ends or the limit passes, at which point it is
 * killed and reaped. SpawnActions owns the spawn file actions for one call, and describe_status
 * turns a wait status into error text.
 */
#include "platform/browser.hpp"

#include <cerrno>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

extern char** environ;

namespace platform::browser {

namespace {

constexpr char kLauncher[] = "xdg-open";

// If init fails, m_ok stays false, so every to_null call fails and the destructor skips destroy.
class SpawnActions {
public:
    SpawnActions() { m_ok = posix_spawn_file_actions_init(&m_actions) == 0; }
    ~SpawnActions()
    {
        if (m_ok)
            posix_spawn_file_actions_destroy(&m_actions);
    }
    SpawnActions(SpawnActions const&) = delete;
    SpawnActions& operator=(SpawnActions const&) = delete;

    bool to_null(int fd, int flags) { return m_ok && posix_spawn_file_actions_addopen(&m_actions, fd, "/dev/null", flags, 0) == 0; }
    posix_spawn_file_actions_t* get() { return &m_actions; }

private:
    posix_spawn_file_actions_t m_actions {};
    bool m_ok = false;
};

std::string describe_status(int status)
{
    if (WIFEXITED(status))
        return fmt::format("{} exited with status {}", kLauncher, WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return fmt::format("{} was ended by signal {}", kLauncher, WTERMSIG(status));
    return fmt::format("{} ended with wait status {}", kLauncher, status);
}

}

Expected<void> open_url(std::string const& url, std::chrono::milliseconds limit)
{
    SpawnActions actions;
    // The launcher reads from /dev/null and writes to it, so it never shares this process's input
    // or output streams.
    if (!actions.to_null(0, O_RDONLY) || !actions.to_null(1, O_WRONLY) || !actions.to_null(2, O_WRONLY))
        return std::unexpected(fmt::format("cannot prepare {}: {}", kLauncher, std::strerror(errno)));

    std::string program = kLauncher;
    // posix_spawnp takes non-const char pointers, so argv[0] is a writable copy. The URL goes in
    // as one argument with no shell, so its characters are not interpreted.
    char* argv[] = { program.data(), const_cast<char*>(url.c_str()), nullptr };
    pid_t pid = 0;
    // The p variant searches PATH for the launcher, and its error comes back as the return value
    // rather than in errno.
    if (int failure = posix_spawnp(&pid, kLauncher, actions.get(), nullptr, argv, environ); failure != 0)
        return std::unexpected(fmt::format("cannot start {}: {}", kLauncher, std::strerror(failure)));

    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        // WNOHANG returns 0 while the child still runs, letting the loop check the deadline
        // between polls.
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            // Only exit status 0 is success; any other status or a signal becomes
            // describe_status's message.
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
                return {};
            return std::unexpected(describe_status(status));
        }
        // EINTR simply retries on the next round.
        if (done < 0 && errno != EINTR)
            return std::unexpected(fmt::format("waiting for {} failed: {}", kLauncher, std::strerror(errno)));
        if (std::chrono::steady_clock::now() >= deadline) {
            // A blocking wait after SIGKILL reaps the child so no zombie stays behind; it repeats
            // only on EINTR.
            kill(pid, SIGKILL);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
            return std::unexpected(fmt::format("{} did not finish within {} ms", kLauncher, limit.count()));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}
