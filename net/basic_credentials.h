// HTTP Basic credentials, read from the value of an "Authorization" header.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavro::net {

// What a request presents. A request without credentials presents an empty
// user name and an empty password.
struct BasicCredentials {
  bool Presented = false;  // a Basic "Authorization" header with a value came
  bool Malformed = false;  // its Base64 text did not decode: it matches no pair
  std::string UserName;
  std::string Password;
};

enum class AuthorizationScheme {
  kNone,   // no header, or an empty value
  kBasic,  // "Basic" in any letter case
  kOther,  // any other scheme: the listener closes such a connection unanswered
};

struct Authorization {
  AuthorizationScheme Scheme = AuthorizationScheme::kNone;
  BasicCredentials Credentials;  // filled for kBasic only
};

// Reads the value of an "Authorization" header ("" when there is none). The
// scheme word is matched without regard to case; the rest is Base64, decoded
// and split at its first ":" into user name and password (no ":": all of it is
// the user name). Further colons stay in the password.
Authorization ParseAuthorization(std::string_view header_value);

// Standard Base64 (RFC 4648 alphabet, padding optional). Nothing when the text
// holds a character outside the alphabet, misplaced padding, or a length that
// no encoding has.
std::optional<std::string> DecodeBase64(std::string_view text);

}  // namespace tavro::net
