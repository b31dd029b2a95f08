#pragma once
// Text of a MIME part in its declared charset, as valid UTF-8. Bytes that are not text in
// that charset become U+FFFD, one per byte; nothing invalid is passed on.
//   no charset, "utf-8", "us-ascii": the bytes read as UTF-8 (ASCII is a subset, and mail
//                                    labelled us-ascii often holds UTF-8)
//   a charset iconv knows:           converted
//   an unknown charset:              read as UTF-8

#include <string>
#include <string_view>

namespace pipeline {

std::string decode_charset(std::string_view bytes, std::string_view charset);

}
