// Diagnostic trace points. Trace takes a printf-style format ("%s", "%d") and
// its arguments, and deliberately formats and writes nothing: the call sites
// mark the places worth tracing, and a build that wants output can give this
// one function a body.
#pragma once

#include <string_view>

namespace tavro {

template <typename... Args>
inline void Trace(std::string_view /*format*/, const Args&... /*args*/) {}

}  // namespace tavro
