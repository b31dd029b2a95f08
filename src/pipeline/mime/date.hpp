#pragma once
// The Date header as RFC 3339 text in the header's own offset:
//   "Tue, 1 Apr 2025 09:05:03 +0200"                     -> "2025-04-01T09:05:03+02:00"
//   "Fri, 21 Nov 1997 09(comment): 55 : 06 -0600"        -> "1997-11-21T09:55:06-06:00"
//   "Tue, 1 Apr 2025 09:05:03 -0000"                     -> "2025-04-01T09:05:03Z"
//   "Sat, 31 Dec 2016 23:59:60 +0000"                    -> "2016-12-31T23:59:60Z"  (a leap second)
//
// RFC 5322 dates are read here, with the obsolete syntax of §4.3 that readers must accept:
// comments and folding anywhere, blanks around the colons, two- and three-digit years, zone
// names (military zones count as -0000). A missing zone is read as UTC; a numeric zone without
// the first digit of its hour ("-600") is read as "-06:00", and one of other length is not
// read at all (the empty text: GMime would give UTC). Other forms (ISO
// dates, asctime) go to GMime, whose answer is taken only when the time it found is written in
// the header: GMime gives midnight for a time it cannot read. The empty text when neither can
// read the date, or the date does not exist (31 February, 25:00).

#include <string>
#include <string_view>

namespace pipeline {

std::string date_text(std::string_view raw_value);

}
