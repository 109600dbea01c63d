// The tests' entry. Death-test children start as fresh processes by default ("threadsafe"), so
// that a child never inherits units, buffers or settings that earlier tests left in this process;
// --gtest_death_test_style on the command line still wins.
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
