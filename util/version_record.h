// The version record that the build stores in the program. It lives in its own
// linker section, "tavro_version", so that the program finds it in its own
// image at run time; a program linked without version_record.cpp has none.
#pragma once

#include <cstdint>

namespace tavro {

struct VersionRecord {
  std::uint32_t Magic;  // kVersionRecordMagic
  std::uint16_t Major;
  std::uint16_t Minor;
  std::uint16_t Release;
  std::uint16_t Build;
};

inline constexpr std::uint32_t kVersionRecordMagic = 0x56524156;  // "VARV"

}  // namespace tavro
