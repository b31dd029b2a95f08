/*
 * Tests format=flowed handling: unflowed joins each soft line, one ending in a blank, to the line
 * after it as the Flowed form says, and flowed_form picks that form from the format and delsp
 * parameter values.
 */
#include <gtest/gtest.h>

#include "pipeline/mime/flowed.hpp"

using pipeline::Flowed;

TEST(Flowed, JoinsSoftLinesAndKeepsHardOnes)
{
    struct Case {
        char const* name;
        char const* text;
        // KeepSpace keeps a soft line's trailing blank when joining, DeleteSpace drops it, and No
        // leaves the text untouched.
        Flowed form;
        char const* expected;
    };
    using enum Flowed;
    constexpr Case kCases[] = {
        { "soft breaks joined", "one two \nthree \nfour\nfive\n", KeepSpace, "one two three four\nfive\n" },
        { "delsp deletes the blank", "Gr\u00FC\u00DF \ne \nGott\n", DeleteSpace, "Gr\u00FC\u00DFeGott\n" },
        { "hard lines stay", "Best regards,\nAnn\n", KeepSpace, "Best regards,\nAnn\n" },
        { "signature separator never flows", "text \n-- \nAnn \nSales\n", KeepSpace, "text \n-- \nAnn Sales\n" },
        { "quoted lines keep their depth", "> a \n> b\n>> c \n>> d\n", KeepSpace, "> a b\n>> c d\n" },
        { "a change of depth ends the paragraph", "> a \nb\n", KeepSpace, "> a \nb\n" },
        { "quote without a blank", ">a \n>b\n", KeepSpace, ">a b\n" },
        { "stuffed blank goes", " From here\n  two\n", KeepSpace, "From here\n two\n" },
        { "line ends kept", "a \r\nb\r\nc\r\n", KeepSpace, "a b\r\nc\r\n" },
        { "soft last line", "a \nb ", KeepSpace, "a b " },
        { "soft line before an empty one", "a \n\nb\n", KeepSpace, "a \nb\n" },
        { "empty text", "", DeleteSpace, "" },
        { "not flowed", "a \nb\n", No, "a \nb\n" },
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.name);
        // Example: "one two \nthree \nfour\nfive\n" under KeepSpace joins both soft lines onto
        // "four", leaving "one two three four\nfive\n".
        EXPECT_EQ(pipeline::unflowed(c.text, c.form), c.expected);
    }
}

TEST(Flowed, ReadsTheParameters)
{
    // Both values are matched without regard to case. A delsp of "YES" gives DeleteSpace, an empty
    // or "no" delsp keeps the space, and any format but flowed gives No whatever delsp says.
    EXPECT_EQ(pipeline::flowed_form("flowed", ""), Flowed::KeepSpace);
    EXPECT_EQ(pipeline::flowed_form("Flowed", "YES"), Flowed::DeleteSpace);
    EXPECT_EQ(pipeline::flowed_form("flowed", "no"), Flowed::KeepSpace);
    EXPECT_EQ(pipeline::flowed_form("fixed", "yes"), Flowed::No);
    EXPECT_EQ(pipeline::flowed_form("", ""), Flowed::No);
}
