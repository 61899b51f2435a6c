// Facts about the product shown to users: the help text and the help page.
#pragma once

namespace tavro {

inline constexpr const char* kApplicationTitle = "TavroControl";
inline constexpr const char* kProductWebAddress = "https://tavroctl.example.org/";

}  // namespace tavro
