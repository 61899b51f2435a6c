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

}  // namespace

void StartDetachedThread(std::size_t stack_size, std::function<void()> body) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, stack_size);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  pthread_t thread;
  const int error = pthread_create(&thread, &attributes, &RunBody, owned.get());
  pthread_attr_destroy(&attributes);
  if (error != 0) throw std::runtime_error(std::string("Thread creation error: ") + std::strerror(error));
  owned.release();  // the thread owns it now
}

}  // namespace tavro
