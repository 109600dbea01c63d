// The README's examples of the reader and the writer, run as a user runs them.
#include <gtest/gtest.h>

#include <string>

#include "support/run.h"
#include "support/support.h"
#include "support/temp_dir.h"

namespace {

// The sixteen expected lines are two steps of two names on four levels. Each pair takes 336 bytes,
// a 72-byte label record, 8 bytes of markers and 256 bytes of data, so the last one starts at 15 x
// 336 = 5040.
TEST(ApiExamples, ListPairsListsTheSample) {
  fld::test::TempDir dir;
  const fld::test::Run r = fld::test::run_program(LIST_PAIRS_EXECUTABLE, dir.path(),
                                                  {"list_pairs", EXAMPLES_DIR "/sample.fld"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "       0 GRID      0 TEMP   1000       285.38       304.06\n"
            "     336 GRID      0 TEMP    850       282.91       301.48\n"
            "     672 GRID      0 TEMP    500       280.29       299.03\n"
            "    1008 GRID      0 TEMP    250       277.78       296.55\n"
            "    1344 GRID      0 U      1000       265.33       283.84\n"
            "    1680 GRID      0 U       850       262.82       281.36\n"
            "    2016 GRID      0 U       500       260.31       278.88\n"
            "    2352 GRID      0 U       250        257.9       276.48\n"
            "    2688 GRID      1 TEMP   1000       285.42        303.9\n"
            "    3024 GRID      1 TEMP    850       282.86       301.32\n"
            "    3360 GRID      1 TEMP    500       280.34        298.9\n"
            "    3696 GRID      1 TEMP    250       277.92       296.31\n"
            "    4032 GRID      1 U      1000       265.39       283.81\n"
            "    4368 GRID      1 U       850          263       281.23\n"
            "    4704 GRID      1 U       500       260.45       278.71\n"
            "    5040 GRID      1 U       250       257.91       276.27\n");
}

TEST(ApiExamples, WriteReadWritesAFieldAndReadsItBack) {
  fld::test::TempDir dir;
  const fld::test::Run r =
      fld::test::run_program(WRITE_READ_EXECUTABLE, dir.path(), {"write_read", "field.fld"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // The error is printed to three digits and compared as text, so a change to the example's field
  // or to the packing arithmetic shows up here even when the file stays readable.
  EXPECT_EQ(r.out, "GRID TEMP level 500: 32 values, density 2, largest error 3.49e-09\n");
  // The second run must use the same directory, since field.fld is a relative name. It has
  // fieldfile confirm that what the example wrote is a well-formed file, not just one the example
  // can read back.
  const fld::test::Run check = fld::test::run_fieldfile(dir.path(), {"check", "field.fld"});
  EXPECT_EQ(check.out, "field.fld: 1 pair, 1 set, no fault found\n");
}

TEST(ApiExamples, ListPairsReportsAFaultAndFails) {
  fld::test::TempDir dir;
  const fld::test::Run r =
      fld::test::run_program(LIST_PAIRS_EXECUTABLE, dir.path(), {"list_pairs", "missing.fld"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "list_pairs: missing.fld: cannot open: No such file or directory\n");
}

// A program that prints the fault's message alone also says what the file seems to be.
TEST(ApiExamples, ListPairsSaysWhatAFileOfAnotherKindIs) {
  fld::test::TempDir dir;
  // The length is given because the literal holds zero bytes: without it the string would end
  // after the fourth byte.
  fld::test::write_file(dir.file("x.nc"),
                        std::string("CDF\x01\0\0\0\0\0\0\0\x0a\0\0\0\x01\0\0\0\x04time", 24));
  const fld::test::Run r =
      fld::test::run_program(LIST_PAIRS_EXECUTABLE, dir.path(), {"list_pairs", "x.nc"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The first four bytes, 43 44 46 01 in hex, are taken as a little-endian record marker:
  // 0x01464443 is 21382211. Of the 24 bytes in the file, 20 are left after that marker.
  EXPECT_EQ(
      r.err,
      "list_pairs: x.nc: record 1 at byte offset 0: the record marker claims 21382211 bytes but "
      "the file holds only 20 more; x.nc is a netCDF file, not a field file (fieldfile import "
      "makes one of it)\n");
}

}  // namespace
