#pragma once
// format=flowed text (RFC 3676) as its writer typed it. A line that ends in a blank is soft:
// it runs on into the next line of the same quote depth; with delsp=yes that blank was added
// by the writer's client and goes. Quote marks (">") and space-stuffing are taken off the
// lines a paragraph is joined from, and the paragraph keeps its first line's quote prefix.
// Hard breaks stay as written, and so does a line end's "\r".
//   "Hello \nworld\n-- \nAnn\n"          ->  "Hello world\n-- \nAnn\n"
//   "> Hello \n> world\n"              ->  "> Hello world\n"
//   "Gr\u00FC\u00DF \nen\n" (delsp=yes)    ->  "Gr\u00FC\u00DFen\n"

#include <cstdint>
#include <string>
#include <string_view>

namespace pipeline {

enum class Flowed : std::uint8_t {
    No,
    KeepSpace,   // format=flowed
    DeleteSpace, // format=flowed; delsp=yes
};

// From a text/plain part's format and delsp parameters (empty: absent), without regard to case.
Flowed flowed_form(std::string_view format, std::string_view delsp);

std::string unflowed(std::string_view text, Flowed form);

}
