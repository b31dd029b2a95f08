#pragma once
// The file-system facility ("fs:read_file", "fs:open", ...). Every path passes the scope's
// check first; a path outside it fails with "forbidden path: {path}" and nothing is touched.
// The check is made on the resolved path, and the resolved path is what gets opened, with a
// link put in its place meanwhile refused. Bytes cross the bridge as standard base64 text.
// Only regular files are read or opened, so a pipe or a device never stalls a call.
//
// Commands and their answers:
//   exists {path}                          → true or false
//   mkdir {path, options: {recursive, mode}} → null
//   read_file {path}                       → the bytes (base64)
//   read_text_file {path}                  → the text (invalid UTF-8 becomes U+FFFD)
//   read_text_file_lines {path}            → a resource id
//   read_text_file_lines_next {rid}        → [line, false], then [null, true] (the id is closed)
//   read_dir {path}                        → [{name, isDirectory, isFile, isSymlink}], by name
//   open {path, options: {read, write, append, truncate, create, createNew, mode}} → a resource id
//   read {rid, len}                        → the bytes read (base64; "" at the end of the file)
//   write {rid, data}                      → the number of bytes written
//   write_file {path, data}                → null
// `path` may be relative to the base folder that options.baseDir names. Thread-safe: calls may
// run on any thread, each resource takes its own lock.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/json.hpp"
#include "platform/shell/fs_scope.hpp"

namespace platform::shell {

// Open files and line readers of the page, by id ("resources:close" ends one).
class Resources {
public:
    struct Resource {
        virtual ~Resource() = default;
    };

    std::uint32_t add(std::shared_ptr<Resource> resource);
    // Null for an unknown id.
    std::shared_ptr<Resource> get(std::uint32_t rid) const;
    // False for an unknown id.
    bool close(std::uint32_t rid);

    // "resource id {rid} is invalid"
    static std::string invalid_text(std::uint64_t rid);

private:
    mutable std::mutex m_mutex;
    std::uint32_t m_next = 1;
    std::map<std::uint32_t, std::shared_ptr<Resource>> m_open;
};

// One fs command by its name without the prefix ("read_file"); the answer as JSON text.
json::Read<std::string> run_fs_command(std::string_view command, FsScope& scope, Resources& resources,
    json::Value const& arguments);

// resources:close {rid} → null.
json::Read<std::string> close_resource(Resources& resources, json::Value const& arguments);

// fs:write_file with {"path": TEXT, "data": BASE64 TEXT}: writes the bytes as the whole
// content of the file, creating or replacing it.
json::Read<void> write_file(FsScope const& scope, json::Value const& arguments);

// Adds the files and folders of a drop (file:// URIs) to the scope: a folder with everything
// below it. Entries that are not local files, or cannot be added, are skipped.
void add_dropped_uris(FsScope& scope, std::span<std::string const> uris);

}
