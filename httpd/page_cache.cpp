/*
 * Keeps one page and rebuilds it under the lock when the MAC text changes.
 */
#include "httpd/page_cache.h"

namespace tavro {

std::shared_ptr<const std::string> PageCache::Get(const std::string& mac_text) {
  std::lock_guard<std::mutex> lock(PageLock);
  if (!Built || BuiltFor != mac_text) {
    // Build runs first: if it throws, the fields still describe the earlier page.
    Page = std::make_shared<const std::string>(Build(mac_text));
    BuiltFor = mac_text;
    Built = true;
  }
  return Page;
}

}  // namespace tavro
