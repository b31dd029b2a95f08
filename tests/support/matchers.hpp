/*
 * Provides gMock matchers for Result values. They fail when a value is held; otherwise they
 * compare the error's kind, and IsErrorText also compares its display text. Both print the display
 * text, so a mismatch shows what the error actually said.
 */
#pragma once
// Matchers for Result<T>: assert the specific error kind, never just "not ok".

#include <gmock/gmock.h>

#include "errors.hpp"

namespace testing_support {

MATCHER_P(IsError, kind, "is an AppError of the given kind")
{
    if (arg.has_value()) {
        *result_listener << "which holds a value";
        return false;
    }
    *result_listener << "which is \"" << arg.error().display() << "\"";
    return arg.error().kind() == kind;
}

MATCHER_P2(IsErrorText, kind, display, "is an AppError with the given display text")
{
    if (arg.has_value()) {
        *result_listener << "which holds a value";
        return false;
    }
    *result_listener << "which is \"" << arg.error().display() << "\"";
    return arg.error().kind() == kind && arg.error().display() == display;
}

}
