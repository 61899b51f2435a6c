// Work that must happen inside the lab's host namespace, such as making the
// sockets of clients of the program under test.
#pragma once

#include <functional>

#include "tests/support/test_lab.h"

namespace tavro::test {

// Runs `body` on a thread inside the lab's host namespace and waits for it.
// An exception that `body` throws is thrown here again as std::runtime_error
// with the same message.
void RunInHostAndWait(const TestLab& lab, const std::function<void()>& body);

}  // namespace tavro::test
