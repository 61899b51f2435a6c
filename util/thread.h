// Starting a thread with a chosen stack size, which std::thread cannot do.
// Used for the device worker and the HTTP server's command thread.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace tavro {

// Runs `body` on a new detached thread with a stack of `stack_size` bytes.
// Throws std::runtime_error "Thread creation error: <reason>" on failure.
void StartDetachedThread(std::size_t stack_size, std::function<void()> body);

// A thread with a stack of its own size that its owner joins.
class JoinableThread {
 public:
  // Starts `body` on a new thread with a stack of `stack_size` bytes. Throws
  // std::runtime_error "Thread creation error: <reason>" on failure.
  JoinableThread(std::size_t stack_size, std::function<void()> body);
  // Joins the thread, unless Join has.
  ~JoinableThread();

  JoinableThread(const JoinableThread&) = delete;
  JoinableThread& operator=(const JoinableThread&) = delete;

  // Returns once the body has returned. Never from the thread itself.
  void Join();

 private:
  struct Handle;
  std::unique_ptr<Handle> Native;  // empty once joined
};

}  // namespace tavro
