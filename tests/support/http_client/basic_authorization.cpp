/*
 * Packs three bytes at a time into a 24-bit group and writes it as four characters of six bits
 * each; a shorter tail is padded after the loop.
 */
#include "tests/support/http_client/basic_authorization.h"

namespace tavro::test {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Without the cast, a byte from 0x80 up could be negative and spill ones over the whole group.
unsigned Byte(std::string_view text, std::size_t index) { return static_cast<unsigned char>(text[index]); }

}  // namespace

std::string BasicAuthorization(std::string_view user_and_password) {
  std::string encoded;
  std::size_t i = 0;
  for (; i + 2 < user_and_password.size(); i += 3) {
    const unsigned group =
        (Byte(user_and_password, i) << 16) | (Byte(user_and_password, i + 1) << 8) | Byte(user_and_password, i + 2);
    for (int shift = 18; shift >= 0; shift -= 6) encoded += kAlphabet[(group >> shift) & 0x3F];
  }
  // One or two bytes left: two or three characters, padded to four.
  if (const std::size_t rest = user_and_password.size() - i; rest > 0) {
    // For ":" (0x3A) the group is 0x3A0000: its top six bits are 14, "O", the next six 32, "g",
    // giving "Og==".
    unsigned group = Byte(user_and_password, i) << 16;
    if (rest == 2) group |= Byte(user_and_password, i + 1) << 8;
    encoded += kAlphabet[(group >> 18) & 0x3F];
    encoded += kAlphabet[(group >> 12) & 0x3F];
    encoded += rest == 2 ? kAlphabet[(group >> 6) & 0x3F] : '=';
    encoded += '=';
  }
  return "Basic " + encoded;
}

}  // namespace tavro::test
