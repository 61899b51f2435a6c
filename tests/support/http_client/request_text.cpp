/*
 * Joins the request by plain concatenation: method, target and authorization go in exactly as
 * given, with no escaping or checking.
 */
#include "tests/support/http_client/request_text.h"

namespace tavro::test {

std::string RequestText(std::string_view method, std::string_view target, std::string_view authorization) {
  std::string text = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: localhost\r\n";
  if (!authorization.empty()) text += "Authorization: " + std::string(authorization) + "\r\n";
  return text + "\r\n";
}

}  // namespace tavro::test
