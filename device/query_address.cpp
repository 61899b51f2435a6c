/*
 * Checks dotted IPv4 text by cutting one number off the front per round and testing it alone.
 */
#include "device/query_address.h"

#include <cstddef>

namespace tavro {
namespace {

constexpr int kParts = 4;
constexpr int kLargestPart = 255;
constexpr std::size_t kLongestPart = 3;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// One number of the address: 1 to 3 digits, no leading zero, at most 255.
bool IsPart(std::string_view part) {
  // At most three digits keep value at 999 or below, so it cannot overflow.
  if (part.empty() || part.size() > kLongestPart) return false;
  if (part.size() > 1 && part.front() == '0') return false;
  int value = 0;
  for (const char c : part) {
    if (!IsDigit(c)) return false;
    value = value * 10 + (c - '0');
  }
  return value <= kLargestPart;
}

}  // namespace

bool IsIpv4Address(std::string_view text) {
  for (int part = 0; part < kParts; ++part) {
    const std::size_t dot = text.find('.');
    const bool last = part == kParts - 1;
    // A dot must follow the first three parts and not the fourth: 1.2.3 fails at its third part,
    // 1.2.3.4.5 at its fourth.
    if (last != (dot == std::string_view::npos)) return false;
    if (!IsPart(text.substr(0, dot))) return false;
    if (!last) text.remove_prefix(dot + 1);
  }
  return true;
}

}  // namespace tavro
