/*
 * Builds the program's title from its executable's file name and its version record; an exception
 * from reading the record passes through to the caller.
 */
#include "util/version.h"

#include <cstdio>

#include "util/platform.h"

namespace tavro {

std::string GetVersionString() {
  const platform::FileVersion v = platform::ReadFileVersion();
  char text[32];
  // The longest text, 65535.65535.65535.65535, has 23 characters and a terminator, so 32 bytes
  // hold any version.
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", unsigned{v.Major}, unsigned{v.Minor},
                unsigned{v.Release}, unsigned{v.Build});
  return text;
}

std::string ProgramFileName() {
  const std::string path = platform::ProgramPath();
  const std::size_t slash = path.find_last_of(platform::kPathSeparators);
  // A path without a separator is returned whole, which also covers the empty path.
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string StripExtension(const std::string& file_name) {
  const std::size_t dot = file_name.rfind('.');
  if (dot == std::string::npos) return file_name;
  const std::string extension = file_name.substr(dot);
  std::string name = file_name;
  name.erase(name.find(extension), extension.size());
  return name;
}

std::string ProgramTitle() {
  return StripExtension(ProgramFileName()) + " v" + GetVersionString();
}

}  // namespace tavro
