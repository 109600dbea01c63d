/*
 * Runs one arithmetic fault per case in a child process and checks how that process ends. The
 * child writes a record on unit 10, turns the traps on and provokes the condition; the parent then
 * compares exit status, standard error and the record's bytes. Invalid operation, division by
 * zero, overflow and integer division by zero must abort with 134, while underflow and inexact
 * must run on to a normal stop.
 */
#include <fenv.h>
#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>

#include "runtime/runtime.h"
#include "support/child_file.h"
#include "support/support.h"
#include "units/units.h"

namespace {

using fld::test::ChildFile;

// Volatile operands and results keep the compiler from folding or dropping the arithmetic, so it
// executes after the traps are set.
volatile double zero = 0.0;
volatile double one = 1.0;
volatile double tiny = DBL_MIN;
volatile double result = 0.0;
volatile std::int64_t ione = 1;
volatile std::int64_t izero = 0;
volatile std::int64_t iresult = 0;

void invalid() { result = zero / zero; }
void divide() { result = one / zero; }
void overflow() { result = DBL_MAX * (one + one); }
void integer_divide() { iresult = ione / izero; }
// Both conditions are raised, as their flags show, and the run goes on.
void underflow_and_inexact() {
  // DBL_MIN is 2^-1022, so the square, 2^-2044, lies below the smallest subnormal, 2^-1074, and
  // rounds to zero.
  result = tiny * tiny;
  result = one / 3.0;
  if (!fetestexcept(FE_UNDERFLOW) || !fetestexcept(FE_INEXACT)) std::_Exit(1);
}

struct Trap {
  const char* label;
  void (*provoke)();
  int status;
  const char* diagnostic;  // all of standard error
};
void PrintTo(const Trap& c, std::ostream* os) { *os << c.label; }

class FpTrapDeathTest : public ::testing::TestWithParam<Trap> {};

// The units are closed on the way out, so a record written before the trap is in its file.
TEST_P(FpTrapDeathTest, TrapsOrRunsOn) {
  const Trap& c = GetParam();
  const ChildFile records("unit10.bin");
  const auto child = [&] {
    fld::units().open(10, records.in_child(), fld::Form::unformatted);
    const std::array<std::int64_t, 1> words = {7};
    (void)fld::units().write_words(10, words);
    fld::set_fp_traps();
    c.provoke();
    // Reached only if the condition did not trap; a case expecting 134 then fails on its exit
    // status.
    fld::normal_stop();
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(c.status), ::testing::MatchesRegex(c.diagnostic));
  EXPECT_EQ(records.text(), fld::test::framed(fld::test::bytes64(7)));
}

INSTANTIATE_TEST_SUITE_P(
    Conditions, FpTrapDeathTest,
    ::testing::Values(
        Trap{"Invalid", invalid, 134,
             "floating-point trap: invalid operation\nrun aborted: exit status 134\n"},
        Trap{"DivisionByZero", divide, 134,
             "floating-point trap: division by zero\nrun aborted: exit status 134\n"},
        Trap{"Overflow", overflow, 134,
             "floating-point trap: overflow\nrun aborted: exit status 134\n"},
        Trap{"IntegerDivisionByZero", integer_divide, 134,
             "arithmetic trap: integer division by zero\nrun aborted: exit status 134\n"},
        Trap{"UnderflowAndInexactRunOn", underflow_and_inexact, 0, ""}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
