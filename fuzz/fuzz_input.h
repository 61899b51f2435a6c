// Taking a fuzz target's input apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tavro::fuzz {

// The texts between the NUL bytes of `data`: one more than there are NULs,
// empty ones included.
inline std::vector<std::string> SplitAtNul(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> fields(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      fields.emplace_back();
    } else {
      fields.back() += static_cast<char>(data[i]);
    }
  }
  return fields;
}

}  // namespace tavro::fuzz
