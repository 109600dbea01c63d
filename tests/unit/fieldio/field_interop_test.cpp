// Field files and gfortran: a plain Fortran program writes label and data record pairs at density
// 1 with unformatted WRITE statements; the record reader must read them, and the record writer
// must write the same file byte for byte, in host order and in big-endian mode.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fieldio/fieldio.h"
#include "runtime/runtime.h"
#include "support/child_file.h"
#include "support/fortran.h"
#include "support/support.h"

namespace {

using fld::test::ChildFile;

// Character words are made and read by the shared module char_words.
constexpr const char* kProgram = R"(program fieldpairs
  use char_words
  implicit none
  integer(8) :: label(8)
  real(8) :: v(6)
  character(len=256) :: mode, file
  integer :: k, j, ios
  call get_command_argument(1, mode)
  call get_command_argument(2, file)
  if (mode == 'write') then
    open(10, file=trim(file), form='unformatted', access='sequential', status='replace')
    do k = 1, 3
      label = [code('GRID'), int(6 * k, 8), code('TEMP'), int(1000 - 100 * k, 8), 3_8, 2_8, 0_8, 1_8]
      write(10) label
      do j = 1, 6
        v(j) = value(k, j)
      end do
      write(10) v
    end do
    close(10)
  else
    open(10, file=trim(file), form='unformatted', access='sequential', status='old')
    do
      read(10, iostat=ios) label
      if (ios /= 0) exit
      read(10) v
      print '(a4,1x,i0,1x,a4,5(1x,i0),6(1x,f0.4))', text(label(1)), label(2), text(label(3)), &
            label(4:8), v
    end do
    close(10)
  end if
contains
  real(8) function value(k, j)
    integer, intent(in) :: k, j
    value = real(k, 8) * 1000.0_8 + real(j, 8) * 0.25_8 - 2.0_8
  end function value
end program fieldpairs
)";

// Must stay equal to the function value in kProgram. Each result is a multiple of 0.25, such as
// 998.25 for k = 1 and j = 1, so it is exact in binary and the files can be compared byte for
// byte.
double value(int k, int j) {
  return static_cast<double>(k) * 1000.0 + static_cast<double>(j) * 0.25 - 2.0;
}

// What both sides print for the pairs above.
std::string listing_of_pairs(bool fortran) {
  // The two forms differ in spacing alone: Fortran's i0 prints no padding, while the reader test
  // pads the second and fourth label words to four places. Pair 1 starts with GRID 6 TEMP 900 in
  // the Fortran form.
  std::string out;
  for (int k = 1; k <= 3; ++k) {
    char line[200];
    std::snprintf(line, sizeof line,
                  fortran ? "GRID %d TEMP %d 3 2 0 1" : " GRID  %4d  TEMP  %4d 3 2 0 1", 6 * k,
                  1000 - 100 * k);
    out += line;
    for (int j = 1; j <= 6; ++j) {
      std::snprintf(line, sizeof line, " %.4f", value(k, j));
      out += line;
    }
    out += "\n";
  }
  return out;
}

class FieldInteropTest : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // char_words is listed first because the main program uses its module, which must be compiled
    // before it.
    const std::string char_words = TEST_SOURCE_DIR "/support/fortran/char_words.f90";
    fieldpairs_ = fld::test::fortran_program(
        "fieldpairs", {char_words, fld::test::fortran_source("fieldpairs.f90", kProgram)});
  }

  bool big() const { return GetParam(); }
  std::string setting() const { return big() ? "big_endian" : "native"; }
  int fortran(const char* mode, const std::string& file, std::string& out) const {
    // The setting holds for this one command, and the parent's environment stays as it is.
    // Standard error goes to out.txt as well, so a failing run explains itself through out in the
    // caller's assertion.
    const int status = fld::test::run_in(dir_.path(), "env GFORTRAN_CONVERT_UNIT=" + setting() +
                                                          " '" + fieldpairs_ + "' " + mode + " '" +
                                                          file + "' > out.txt 2>&1");
    out = fld::test::read_file(dir_.file("out.txt"));
    return status;
  }

  std::string fieldpairs_;
  fld::test::TempDir dir_;
};

// The byte order comes from the environment when the units are first used, so each side runs in
// a child process of its own with the setting of the test.

