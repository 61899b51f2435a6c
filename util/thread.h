// Starting a detached thread with a chosen stack size, which std::thread
// cannot do. Used for the device worker, the server and connection threads.
#pragma once

#include <cstddef>
#include <functional>

namespace tavro {

// Runs `body` on a new detached thread with a stack of `stack_size` bytes.
// Throws std::runtime_error "Thread creation error: <reason>" on failure.
void StartDetachedThread(std::size_t stack_size, std::function<void()> body);

}  // namespace tavro
