// The report of an error that ends the run: two lines on standard output.
#pragma once

#include <exception>
#include <string>
#include <vector>

namespace tavro {

// "Exception at <hex address>: <type name>:" and the message, with "." added
// when it does not end in one; the whole report is cut to 255 characters.
// The address is that of the error object, the type name its class name
// without namespaces.
std::vector<std::string> ErrorReportLines(const std::exception& error);

// The class name of `error` without namespaces, e.g. "ConversionError".
std::string ErrorTypeName(const std::exception& error);

}  // namespace tavro