TEST_P(FieldInteropTest, RecordReaderReadsWhatFortranWrites) {
  std::string out;
  ASSERT_EQ(fortran("write", dir_.file("f.fld"), out), 0) << out;
  const std::string path = dir_.file("f.fld");
  const std::string mode = setting();
  ChildFile listing("interop-read");
  const auto child = [&] {
    setenv("GFORTRAN_CONVERT_UNIT", mode.c_str(), 1);
    fld::units().open(6, listing.in_child(), fld::Form::formatted);
    fld::units().open(1, path, fld::Form::unformatted);
    std::vector<std::int64_t> IBUF(8 + fld::kMaxWords);
    // RECUP2 gets a bare pointer, so v must have room for all the values of a record: 3 * 2 = 6,
    // from label words 5 and 6.
    std::vector<double> v(6);
    bool OK = true;
    for (;;) {
      // OK turns false at the end of the file and ends the loop, so a lost or extra pair shows as
      // a missing or extra line in the listing.
      fld::RECGET(1, -1, -1, 0, -1, IBUF, fld::kMaxWords, OK);
      if (!OK) break;
      fld::RECUP2(v.data(), IBUF);
      char line[200];
      // A label word is eight bytes of an integer, not a C string; the precision in %.4s stops the
      // print after four of them.
      std::snprintf(line, sizeof line, " %.4s  %4lld  %.4s  %4lld %lld %lld %lld %lld",
                    reinterpret_cast<const char*>(&IBUF[0]), static_cast<long long>(IBUF[1]),
                    reinterpret_cast<const char*>(&IBUF[2]), static_cast<long long>(IBUF[3]),
                    static_cast<long long>(IBUF[4]), static_cast<long long>(IBUF[5]),
                    static_cast<long long>(IBUF[6]), static_cast<long long>(IBUF[7]));
      fld::Fmt f;
      f.lit(line);
      for (double x : v) {
        std::snprintf(line, sizeof line, " %.4f", x);
        f.lit(line);
      }
      fld::units().write(6, f);
    }
    // The child must exit here with status 0: a death-test statement that runs to its end counts
    // as a failure.
    fld::normal_stop();
  };
  // MatchesRegex covers the whole text, so this empty pattern requires an empty standard error.
  EXPECT_EXIT(child(), testing::ExitedWithCode(0), testing::MatchesRegex(""));
  EXPECT_EQ(listing.text(), listing_of_pairs(false));
}

TEST_P(FieldInteropTest, RecordWriterWritesWhatFortranWrites) {
  std::string out;
  ASSERT_EQ(fortran("write", dir_.file("theirs.fld"), out), 0) << out;
  ChildFile ours("interop-ours.fld");
  const std::string mode = setting();
  const auto child = [&] {
    setenv("GFORTRAN_CONVERT_UNIT", mode.c_str(), 1);
    fld::units().open(2, ours.in_child(), fld::Form::unformatted);
    std::vector<std::int64_t> IBUF(8 + fld::kMaxWords);
    for (int k = 1; k <= 3; ++k) {
      std::vector<double> v;
      for (int j = 1; j <= 6; ++j) v.push_back(value(k, j));
      // These are the words of the Fortran label in the same order, so a change on one side needs
      // the same change on the other. SETLAB comes first because RECPK2 packs by the label; RECPUT
      // then writes the label and the data held in IBUF.
      fld::SETLAB(IBUF, fld::NC4TO8("GRID"), 6 * k, fld::NC4TO8("TEMP"), 1000 - 100 * k, 3, 2, 0,
                  1);
      fld::RECPK2(IBUF, fld::kMaxWords, v.data());
      fld::RECPUT(2, IBUF);
    }
    fld::normal_stop();
  };
  EXPECT_EXIT(child(), testing::ExitedWithCode(0), testing::MatchesRegex(""));
  // Comparing with == keeps the binary contents out of the failure message, where EXPECT_EQ would
  // print them.
  EXPECT_TRUE(ours.text() == fld::test::read_file(dir_.file("theirs.fld")))
      << "the record writer's file differs from gfortran's";
  // This runs even if the bytes differed, so a mere difference can be told from a file that
  // gfortran cannot read.
  ASSERT_EQ(fortran("read", ours.in_parent(), out), 0) << out;
  EXPECT_EQ(out, listing_of_pairs(true));
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, FieldInteropTest, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "BigEndian" : "HostOrder"; });

}  // namespace
