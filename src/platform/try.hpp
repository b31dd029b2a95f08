#pragma once
// Unwraps a std::expected or returns its error from the enclosing function (in the shape of
// AK's TRY). A statement expression, so it works inside expressions; `__extension__` keeps
// -Wpedantic quiet.

#include <expected>
#include <utility>

#define TRY(expression)                                                              \
    __extension__({                                                                  \
        auto&& _try_result = (expression);                                           \
        if (!_try_result.has_value()) [[unlikely]]                                   \
            return std::unexpected(std::move(_try_result).error());                  \
        std::move(_try_result).value();                                              \
    })
