#pragma once
// The result of the platform layer: a value, or the failure's text ("curl_easy_perform: timeout").
// Commands wrap the text into an AppError at the call.

#include <expected>
#include <string>

namespace platform {

template<class T>
using Expected = std::expected<T, std::string>;

}
