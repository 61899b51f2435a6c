/*
 * Turns an exception into the two text lines that report it, keeping them within a fixed total
 * length.
 */
#include "app/error_report.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace tavro {
namespace {

constexpr std::size_t kReportLimit = 255;

}  // namespace

std::string ErrorTypeName(const std::exception& error) {
  // The parameter is a reference to a polymorphic class, so this names the type actually thrown,
  // not std::exception.
  const char* mangled = typeid(error).name();
  int status = 0;
  // The demangler allocates its result with malloc, hence the release through std::free.
  std::unique_ptr<char, decltype(&std::free)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                         &std::free);
  std::string name = status == 0 && demangled ? demangled.get() : mangled;
  const std::size_t scope = name.rfind("::");
  return scope == std::string::npos ? name : name.substr(scope + 2);
}

std::vector<std::string> ErrorReportLines(const std::exception& error) {
  char address[32];
  std::snprintf(address, sizeof address, "%.16llX",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(&error)));
  std::string message = error.what();
  if (message.empty() || message.back() != '.') message += '.';

  std::string first = "Exception at " + std::string(address) + ": " + ErrorTypeName(error) + ":";
  if (first.size() >= kReportLimit) return {first.substr(0, kReportLimit)};
  // With the type name ConversionError the first line has 47 characters, which leaves 255 - 47 - 1
  // = 207 for the message.
  const std::size_t room = kReportLimit - first.size() - 1;  // one character for the line break
  return {first, message.substr(0, room)};
}

}  // namespace tavro
