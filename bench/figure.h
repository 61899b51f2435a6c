// One figure of a benchmark: printed as a row that bench/run puts in its
// table ("BENCH|figure|value|reference|goal|met"), and checked against its
// goal so that the program's own summary shows which goals were missed.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace tavro::bench {

inline void ReportFigure(const std::string& figure, const std::string& value, const std::string& reference,
                         const std::string& goal, bool met) {
  std::printf("BENCH|%s|%s|%s|%s|%s\n", figure.c_str(), value.c_str(), reference.c_str(), goal.c_str(),
              met ? "yes" : "NO");
  std::fflush(stdout);
  EXPECT_TRUE(met) << figure << ": " << value << ", goal " << goal;
}

inline std::string Ms(long long value) { return std::to_string(value) + " ms"; }

}  // namespace tavro::bench
