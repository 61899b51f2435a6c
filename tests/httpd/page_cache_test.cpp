/*
 * Checks when PageCache builds a page and when it hands back the one it holds, by giving it a
 * builder that logs its calls. Each page ends in the number of the build that made it, so the same
 * number on a second Get means nothing was built in between. The tests switch failures on and off
 * in the builder while the cache goes on using it.
 */
#include "httpd/page_cache.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace tavro {
namespace {

// A page builder that records every MAC text it is asked for, and fails
// while `Failing` is set.
struct RecordingBuilder {
  std::vector<std::string> Calls;
  bool Failing = false;

  // The function holds a pointer to this object, so the object must stay in place and outlive the
  // cache; each test declares it before the cache for that reason.
  PageCache::Builder Builder() {
    return [this](const std::string& mac_text) {
      // Recorded before the throw, so failed builds are numbered too: after two failures the next
      // page is #3.
      Calls.push_back(mac_text);
      if (Failing) throw std::runtime_error("Resource \"1\" not found");
      return "page for " + mac_text + " #" + std::to_string(Calls.size());
    };
  }
};

TEST(PageCacheTest, BuildsOncePerMacTextAndAgainWhenItChanges) {
  RecordingBuilder builder;
  PageCache cache(builder.Builder());

  EXPECT_EQ(*cache.Get("MacAddress"), "page for MacAddress #1");
  EXPECT_EQ(*cache.Get("MacAddress"), "page for MacAddress #1");
  EXPECT_EQ(*cache.Get("7A-76-19-0B-94-28"), "page for 7A-76-19-0B-94-28 #2");
  EXPECT_EQ(*cache.Get("7A-76-19-0B-94-28"), "page for 7A-76-19-0B-94-28 #2");
  // Only the last page is kept: going back builds again.
  EXPECT_EQ(*cache.Get("MacAddress"), "page for MacAddress #3");
  EXPECT_EQ(builder.Calls, (std::vector<std::string>{"MacAddress", "7A-76-19-0B-94-28", "MacAddress"}));
}

TEST(PageCacheTest, FailedBuildPassesItsErrorOnAndKeepsNothing) {
  RecordingBuilder builder;
  PageCache cache(builder.Builder());
  builder.Failing = true;
  EXPECT_THROW(cache.Get("MacAddress"), std::runtime_error);
  EXPECT_THROW(cache.Get("MacAddress"), std::runtime_error);  // tried again, not answered from a cache

  builder.Failing = false;
  EXPECT_EQ(*cache.Get("MacAddress"), "page for MacAddress #3");
  EXPECT_EQ(builder.Calls.size(), 3U);
}

TEST(PageCacheTest, FailedRebuildKeepsNoStalePageForTheNewText) {
  RecordingBuilder builder;
  PageCache cache(builder.Builder());
  EXPECT_EQ(*cache.Get("MacAddress"), "page for MacAddress #1");
  builder.Failing = true;
  EXPECT_THROW(cache.Get("7A-76-19-0B-94-28"), std::runtime_error);
  builder.Failing = false;
  // The failed build was call 2, hence #3. A cache that took over the new text before its build
  // succeeded would answer here with page #1.
  EXPECT_EQ(*cache.Get("7A-76-19-0B-94-28"), "page for 7A-76-19-0B-94-28 #3");
}

TEST(PageCacheTest, APageHandedOutStaysWholeWhenAnotherReplacesIt) {
  RecordingBuilder builder;
  PageCache cache(builder.Builder());
  // Holds a share of the page, so replacing it in the cache must neither free nor rewrite this
  // string.
  const std::shared_ptr<const std::string> first = cache.Get("MacAddress");
  EXPECT_EQ(*cache.Get("7A-76-19-0B-94-28"), "page for 7A-76-19-0B-94-28 #2");
  EXPECT_EQ(*first, "page for MacAddress #1");
}

}  // namespace
}  // namespace tavro
