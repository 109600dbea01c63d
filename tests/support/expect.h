// Checks on the runs of the built programs.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/run.h"

namespace fld::test {

// What a run ended with status 134 writes last on standard error.
inline const std::string kAbort = "run aborted: exit status 134\n";

// Whole-file comparison that reports the first differing byte instead of megabytes of text.
::testing::AssertionResult same_bytes(const std::string& actual, const std::string& expected);

// The run's exit status, and all of its standard error: `err`, then the abort notice when the
// status is 134.
void expect_status(const Run& r, int status, const std::string& err = "");

}  // namespace fld::test
