#pragma once
// The reply of a command whose stage is not part of this build yet.

#include <string_view>

#include "errors.hpp"

namespace cmd {

inline std::unexpected<app::AppError> not_built(app::ErrorKind kind, std::string_view command)
{
    return app::make_error(kind, "{} is not built yet", command);
}

}
