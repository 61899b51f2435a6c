// The date format of HTTP headers.
#pragma once

#include <chrono>
#include <string>

namespace tavro::net {

// `time` in the HTTP date format, always in GMT: "Sun, 06 Nov 1994 08:49:37 GMT".
std::string FormatHttpDate(std::chrono::system_clock::time_point time);

}  // namespace tavro::net
