// The tests' entry. Death-test children start as fresh processes by default ("threadsafe"), so
// that a child never inherits units, buffers or settings that earlier tests left in this process;
// --gtest_death_test_style on the command line still wins.
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/temp_dir.h"

int main(int argc, char** argv) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testing::InitGoogleTest(&argc, argv);
  if (testing::internal::InDeathTestChild()) {
    fld::test::TempDir::name_for_parent(static_cast<int>(::getppid()));
    return RUN_ALL_TESTS();
  }
  const int status = RUN_ALL_TESTS();
  fld::test::TempDir::remove_child_dirs(static_cast<int>(::getpid()));
  return status;
}
