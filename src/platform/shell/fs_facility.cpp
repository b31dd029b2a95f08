/*
 * Carries out the page's file-system calls. Each path is resolved and checked against the FsScope
 * before anything touches the disk, and every answer goes back as JSON text. Whole-file reads and
 * writes open, transfer and close within one call. "open" and "read_text_file_lines" instead
 * register an OpenFile or a LineReader in Resources under a numbered id, which later "read",
 * "write", "read_text_file_lines_next" and "resources:close" calls look up. Resources guards its
 * map with a mutex and each streamed resource has its own, because calls run on separate threads.
 */
#include "platform/shell/fs_facility.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/base64.hpp"
#include "platform/handles.hpp"
#include "platform/json_writer.hpp"
#include "platform/shell/facility_arguments.hpp"
#include "platform/shell/path_facility.hpp"

namespace platform::shell {

namespace fs = std::filesystem;

namespace {

using GCharPtr = CHandle<gchar, g_free>;

// One read never allocates more than this, whatever length the page asks for.
constexpr std::size_t kMaxRead = 16 * 1024 * 1024;
// The size of each read() request; whole-file reads and line readers grow their buffers in steps
// of this size.
constexpr std::size_t kChunk = 64 * 1024;

// Gives text such as "failed to read /tmp/a: " followed by the strerror text for the errno value
// passed in.
std::string system_error(std::string_view what, fs::path const& path, int error)
{
    return fmt::format("failed to {} {}: {}", what, path.string(), std::strerror(error));
}

// A file descriptor closed with its owner.
class Descriptor {
public:
    explicit Descriptor(int fd = -1)
        : m_fd(fd)
    {
    }
    Descriptor(Descriptor&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
    {
    }
    // Move assignment is deleted, so a Descriptor can be moved into place but never replaced; it
    // gives up its fd only through release() or destruction.
    Descriptor& operator=(Descriptor&&) = delete;
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int get() const { return m_fd; }
    // Hands the fd to the caller, after which the destructor no longer closes it; write_whole_file
    // uses this to check close()'s result.
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

struct CheckedPath {
    fs::path target; // resolved, the path that was checked
    std::string shown; // as the page gave it (joined to its base folder)
};

// The path of a call after the scope's check.
json::Read<CheckedPath> checked_path(FsScope const& scope, json::Value const& arguments)
{
    // The text is used as given; when the base directory option yields a folder, the path becomes
    // base/text, and error messages then show that joined form.
    auto text = TRY(text_argument(arguments, "path"));
    fs::path path(text);
    std::string shown = text;
    if (auto base = TRY(base_directory_option(arguments))) {
        path = *base / path;
        shown = path.string();
    }
    // A path that resolve() cannot resolve gets the same forbidden text as a path outside the
    // scope.
    auto target = FsScope::resolve(path);
    if (!target || !scope.allows(*target))
        return std::unexpected(FsScope::forbidden_text(shown));
    return CheckedPath { std::move(*target), std::move(shown) };
}

// Opens a regular file; O_NONBLOCK keeps a pipe put there from stalling the open itself.
json::Read<Descriptor> open_regular(fs::path const& path, int flags, mode_t mode = 0666)
{
    // O_NOFOLLOW makes the open fail when the last component is a symbolic link; O_CLOEXEC keeps
    // the fd out of child processes.
    Descriptor fd(::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, mode));
    if (fd.get() < 0)
        return std::unexpected(system_error("open", path, errno));
    struct stat info { };
    if (::fstat(fd.get(), &info) != 0)
        return std::unexpected(system_error("inspect", path, errno));
    // The type is tested through the open fd, not the path, so it is the type of the file actually
    // opened; a folder or a pipe that gets this far is refused.
    if (!S_ISREG(info.st_mode))
        return std::unexpected(fmt::format("failed to open {}: not a regular file", path.string()));
    int const status = ::fcntl(fd.get(), F_GETFL);
    // Blocking mode is restored so that later reads and writes wait for data instead of failing
    // with EAGAIN.
    if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0)
        return std::unexpected(system_error("open", path, errno));
    return fd;
}

// Up to `limit` bytes; fewer only at the end of the file.
json::Read<std::string> read_some(int fd, fs::path const& path, std::size_t limit)
{
    std::string out;
    while (out.size() < limit) {
        // Each step asks for at most kChunk bytes: with a limit of 100000, the first read asks for
        // 65536 bytes and the next for 34464.
        std::size_t const want = std::min(kChunk, limit - out.size());
        std::size_t const old = out.size();
        out.resize(old + want);
        ssize_t got = ::read(fd, out.data() + old, want);
        if (got < 0 && errno == EINTR) {
            out.resize(old);
            continue;
        }
        if (got < 0)
            return std::unexpected(system_error("read", path, errno));
        // Short reads keep the loop going until `limit` is reached or a read returns zero bytes,
        // which marks the end of the file.
        out.resize(old + static_cast<std::size_t>(got));
        if (got == 0)
            break;
    }
    return out;
}

json::Read<std::string> read_all(fs::path const& path)
{
    auto fd = TRY(open_regular(path, O_RDONLY));
    std::string out;
    for (;;) {
        auto piece = TRY(read_some(fd.get(), path, kChunk));
        // read_some returns an empty string only when its first read() hits the end of the file,
        // so this ends the loop; an empty file gives an empty string.
        if (piece.empty())
            return out;
        out += piece;
    }
}

json::Read<void> write_all(int fd, fs::path const& path, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        // A write of zero bytes is reported as EIO, so the loop cannot spin without making
        // progress.
        if (written <= 0)
            return std::unexpected(system_error("write", path, written < 0 ? errno : EIO));
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

json::Read<std::string> bytes_argument(json::Value const& arguments)
{
    auto data = TRY(text_argument(arguments, "data"));
    auto bytes = base64::decode(data);
    if (!bytes)
        return std::unexpected(std::string("invalid `data`: not standard base64"));
    return std::move(*bytes);
}

json::Read<std::uint32_t> rid_argument(json::Value const& arguments)
{
    // The limit 0xffffffff keeps the value within 32 bits, so the cast cannot cut it short.
    return static_cast<std::uint32_t>(TRY(unsigned_argument(arguments, "rid", 0xffffffff)));
}

// --- streamed access ---

struct OpenFile : Resources::Resource {
    OpenFile(Descriptor fd, fs::path path)
        : fd(std::move(fd))
        , path(std::move(path))
    {
    }
    std::mutex mutex; // one read or write at a time
    Descriptor fd;
    fs::path path;
};

struct LineReader : Resources::Resource {
    LineReader(Descriptor fd, fs::path path)
        : fd(std::move(fd))
        , path(std::move(path))
    {
    }
    std::mutex mutex;
    Descriptor fd;
    fs::path path;
    // Bytes read past the last line already handed out.
    std::string buffered;
    // Set once a read returns nothing; from then on next() only drains `buffered`.
    bool at_end = false;

    // The next line without its "\n" (or "\r\n"); none at the end.
    json::Read<std::optional<std::string>> next()
    {
        for (;;) {
            // Lines already in the buffer are served before any new read: with "a\r\nb" buffered,
            // this returns "a" and keeps "b".
            if (auto newline = buffered.find('\n'); newline != std::string::npos) {
                std::string line = buffered.substr(0, newline);
                buffered.erase(0, newline + 1);
                if (line.ends_with('\r'))
                    line.pop_back();
                return line;
            }
            // At the end, a last line with no trailing newline is still returned: "b" comes back
            // once, and the call after that returns none.
            if (at_end) {
                if (buffered.empty())
                    return std::optional<std::string>();
                std::string line = std::move(buffered);
                buffered.clear();
                if (line.ends_with('\r'))
                    line.pop_back();
                return line;
            }
            auto piece = TRY(read_some(fd.get(), path, kChunk));
            if (piece.empty())
                at_end = true;
            buffered += piece;
        }
    }
};

template<class T>
json::Read<std::shared_ptr<T>> resource_of(Resources& resources, std::uint32_t rid)
{
    // The cast gives null both for an unknown id and for an id of the other resource kind, such as
    // a LineReader id passed to "read"; both get the invalid-id text.
    auto found = std::dynamic_pointer_cast<T>(resources.get(rid));
    if (!found)
        return std::unexpected(Resources::invalid_text(rid));
    return found;
}

json::Read<std::string> open_file(FsScope const& scope, Resources& resources, json::Value const& arguments)
{
    auto path = TRY(checked_path(scope, arguments));
    bool const read = TRY(flag_option(arguments, "read", false));
    bool const write = TRY(flag_option(arguments, "write", false));
    bool const append = TRY(flag_option(arguments, "append", false));
    bool const truncate = TRY(flag_option(arguments, "truncate", false));
    bool const create_new = TRY(flag_option(arguments, "createNew", false));
    // createNew implies create, and O_EXCL below then makes the open fail when the file already
    // exists.
    bool const create = TRY(flag_option(arguments, "create", false)) || create_new;
    auto const mode = TRY(unsigned_option(arguments, "mode", 07777));
    bool const writes = write || append;
    // Nothing asked for: a plain read, as the page's library opens by default.
    bool const reads = read || !writes;
    // {"append":true} opens with O_WRONLY|O_APPEND, and {"read":true,"write":true,"create":true}
    // with O_RDWR|O_CREAT; {"create":true} alone is refused here.
    if ((create || truncate) && !writes)
        return std::unexpected(std::string("invalid options: create and truncate need write or append"));
    if (truncate && append)
        return std::unexpected(std::string("invalid options: truncate and append exclude each other"));
    int flags = reads && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY;
    if (append)
        flags |= O_APPEND;
    if (truncate)
        flags |= O_TRUNC;
    if (create)
        flags |= O_CREAT;
    if (create_new)
        flags |= O_EXCL;
    // Without a "mode" option, new files get 0666, which the process umask then narrows.
    auto fd = TRY(open_regular(path.target, flags, static_cast<mode_t>(mode.value_or(0666))));
    std::uint32_t rid = resources.add(std::make_shared<OpenFile>(std::move(fd), path.target));
    // The answer is the id as bare JSON number text, such as "3".
    return std::to_string(rid);
}

json::Read<std::string> read_open_file(Resources& resources, json::Value const& arguments)
{
    auto const rid = TRY(rid_argument(arguments));
    auto const length = TRY(unsigned_argument(arguments, "len", 0xffffffff));
    // Both arguments are read before the lookup, so a bad length is reported even for an unknown
    // id.
    auto file = TRY(resource_of<OpenFile>(resources, rid));
    std::lock_guard lock(file->mutex);
    // A request is capped at kMaxRead, so asking for 100 MiB yields at most 16 MiB; an empty
    // answer means the end of the file or a length of 0.
    auto bytes = TRY(read_some(file->fd.get(), file->path, std::min<std::size_t>(length, kMaxRead)));
    return json::quote(base64::encode(bytes));
}

json::Read<std::string> write_open_file(Resources& resources, json::Value const& arguments)
{
    auto const rid = TRY(rid_argument(arguments));
    auto bytes = TRY(bytes_argument(arguments));
    auto file = TRY(resource_of<OpenFile>(resources, rid));
    std::lock_guard lock(file->mutex);
    TRY(write_all(file->fd.get(), file->path, bytes));
    // Answers the number of bytes written, which equals the whole decoded length, because
    // write_all succeeds only after writing every byte.
    return std::to_string(bytes.size());
}

json::Read<std::string> next_line(Resources& resources, json::Value const& arguments)
{
    auto const rid = TRY(rid_argument(arguments));
    auto reader = TRY(resource_of<LineReader>(resources, rid));
    std::optional<std::string> line;
    {
        std::lock_guard lock(reader->mutex);
        // When TRY returns from inside this block, the lock_guard still unlocks the reader.
        line = TRY(reader->next());
    }
    // The answer is a pair: ["line", false] while lines remain, then [null, true] at the end.
    json::Writer out;
    out.begin_array();
    if (line) {
        out.string(*line);
        out.boolean(false);
    } else {
        // Closing removes the id, so any later call with it gets the invalid-id text.
        resources.close(rid); // the page's library stops asking at the end
        out.null();
        out.boolean(true);
    }
    out.end_array();
    return out.take();
}

// --- whole paths ---

json::Read<std::string> make_folder(FsScope const& scope, json::Value const& arguments)
{
    auto path = TRY(checked_path(scope, arguments));
    bool const recursive = TRY(flag_option(arguments, "recursive", false));
    auto const mode = static_cast<mode_t>(TRY(unsigned_option(arguments, "mode", 07777)).value_or(0777));
    std::error_code error;
    // symlink_status makes a dangling link count as existing, so a folder is never made in its
    // place.
    if (fs::exists(fs::symlink_status(path.target, error))) {
        // With recursive, an existing folder counts as success; any other existing entry, or any
        // existing path without recursive, fails with EEXIST.
        if (recursive && fs::is_directory(path.target, error))
            return std::string("null");
        return std::unexpected(system_error("create folder", path.target, EEXIST));
    }
    // Every folder that would be made must pass the check itself: a file picked on another
    // volume does not open the way to the folders around it.
    std::vector<fs::path> missing { path.target };
    if (recursive) {
        // Collects missing ancestors from the nearest upward: for /a/b/c with only /a present,
        // missing becomes [/a/b/c, /a/b].
        for (fs::path at = path.target.parent_path(); at != at.root_path() && !fs::exists(fs::symlink_status(at, error));
             at = at.parent_path())
            missing.push_back(at);
    }
    for (auto const& folder : missing) {
        if (!scope.allows(folder))
            return std::unexpected(FsScope::forbidden_text(path.shown));
    }
    // Folders are created in reverse order, outermost first, so each parent exists before its
    // child: /a/b, then /a/b/c.
    for (auto folder = missing.rbegin(); folder != missing.rend(); ++folder) {
        // A parent made meanwhile by someone else is fine; the folder asked for is not.
        if (::mkdir(folder->c_str(), mode) != 0 && (errno != EEXIST || *folder == path.target))
            return std::unexpected(system_error("create folder", *folder, errno));
    }
    return std::string("null");
}

json::Read<std::string> read_folder(FsScope const& scope, json::Value const& arguments)
{
    auto path = TRY(checked_path(scope, arguments));
    std::error_code error;
    // The folder is opened with an error_code, so a missing or unreadable folder becomes a refusal
    // rather than an exception.
    fs::directory_iterator entries(path.target, error);
    if (error)
        return std::unexpected(system_error("read folder", path.target, error.value()));
    struct Entry {
        std::string name;
        bool folder, file, link;
    };
    std::vector<Entry> found;
    for (; entries != fs::directory_iterator(); entries.increment(error)) {
        if (error)
            return std::unexpected(system_error("read folder", path.target, error.value()));
        auto const& entry = *entries;
        std::error_code ignored;
        // Errors from the per-entry type queries are ignored, so an entry whose type cannot be
        // read shows all three flags as false.
        bool const link = entry.is_symlink(ignored);
        found.push_back({ entry.path().filename().string(), entry.is_directory(ignored), entry.is_regular_file(ignored), link });
    }
    if (error)
        return std::unexpected(system_error("read folder", path.target, error.value()));
    // Entries are sorted by name, so the listing does not depend on the order the directory
    // returns them in.
    std::ranges::sort(found, {}, &Entry::name);
    json::Writer out;
    out.begin_array();
    for (auto const& entry : found) {
        out.begin_object();
        out.key("name");
        out.string(entry.name);
        out.key("isDirectory");
        out.boolean(entry.folder);
        out.key("isFile");
        out.boolean(entry.file);
        out.key("isSymlink");
        out.boolean(entry.link);
        out.end_object();
    }
    out.end_array();
    return out.take();
}

json::Read<void> write_whole_file(fs::path const& path, std::string_view bytes)
{
    // O_TRUNC replaces any existing content and O_CREAT makes the file when it is missing, with
    // mode 0666 narrowed by the umask.
    auto fd = TRY(open_regular(path, O_WRONLY | O_CREAT | O_TRUNC));
    TRY(write_all(fd.get(), path, bytes));
    // A failed close can be the first report of a failed write.
    if (::close(fd.release()) != 0)
        return std::unexpected(system_error("write", path, errno));
    return {};
}

}

std::uint32_t Resources::add(std::shared_ptr<Resource> resource)
{
    std::lock_guard lock(m_mutex);
    // Skips 0 and any id that is still open, so an id in use is never handed out a second time.
    while (m_next == 0 || m_open.contains(m_next))
        ++m_next;
    std::uint32_t const rid = m_next++;
    m_open.emplace(rid, std::move(resource));
    return rid;
}

std::shared_ptr<Resources::Resource> Resources::get(std::uint32_t rid) const
{
    std::lock_guard lock(m_mutex);
    auto found = m_open.find(rid);
    return found == m_open.end() ? nullptr : found->second;
}

bool Resources::close(std::uint32_t rid)
{
    std::shared_ptr<Resource> closing;
    {
        std::lock_guard lock(m_mutex);
        auto found = m_open.find(rid);
        if (found == m_open.end())
            return false;
        // The resource is moved out under the lock but released only after the lock, when
        // `closing` goes out of scope.
        closing = std::move(found->second);
        m_open.erase(found);
    }
    return true; // a read still running keeps its file until it ends
}

std::string Resources::invalid_text(std::uint64_t rid)
{
    return fmt::format("resource id {} is invalid", rid);
}

json::Read<void> write_file(FsScope const& scope, json::Value const& arguments)
{
    auto path = TRY(checked_path(scope, arguments));
    auto bytes = TRY(bytes_argument(arguments));
    return write_whole_file(path.target, bytes);
}

json::Read<std::string> run_fs_command(std::string_view command, FsScope& scope, Resources& resources,
    json::Value const& arguments)
{
    if (command == "exists") {
        auto path = TRY(checked_path(scope, arguments));
        std::error_code error;
        return std::string(fs::exists(path.target, error) ? "true" : "false");
    }
    if (command == "mkdir")
        return make_folder(scope, arguments);
    if (command == "read_file") {
        auto path = TRY(checked_path(scope, arguments));
        // read_file sends raw bytes as base64 inside a JSON string; read_text_file below quotes
        // the text itself.
        return json::quote(base64::encode(TRY(read_all(path.target))));
    }
    if (command == "read_text_file") {
        auto path = TRY(checked_path(scope, arguments));
        return json::quote(TRY(read_all(path.target)));
    }
    if (command == "read_text_file_lines") {
        auto path = TRY(checked_path(scope, arguments));
        auto fd = TRY(open_regular(path.target, O_RDONLY));
        // The fd moves into the reader, which owns it until its id is closed.
        return std::to_string(resources.add(std::make_shared<LineReader>(std::move(fd), path.target)));
    }
    if (command == "read_text_file_lines_next")
        return next_line(resources, arguments);
    if (command == "read_dir")
        return read_folder(scope, arguments);
    if (command == "open")
        return open_file(scope, resources, arguments);
    if (command == "read")
        return read_open_file(resources, arguments);
    if (command == "write")
        return write_open_file(resources, arguments);
    if (command == "write_file") {
        TRY(write_file(scope, arguments));
        return std::string("null");
    }
    // Unknown commands are refused with text such as "fs:remove is not supported by this shell".
    return std::unexpected(fmt::format("fs:{} is not supported by this shell", command));
}

json::Read<std::string> close_resource(Resources& resources, json::Value const& arguments)
{
    auto const rid = TRY(rid_argument(arguments));
    // Closing an unknown or already closed id is an error, not a silent success.
    if (!resources.close(rid))
        return std::unexpected(Resources::invalid_text(rid));
    return std::string("null");
}

void add_dropped_uris(FsScope& scope, std::span<std::string const> uris)
{
    for (auto const& uri : uris) {
        // GLib's g_filename_from_uri returns null for URIs it cannot turn into a local path, and
        // those are skipped.
        GCharPtr path(g_filename_from_uri(uri.c_str(), nullptr, nullptr));
        if (!path)
            continue;
        std::error_code error;
        // Folders are added with everything below them and anything else as a single file; a
        // failed type check counts as a file.
        if (fs::is_directory(fs::path(path.get()), error))
            scope.add_folder(fs::path(path.get()), FsScope::Depth::Recursive);
        else
            scope.add_file(fs::path(path.get()));
    }
}

}
