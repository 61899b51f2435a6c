// The table of descriptors sized at start: as large as asked, up to the soft
// limit, and with no descriptor left open.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

#include "tests/support/proc_status.h"
#include "util/platform.h"

namespace tavro {
namespace {

// The size of this process's descriptor table.
std::int64_t TableSize() { return test::StatusField(getpid(), "FDSize").value_or(-1); }

std::set<std::string> OpenDescriptors() {
  std::set<std::string> open;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    open.insert(entry.path().filename().string());
  }
  return open;
}

TEST(DescriptorTable, IsSizedAtOnceUpToTheSoftLimitWithNothingLeftOpen) {
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  const std::int64_t before = TableSize();
  ASSERT_GT(before, 0);
  // Beyond what the table holds now, and within the soft limit where it allows.
  const std::int64_t wanted = std::min<std::int64_t>(before * 4, static_cast<std::int64_t>(limit.rlim_cur));
  const std::set<std::string> open_before = OpenDescriptors();

  platform::ReserveDescriptorTable(static_cast<int>(wanted));
  EXPECT_GE(TableSize(), wanted);
  EXPECT_EQ(OpenDescriptors(), open_before);

  // Asked for more than the soft limit allows, it takes the limit: a lower
  // one for the moment, above the table's size now.
  rlimit lower = limit;
  lower.rlim_cur = std::max<rlim_t>(static_cast<rlim_t>(TableSize()) * 4, 64);
  if (lower.rlim_cur > limit.rlim_cur) GTEST_SKIP() << "the soft limit leaves no room above the table";
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lower), 0);
  platform::ReserveDescriptorTable(static_cast<int>(lower.rlim_cur * 2));
  const std::int64_t capped = TableSize();
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  EXPECT_GE(capped, static_cast<std::int64_t>(lower.rlim_cur));
  EXPECT_EQ(OpenDescriptors(), open_before);
}

}  // namespace
}  // namespace tavro
