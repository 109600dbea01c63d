#include "support/expect.h"

#include <algorithm>

namespace fld::test {

::testing::AssertionResult same_bytes(const std::string& actual, const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  const auto at = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
  return ::testing::AssertionFailure()
         << "sizes " << actual.size() << " and " << expected.size() << " (actual, expected); first "
         << "difference at byte " << (at.first - actual.begin());
}

void expect_status(const Run& r, int status, const std::string& err) {
  EXPECT_EQ(r.status, status);
  EXPECT_EQ(r.err, err + (status == 134 ? kAbort : std::string()));
}

}  // namespace fld::test
