// The last page built, kept for the next request. The pages change only when
// a scan reports another socket, so most requests can be answered with the
// bytes built for an earlier one instead of building the page again.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace tavro {

class PageCache {
 public:
  // Builds the page for a MAC text; it may throw (no version record, say).
  using Builder = std::function<std::string(const std::string& mac_text)>;

  explicit PageCache(Builder build) : Build(std::move(build)) {}

  // The page for `mac_text`: the kept one when it was built for the same
  // text, otherwise a new one, which is then kept instead. A build that
  // throws passes its error on and keeps nothing. Any thread. Shared, not
  // copied: the lock is held only to take the kept page, and a page handed
  // out stays whole when another one replaces it.
  std::shared_ptr<const std::string> Get(const std::string& mac_text);

 private:
  const Builder Build;

  std::mutex PageLock;  // guards the three fields below
  bool Built = false;
  std::string BuiltFor;  // the MAC text of Page
  std::shared_ptr<const std::string> Page;
};

}  // namespace tavro
