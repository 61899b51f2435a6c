// The bytes of a simple HTTP/1.1 request.
#pragma once

#include <string>
#include <string_view>

namespace tavro::test {

// "<method> <target> HTTP/1.1" with a Host header and, when not empty, an
// Authorization header with `authorization` as its value; then the empty line.
std::string RequestText(std::string_view method, std::string_view target, std::string_view authorization = "");

}  // namespace tavro::test
