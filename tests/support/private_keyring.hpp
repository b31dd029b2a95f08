#pragma once
// A private Secret Service for tests: its own dbus-daemon and an unlocked gnome-keyring-daemon
// (secrets component only) with HOME and the XDG folders in a fresh temporary folder. Both
// daemons are ended by pid when the object goes. `use_in_this_process()` points this
// process's session bus at it; it must run before anything here talks to the session bus
// (GLib keeps the first connection). Throws std::runtime_error when the daemons do not start.

#include <filesystem>
#include <string>
#include <sys/types.h>

namespace testing_support {

struct ToolRun {
    int status;         // as std::system gives it; 0 is success
    std::string output; // standard output and error
};

class PrivateKeyring {
public:
    PrivateKeyring();
    ~PrivateKeyring();
    PrivateKeyring(PrivateKeyring const&) = delete;
    PrivateKeyring& operator=(PrivateKeyring const&) = delete;

    // One per process, started on first use and put into DBUS_SESSION_BUS_ADDRESS.
    static PrivateKeyring& use_in_this_process();

    // Ends the keyring daemon: every later call on the bus fails (nothing restarts it).
    void stop_keyring();

    std::string const& bus_address() const { return m_bus_address; }
    std::filesystem::path const& folder() const { return m_folder; }

    // Runs `secret-tool ARGS` against this keyring with `input` on its standard input.
    ToolRun secret_tool(std::string const& arguments, std::string const& input = "") const;

private:
    std::filesystem::path m_folder;
    std::string m_bus_address;
    pid_t m_bus_pid = -1;
    pid_t m_keyring_pid = -1;
};

}
