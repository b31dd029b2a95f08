#include "pipeline/mbox.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pipeline/mime/line_search.hpp"
#include "pipeline/mime/message.hpp"
#include "platform/text.hpp"

namespace pipeline {

namespace {

// True when the line has nothing but White_Space. Invalid UTF-8 is content.
bool is_blank_line(std::string_view line)
{
    for (std::size_t i = 0; i < line.size();) {
        auto byte = static_cast<unsigned char>(line[i]);
        if (byte < 0x80) {
            if (!platform::text::is_white_space(byte))
                return false;
            ++i;
            continue;
        }
        std::size_t length = platform::text::utf8_sequence_length(line, i);
        if (length == 0)
            return false;
        char32_t value = byte & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k)
            value = (value << 6) | (static_cast<unsigned char>(line[i + k]) & 0x3F);
        if (!platform::text::is_white_space(value))
            return false;
        i += length;
    }
    return true;
}

// True when the line that ends just before `end` (a "\n" or the start of the file) is blank.
// Looked at from its end: an ASCII byte that is not white space settles it at once.
bool line_before_is_blank(std::string_view file, std::size_t end)
{
    std::size_t at = end;
    while (at > 0) {
        auto byte = static_cast<unsigned char>(file[at - 1]);
        if (byte == '\n')
            return true;
        if (byte >= 0x80) {
            char const* newline = static_cast<char const*>(::memrchr(file.data(), '\n', at));
            std::size_t start = newline ? static_cast<std::size_t>(newline - file.data()) + 1 : 0;
            std::string_view line = file.substr(start, end - start);
            if (line.ends_with('\r'))
                line.remove_suffix(1);
            return is_blank_line(line);
        }
        if (!platform::text::is_white_space(byte))
            return false;
        --at;
    }
    return true;
}

// True when a line of the region is not blank.
bool has_content(std::string_view region)
{
    for (std::size_t i = 0; i < region.size(); ++i) {
        auto byte = static_cast<unsigned char>(region[i]);
        if (byte >= 0x80)
            break; // read line by line below
        if (!platform::text::is_white_space(byte))
            return true;
    }
    for (std::size_t at = 0; at < region.size();) {
        char const* newline = static_cast<char const*>(std::memchr(region.data() + at, '\n', region.size() - at));
        std::size_t end = newline ? static_cast<std::size_t>(newline - region.data()) : region.size();
        std::string_view line = region.substr(at, end - at);
        if (newline && line.ends_with('\r'))
            line.remove_suffix(1);
        if (!is_blank_line(line))
            return true;
        at = newline ? end + 1 : region.size();
    }
    return false;
}

bool has_crlf(std::string_view region)
{
    for (std::size_t at = 0; at < region.size();) {
        char const* cr = static_cast<char const*>(std::memchr(region.data() + at, '\r', region.size() - at));
        if (!cr)
            return false;
        at = static_cast<std::size_t>(cr - region.data()) + 1;
        if (at < region.size() && region[at] == '\n')
            return true;
    }
    return false;
}

// Hands each message's region of the file to `emit` as (region, needs_rewrite): the region
// runs from the line after a separator to the start of the next separator (or the end). It
// can be used as it is unless it has "\r\n" line ends or lacks a final "\n". Separators are
// found by their "From " at a line start, so that the lines between them are not walked.
template<class Emit>
void for_each_region(std::string_view file, Emit&& emit)
{
    std::size_t region_start = 0;
    auto close_region = [&](std::size_t end) {
        std::string_view region = file.substr(region_start, end - region_start);
        if (has_content(region))
            emit(region, has_crlf(region) || region.back() != '\n');
    };
    auto after_line = [&](std::size_t at) {
        char const* newline = static_cast<char const*>(std::memchr(file.data() + at, '\n', file.size() - at));
        return newline ? static_cast<std::size_t>(newline - file.data()) + 1 : file.size();
    };
    std::size_t search = 0;
    if (file.starts_with("From ")) {
        region_start = after_line(0);
        search = region_start;
    }
    // A separator line is never blank, so the line after one is never a separator: the search
    // may go on from the separator's own line end.
    while (search < file.size()) {
        std::size_t found = find_newline_before(file, search, "From ");
        if (found == std::string_view::npos)
            break;
        std::size_t line_start = found + 1;
        search = line_start;
        if (line_start < region_start || !line_before_is_blank(file, line_start - 1))
            continue;
        close_region(line_start);
        region_start = after_line(line_start);
        search = region_start > 0 ? region_start - 1 : 0;
    }
    close_region(file.size());
}

// The region with "\n" line ends, as the lines joined by "\n" with a final "\n".
void rewrite_region(std::string_view region, std::string& out)
{
    out.clear();
    out.reserve(region.size() + 1);
    for (std::size_t i = 0; i < region.size(); ++i) {
        if (region[i] == '\r' && i + 1 < region.size() && region[i + 1] == '\n')
            continue;
        out += region[i];
    }
    if (out.empty() || out.back() != '\n')
        out += '\n';
}

// A large buffer about to be written is asked for in huge pages where the system offers them:
// a 100 MB file then costs some fifty page faults instead of some twenty-five thousand.
void advise_huge_pages(char* data, std::size_t size)
{
    constexpr std::size_t kHuge = std::size_t(2) << 20;
    auto start = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
    auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kHuge - 1);
    if (end > start)
        ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE); // a hint: failure changes nothing
}

}

