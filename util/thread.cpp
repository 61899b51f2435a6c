/*
 * Starts POSIX threads with a given stack size, either detached or owned by a JoinableThread.
 * StartThread puts the body on the heap and hands its address to RunBody, which runs it on the new
 * thread and then frees it. Join empties Native, so a second Join, or the destructor after one,
 * does nothing.
 */
#include "util/thread.h"

#include <pthread.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

namespace tavro {
namespace {

void* RunBody(void* argument) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(argument));
  (*body)();
  return nullptr;
}

// Starts `body` with the stack size and detach state given; the thread owns
// the body once it runs.
pthread_t StartThread(std::size_t stack_size, int detach_state, std::function<void()> body) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, stack_size);
  pthread_attr_setdetachstate(&attributes, detach_state);
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  pthread_t thread;
  const int error = pthread_create(&thread, &attributes, &RunBody, owned.get());
  pthread_attr_destroy(&attributes);
  if (error != 0) throw std::runtime_error(std::string("Thread creation error: ") + std::strerror(error));
  // Given up only once the thread exists: when pthread_create fails, the throw above frees the
  // body here, while after a success RunBody deletes it, and keeping it here too would free it
  // twice.
  owned.release();
  return thread;
}

}  // namespace

void StartDetachedThread(std::size_t stack_size, std::function<void()> body) {
  StartThread(stack_size, PTHREAD_CREATE_DETACHED, std::move(body));
}

struct JoinableThread::Handle {
  pthread_t Thread;
};

JoinableThread::JoinableThread(std::size_t stack_size, std::function<void()> body)
    : Native(std::make_unique<Handle>(Handle{StartThread(stack_size, PTHREAD_CREATE_JOINABLE, std::move(body))})) {}

JoinableThread::~JoinableThread() { Join(); }

void JoinableThread::Join() {
  if (!Native) return;
  pthread_join(Native->Thread, nullptr);
  Native.reset();
}

}  // namespace tavro
