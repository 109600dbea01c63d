/*
 * Runs the built pillar once, with --help and no input file.
 */
#include <gtest/gtest.h>

#include "support/run.h"
#include "support/support.h"

TEST(PillarSmoke, HelpNeedsNoFile) {
  fld::test::TempDir dir;
  const fld::test::Run r = fld::test::run_pillar(dir.path(), {"--help"});
  EXPECT_EQ(r.status, 0);
  // The search accepts any text around the usage line, but the line itself must match exactly.
  EXPECT_NE(r.out.find("Usage: pillar [--max-levels N] [--max-values N] [--max-words N] [--fit] "
                       "[--metadata] [--progress | --no-progress] [--] IN OUT [LIST]"),
            std::string::npos);
}
