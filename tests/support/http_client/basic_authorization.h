// The value of an Authorization header with Basic credentials.
#pragma once

#include <string>
#include <string_view>

namespace tavro::test {

// "Basic " and the Base64 form of `user_and_password` ("user:password").
std::string BasicAuthorization(std::string_view user_and_password);

}  // namespace tavro::test
