// Interoperability with gfortran: a Fortran program compiled here writes and reads unformatted
// sequential files, and Units must read what it writes, write what it reads, and split long
// records into exactly the pieces it writes.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "support/fortran.h"
#include "support/support.h"
#include "units/units.h"

namespace fld {
namespace {

// Writes (`interop write FILE`) or reads and checks (`interop read FILE`) the same records as
// records() below. Reading prints one line a record, the label words, and whether the file then
// ends; a wrong word stops it with status 1.
constexpr const char* kProgram = R"(program interop
  use iso_fortran_env, only: iostat_end
  implicit none
  integer, parameter :: nrec = 8
  integer, parameter :: lens(nrec) = [3, 0, 8, 1, 2, 4, 5, 5000]
  integer(8) :: w(5000), want(5000)
  character(len=256) :: mode, file
  character(len=8) :: c1, c3
  integer :: k, j, ios
  call get_command_argument(1, mode)
  call get_command_argument(2, file)
  if (mode == 'write') then
    open(10, file=trim(file), form='unformatted', access='sequential', status='replace')
    do k = 1, nrec
      call fill(k, want)
      write(10) want(1:lens(k))
    end do
    close(10)
  else
    open(10, file=trim(file), form='unformatted', access='sequential', status='old')
    do k = 1, nrec
      w = 0
      read(10, iostat=ios) w(1:lens(k))
      if (ios /= 0) then
        print '(a,i0,a,i0)', 'record ', k, ': iostat ', ios
        stop 1
      end if
      call fill(k, want)
      do j = 1, lens(k)
        if (w(j) /= want(j)) then
          print '(a,i0,a,i0,a,i0,a,i0)', 'record ', k, ' word ', j, ': ', w(j), ' not ', want(j)
          stop 1
        end if
      end do
      if (k == 3) then
        c1 = transfer(w(1), c1)
        c3 = transfer(w(3), c3)
        print '(a,a4,1x,i0,1x,a4,5(1x,i0))', 'label ', c1, w(2), c3, w(4:8)
      end if
      print '(a,i0,a,i0,a)', 'record ', k, ': ', lens(k), ' words ok'
    end do
    read(10, iostat=ios) j
    if (ios == iostat_end) then
      print '(a)', 'end of file'
    else
      print '(a,i0)', 'after the last record: iostat ', ios
    end if
    close(10)
  end if
contains
  subroutine fill(k, v)
    integer, intent(in) :: k
    integer(8), intent(out) :: v(:)
    integer :: j
    if (k == 3) then
      v(1:8) = [transfer('GRID    ', 0_8), 12_8, transfer('TEMP    ', 0_8), 500_8, 128_8, 64_8, &
                0_8, 1_8]
      return
    end if
    do j = 1, size(v)
      v(j) = int(j, 8) * 72057594037927_8 + int(k, 8) * 1099511627791_8
      if (mod(j, 2) == 0) v(j) = -v(j)
    end do
  end subroutine fill
end program interop
)";

constexpr std::array<std::size_t, 8> kLengths = {3, 0, 8, 1, 2, 4, 5, 5000};
constexpr int kLast = static_cast<int>(kLengths.size());

std::int64_t char_word(const char (&text)[9]) {
  std::int64_t w = 0;
  std::memcpy(&w, text, 8);
  return w;
}

// Record k (1 ...) of the program above: a label record as the third, formula words elsewhere,
// with every byte of a word in use and signs alternating.
std::vector<std::int64_t> record(int k) {
  if (k == 3) return {char_word("GRID    "), 12, char_word("TEMP    "), 500, 128, 64, 0, 1};
  std::vector<std::int64_t> v(kLengths[static_cast<std::size_t>(k - 1)]);
  for (std::size_t j = 1; j <= v.size(); ++j) {
    const std::int64_t w =
        static_cast<std::int64_t>(j) * 72057594037927 + std::int64_t{k} * 1099511627791;
    v[j - 1] = j % 2 == 0 ? -w : w;
  }
  return v;
}

// What the program prints after reading the records correctly.
std::string read_report() {
  std::string out;
  for (std::size_t k = 1; k <= kLengths.size(); ++k) {
    if (k == 3) out += "label GRID 12 TEMP 500 128 64 0 1\n";
    out += "record " + std::to_string(k) + ": " + std::to_string(kLengths[k - 1]) + " words ok\n";
  }
  return out + "end of file\n";
}

// The size of a file of the records framed whole, without subrecords.
std::int64_t whole_file_bytes() {
  std::int64_t n = 0;
  for (std::size_t len : kLengths) n += 8 + 8 * static_cast<std::int64_t>(len);
  return n;
}

Convert convert_for(bool big_endian) {
  Convert c;
  std::string why;
  EXPECT_TRUE(c.parse(big_endian ? "big_endian" : "", why)) << why;
  return c;
}

// Writes the records, split into pieces of `max_subrecord` bytes when that is above 0.
void write_records(const std::string& path, bool big_endian, std::int64_t max_subrecord) {
  Units u(convert_for(big_endian));
  if (max_subrecord > 0) u.set_max_subrecord(max_subrecord);
  u.open(10, path, Form::unformatted);
  for (int k = 1; k <= kLast; ++k) {
    const std::vector<std::int64_t> v = record(k);
    ASSERT_EQ(u.write_words(10, v), Io::ok) << "record " << k;
  }
  u.close(10);
}

// Reads every record back into a span of exactly its length, then expects the end of the file.
void expect_records(const std::string& path, bool big_endian) {
  Units u(convert_for(big_endian));
  u.open(10, path, Form::unformatted);
  for (int k = 1; k <= kLast; ++k) {
    SCOPED_TRACE(testing::Message() << "record " << k);
    std::vector<std::int64_t> got(kLengths[static_cast<std::size_t>(k - 1)], -1);
    ASSERT_EQ(u.read_words(10, got), Io::ok) << u.fault().line();
    EXPECT_EQ(got, record(k));
  }
  std::array<std::int64_t, 1> extra{};
  EXPECT_EQ(u.read_words(10, extra), Io::end) << u.fault().line();
  u.close(10);
}

class InteropTest : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    const std::string source = fld::test::fortran_source("interop.f90", kProgram);
    interop_ = fld::test::fortran_program("interop", {source});
    if (interop_.empty()) return;
    interop16_ = fld::test::fortran_program("interop16", {source}, "-fmax-subrecord-length=16");
  }

  bool big() const { return GetParam(); }

  // Runs the built `program` on `file` in the test's directory, in the byte order of the parameter;
  // returns its exit status and leaves its standard output in `out`.
  int run(const std::string& program, const char* mode, const std::string& file,
          std::string& out) const {
    const std::string env = big() ? "GFORTRAN_CONVERT_UNIT=big_endian" : "-u GFORTRAN_CONVERT_UNIT";
    const int status = fld::test::run_in(
        dir_.path(), "env " + env + " '" + program + "' " + mode + " " + file + " > out.txt 2>&1");
    out = fld::test::read_file(dir_.file("out.txt"));
    return status;
  }

  std::string interop_, interop16_;  // the program, and the program writing 16-byte pieces
  fld::test::TempDir dir_;
};

