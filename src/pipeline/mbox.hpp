#pragma once
// mbox files: cutting the file into message texts, and the records of those messages.
//
// The file is taken as bytes, not as text: each message's charset is the MIME parser's
// business, so one 8-bit message does not spoil the others.
//
// Cutting: a line that begins with the five bytes "From " is a separator when it is the first
// line, or when the line before it is empty or only white space; the separator belongs to no
// message. Every message text gets "\n" line ends (also from a "\r\n" file), keeps the blank
// line before the next separator, and keeps ">From " lines as written. A message text that
// is only white space is dropped; text before the first separator is a message of its own.

#include <string>
#include <string_view>
#include <vector>

#include "errors.hpp"
#include "pipeline/email.hpp"

namespace pipeline {

// The whole file as bytes. Fails with `Io` and the system's text ("No such file or
// directory", "Is a directory", "Permission denied"), with "Not a regular file" at once for
// a FIFO, a device or a socket, and with "Path contains a NUL character".
app::Result<std::string> read_mbox_file(std::string const& path);

// The message texts of an mbox file, in file order.
std::vector<std::string> split_mbox(std::string_view file);

// The records of the messages that the MIME parser accepts, in file order, with bare
// addresses; the others are left out. Cannot fail.
std::vector<RawEmail> parse_mbox(std::string_view file);

// The same records from a file it takes over (read_mbox_file's text): the memory of the part
// of the file already read is given back to the system as the messages are read, so that the
// whole file and all its records are never held at once. The file is gone afterwards.
std::vector<RawEmail> parse_mbox_consuming(std::string file);

}
