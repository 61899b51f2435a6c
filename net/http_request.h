// An HTTP request as the listener hands it to its handler.
#pragma once

#include <string>

#include "net/basic_credentials.h"

namespace tavro::net {

struct HttpRequest {
  std::string Method;               // "GET", "HEAD" or "POST": only these reach a handler
  std::string Path;                 // the request target up to its "?", not percent-decoded
  BasicCredentials Credentials;     // empty when none were presented
};

// The path of a request target: everything before the first "?".
inline std::string PathOfTarget(const std::string& target) { return target.substr(0, target.find('?')); }

}  // namespace tavro::net
