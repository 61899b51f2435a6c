/*
 * Masks passwords directly in the argument strings, recognising both the joined long form and the
 * short form with its value in the next argument.
 */
#include "app/hide_credentials.h"

#include <cstring>

namespace tavro {
namespace {

// Blanks out everything after the first ":" of `value`.
void MaskPassword(char* value) {
  char* colon = std::strchr(value, ':');
  if (colon == nullptr) return;
  // Keeps the length and the terminator, so the string never outgrows its place: "admin:kiwi7"
  // becomes "admin:xxxxx".
  for (char* c = colon + 1; *c != '\0'; ++c) *c = 'x';
}

bool EndsWithAuthLetter(const char* parameter) {
  const std::size_t length = std::strlen(parameter);
  // Accepts groups such as "-qa" too, since the last letter is the one that takes the value.
  return length >= 2 && parameter[0] == '-' && parameter[1] != '-' && parameter[length - 1] == 'a';
}

}  // namespace

void HideCredentials(int argc, char** argv) {
  constexpr const char* kLongPrefix = "--auth=";
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], kLongPrefix, std::strlen(kLongPrefix)) == 0) {
      MaskPassword(argv[i] + std::strlen(kLongPrefix));
    } else if (EndsWithAuthLetter(argv[i]) && i + 1 < argc && argv[i + 1][0] != '-') {
      MaskPassword(argv[i + 1]);
    }
  }
}

}  // namespace tavro
