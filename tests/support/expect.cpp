/*
 * Checks a finished run's status and exact error text, and compares whole outputs byte by byte.
 * For status 134 the expected last line is rebuilt from the run's own arguments.
 */
#include "support/expect.h"

#include <algorithm>

namespace fld::test {

::testing::AssertionResult same_bytes(const std::string& actual, const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  // Stops at the end of the shorter string, so "abc" against "abcd" reports byte 3.
  const auto at = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
  return ::testing::AssertionFailure()
         << "sizes " << actual.size() << " and " << expected.size() << " (actual, expected); first "
         << "difference at byte " << (at.first - actual.begin());
}

std::string pillar_abort(const std::string& input) {
  static const char* const kHex = "0123456789abcdef";
  std::string shown;
  for (const char c : input) {
    // Unsigned, so that bytes from 0x80 up are not taken for control characters and pass
    // unchanged, while 0x1b becomes \x1b.
    const auto u = static_cast<unsigned char>(c);
    if (c == '\n')
      shown += "\\n";
    else if (c == '\t')
      shown += "\\t";
    else if (c == '\r')
      shown += "\\r";
    else if (u < 0x20 || u == 0x7f)
      shown += std::string("\\x") + kHex[u >> 4] + kHex[u & 15];
    else
      shown += c;
  }
  return "pillar: run aborted on " + shown + ": exit status 134\n";
}

std::string abort_notice(const Run& r) {
  if (r.program != PILLAR_EXECUTABLE) return kAbort;
  bool options = true;
  for (std::size_t k = 1; k < r.argv.size(); ++k) {
    const std::string& a = r.argv[k];
    if (options && a == "--") {
      options = false;
    } else if (options && a.starts_with("-")) {
      // Without "=", the value is the next argument and is skipped: "--max-x 5 in.fld" names
      // in.fld, not 5.
      if (a.starts_with("--max-") && a.find('=') == std::string::npos) ++k;
    } else {
      return pillar_abort(a == "_" || a.starts_with("output=") ? "fort.1" : a);
    }
  }
  return kAbort;
}

void expect_status(const Run& r, int status, const std::string& err) {
  EXPECT_EQ(r.status, status);
  EXPECT_EQ(r.err, err + (status == 134 ? abort_notice(r) : std::string()));
}

}  // namespace fld::test
