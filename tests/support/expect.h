// Checks on the runs of the built programs.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run.h"

namespace fld::test {

// What a run ended with status 134 writes last on standard error.
inline const std::string kAbort = "run aborted: exit status 134\n";
// The same for pillar, which names its input: "pillar: run aborted on in.fld: exit status 134",
// the name shown as messages show names (control characters escaped).
std::string pillar_abort(const std::string& input);
// The notice of the run `r`: for the built pillar, naming the input its argument vector gives (its
// first file argument, fort.1 where that is _ or output=...); kAbort for any other program.
std::string abort_notice(const Run& r);

// Whole-file comparison that reports the first differing byte instead of megabytes of text.
::testing::AssertionResult same_bytes(const std::string& actual, const std::string& expected);

// The run's exit status, and all of its standard error: `err`, then the abort notice when the
// status is 134.
void expect_status(const Run& r, int status, const std::string& err = "");

}  // namespace fld::test