TEST_P(InteropTest, UnitsReadWhatFortranWrites) {
  std::string out;
  ASSERT_EQ(run(interop_, "write", "f.dat", out), 0) << out;
  const std::string bytes = fld::test::read_file(dir_.file("f.dat"));
  ASSERT_EQ(static_cast<std::int64_t>(bytes.size()), whole_file_bytes());
  // The first record's leading marker shows which byte order the program wrote in.
  EXPECT_EQ(bytes.substr(0, 4), fld::test::bytes32(24, big()));
  expect_records(dir_.file("f.dat"), big());
}

TEST_P(InteropTest, FortranReadsWhatUnitsWrite) {
  write_records(dir_.file("u.dat"), big(), 0);
  std::string out;
  EXPECT_EQ(run(interop_, "read", "u.dat", out), 0);
  EXPECT_EQ(out, read_report());
}

TEST_P(InteropTest, SplitRecordsMatchFortranByteForByte) {
  std::string out;
  ASSERT_EQ(run(interop16_, "write", "f16.dat", out), 0) << out;
  write_records(dir_.file("u16.dat"), big(), 16);
  const std::string theirs = fld::test::read_file(dir_.file("f16.dat"));
  // 16-byte pieces: far more markers than the records framed whole.
  ASSERT_GT(static_cast<std::int64_t>(theirs.size()), whole_file_bytes() + 8 * 2000);
  EXPECT_TRUE(fld::test::read_file(dir_.file("u16.dat")) == theirs)
      << "Units split the records otherwise than gfortran";

  expect_records(dir_.file("f16.dat"), big());
  EXPECT_EQ(run(interop_, "read", "u16.dat", out), 0);
  EXPECT_EQ(out, read_report());
}

// Backspace steps over whole records, pieces included, with buffers that hold less than a record
// as well as the whole file.
TEST_P(InteropTest, BackspaceStepsOverSplitRecords) {
  std::string out;
  ASSERT_EQ(run(interop16_, "write", "f16.dat", out), 0) << out;
  for (std::size_t buffer : {std::size_t{16}, std::size_t{100}, Units::kBufferBytes}) {
    SCOPED_TRACE(testing::Message() << "buffer of " << buffer << " bytes");
    Units u(convert_for(big()), buffer);
    u.open(10, dir_.file("f16.dat"), Form::unformatted);
    std::vector<std::int64_t> got;
    auto read = [&](int k) {
      got.assign(kLengths[static_cast<std::size_t>(k - 1)], -1);
      ASSERT_EQ(u.read_words(10, got), Io::ok) << "record " << k << ": " << u.fault().line();
      EXPECT_EQ(got, record(k)) << "record " << k;
    };
    read(1);
    read(2);
    u.backspace(10);
    u.backspace(10);
    read(1);  // a record of two pieces
    read(2);
    read(3);  // four pieces
    read(4);
    u.backspace(10);
    u.backspace(10);
    read(3);
    for (int k = 4; k <= kLast; ++k) read(k);
    u.backspace(10);  // over 2500 pieces
    read(kLast);
    u.backspace(10);
    u.backspace(10);
    read(kLast - 1);
    u.close(10);
  }
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, InteropTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& p) {
                           return std::string(p.param ? "BigEndian" : "Native");
                         });

}  // namespace
}  // namespace fld
