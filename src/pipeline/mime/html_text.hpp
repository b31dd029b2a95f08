#pragma once
// A small HTML-to-text renderer for mail bodies that come only as HTML. It is not a browser:
// scripts, styles and comments are dropped, block elements and <br> become line breaks, runs
// of white space collapse to one blank (except inside <pre>), and character references are
// decoded: numeric ones, and every name of the WHATWG table, with the names the standard also
// reads without ";" read so ("&eacute", "&frac12;", "&rarr;"). Never fails; malformed markup is read as far as it makes sense.
// Output is valid UTF-8 when the input is.   "<p>Hi&nbsp;<b>you</b></p><p>x</p>" -> "Hi\u00A0you\n\nx"

#include <string>
#include <string_view>

namespace pipeline {

std::string html_to_text(std::string_view html);

}