app::Result<std::string> read_mbox_file(std::string const& path)
{
    // The system would read the path only up to the NUL: another file.
    if (path.find('\0') != std::string::npos)
        return app::make_error(app::ErrorKind::Io, "Path contains a NUL character");
    // Without blocking, so that a FIFO without a writer cannot hold the open; only a regular
    // file (links followed) is read: a FIFO, a device or a socket may never end.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return std::unexpected(app::AppError::from_errno(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer { fd };
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return std::unexpected(app::AppError::from_errno(errno));
    if (S_ISDIR(status.st_mode))
        return std::unexpected(app::AppError::from_errno(EISDIR));
    if (!S_ISREG(status.st_mode))
        return app::make_error(app::ErrorKind::Io, "Not a regular file");
    // Read straight into the text, sized by the file's length, growing when it was longer.
    std::size_t expected = status.st_size > 0 ? static_cast<std::size_t>(status.st_size) : 0;
    std::string bytes;
    std::size_t filled = 0;
    int error = 0;
    // One byte more than the length, so that the end of the file is seen in the same pass;
    // the buffer is not cleared first, the reads overwrite it.
    for (std::size_t want = expected + 1; error == 0; want = want * 2 + (1 << 16)) {
        bool at_end = false;
        bytes.resize_and_overwrite(want, [&](char* data, std::size_t size) {
            advise_huge_pages(data + filled, size - filled);
            while (filled < size) {
                ssize_t got = ::read(fd, data + filled, size - filled);
                if (got < 0 && errno == EINTR)
                    continue;
                if (got < 0)
                    error = errno;
                if (got <= 0) {
                    at_end = true;
                    break;
                }
                filled += static_cast<std::size_t>(got);
            }
            return filled;
        });
        if (at_end)
            break;
    }
    if (error != 0)
        return std::unexpected(app::AppError::from_errno(error));
    return bytes;
}

std::vector<std::string> split_mbox(std::string_view file)
{
    std::vector<std::string> texts;
    for_each_region(file, [&](std::string_view region, bool needs_rewrite) {
        std::string text;
        if (needs_rewrite)
            rewrite_region(region, text);
        else
            text.assign(region);
        texts.push_back(std::move(text));
    });
    return texts;
}

namespace {

// The records of the file's messages; `done` is told where each message's region began once
// the message has been read.
template<class Done>
std::vector<RawEmail> parse_regions(std::string_view file, Done&& done)
{
    std::vector<RawEmail> emails;
    MimeParser parser;
    std::string scratch;
    for_each_region(file, [&](std::string_view region, bool needs_rewrite) {
        std::string_view text = region;
        if (needs_rewrite) {
            rewrite_region(region, scratch);
            text = scratch;
        }
        if (auto email = parser.map(text, AddressForm::Bare))
            emails.push_back(std::move(*email));
        done(static_cast<std::size_t>(region.data() - file.data()));
    });
    return emails;
}

}

std::vector<RawEmail> parse_mbox(std::string_view file)
{
    return parse_regions(file, [](std::size_t) {});
}

std::vector<RawEmail> parse_mbox_consuming(std::string file)
{
    // Nothing before the start of the region just read is looked at again: separators are
    // judged by the line before them, which lies in that region or after it. The whole pages
    // before it are dropped (they read as zeros afterwards), in steps of some megabytes; the
    // first page, which may hold the allocator's own header, stays.
    constexpr std::size_t kStep = std::size_t { 8 } << 20;
    auto const page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    auto const base = reinterpret_cast<std::uintptr_t>(file.data());
    std::uintptr_t released = (base + page) & ~(page - 1);
    return parse_regions(file, [&](std::size_t region_start) {
        std::uintptr_t end = (base + region_start) & ~(page - 1);
        if (end >= released + kStep) {
            ::madvise(reinterpret_cast<void*>(released), end - released, MADV_DONTNEED); // failure keeps the memory, nothing else
            released = end;
        }
    });
}

}
