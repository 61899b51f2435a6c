/*
 * Carries a failure out of a worker thread, since an exception that escaped its function would
 * terminate the process.
 */
#include "tests/e2e/in_host.h"

#include <stdexcept>
#include <string>
#include <thread>

namespace tavro::test {

void RunInHostAndWait(const TestLab& lab, const std::function<void()>& body) {
  std::string error;
  bool failed = false;
  std::thread worker = lab.RunInHost([&] {
    try {
      body();
    } catch (const std::exception& e) {
      error = e.what();
      failed = true;
    }
  });
  // Only after the join may failed and error be read.
  worker.join();
  if (failed) throw std::runtime_error(error);
}

}  // namespace tavro::test
