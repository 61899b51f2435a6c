// The program's version text, read from the version record built into the
// program (see platform.h).
#pragma once

#include <string>

namespace tavro {

// "major.minor.release.build", each an unsigned 16-bit decimal, read afresh
// from the running program on every call. Throws std::runtime_error
// "Resource \"1\" not found" when the program carries no version record.
std::string GetVersionString();

// The program title: the file name of the running program without its
// extension, " v", and GetVersionString().
std::string ProgramTitle();

// The file name of the running program, extension included.
std::string ProgramFileName();

// Removes the extension (from the last dot to the end) by deleting its first
// occurrence in the name; a name without a dot stays whole.
std::string StripExtension(const std::string& file_name);

}  // namespace tavro
