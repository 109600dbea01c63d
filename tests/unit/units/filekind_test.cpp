// What a unit's file seems to be after a read of it failed: another kind of file, told by its
// first bytes, or a field file whose first record is framed soundly only in the other byte order.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "support/support.h"
#include "units/units.h"

namespace fld {
namespace {

using test::bytes32;
using test::framed;

constexpr int kUnit = 1;

Convert big_endian_units() {
  Convert c;
  std::string why;
  EXPECT_TRUE(c.parse("big_endian", why)) << why;
  return c;
}

TEST(FileKind, FromTheFirstBytes) {
  const std::string big_hint = "f: the file looks big-endian; set GFORTRAN_CONVERT_UNIT=big_endian";
  const std::string little_hint =
      "f: the file looks little-endian; unset GFORTRAN_CONVERT_UNIT or set it to native";
  const std::string label(64, 'L');
  static const struct {
    const char* what;
    std::string bytes;
    bool big_endian_unit;
    std::string want;
  } cases[] = {
      {"a sound host-order file", framed(label) + "junk", false, ""},
      {"a big-endian file in host order", framed(label, true) + framed("xy", true), false,
       big_hint},
      {"a host-order file in big-endian mode", framed(label) + "cut", true, little_hint},
      {"a sound big-endian file in big-endian mode", framed(label, true) + "junk", true, ""},
      // The trailing marker must answer the leading one, within the file.
      {"other order, trailing marker wrong", bytes32(64, true) + label + bytes32(65, true), false,
       ""},
      {"other order, record beyond the file", bytes32(64, true) + label, false, ""},
      // An empty first record reads alike in both orders: nothing to tell.
      {"an empty first record", framed("") + bytes32(7), false, ""},
      {"one byte", "\x40", false, ""},
      {"netCDF classic", "CDF\x01" + std::string(40, '\0'), false,
       "f is a netCDF file, not a field file (fieldfile import makes one of it)"},
      {"netCDF 64-bit offset", "CDF\x02" + std::string(40, '\0'), true,
       "f is a netCDF file, not a field file (fieldfile import makes one of it)"},
      {"netCDF CDF5", "CDF\x05" + std::string(40, '\0'), false,
       "f is a netCDF file, not a field file (fieldfile import makes one of it)"},
      {"netCDF-4", std::string("\x89HDF\r\n\x1a\n") + "rest", false,
       "f is a netCDF-4/HDF5 file, not a field file (fieldfile import makes one of it)"},
      {"HDF5 signature cut short", std::string("\x89HDF\r\n"), false, ""},
      {"gzip", "\x1f\x8b", false,
       "f is a gzip-compressed file, not a field file; decompress it first (gunzip)"},
      {"GRIB", "GRIB" + std::string(20, 'x'), false, "f is a GRIB file, not a field file"},
      {"CDF of another version", "CDF\x03" + std::string(40, '\0'), false, ""},
  };
  test::TempDir dir;
  test::InDir in_dir(dir.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::write_file("f", c.bytes);
    Units u(c.big_endian_unit ? big_endian_units() : Convert{});
    u.open(kUnit, "f", Form::unformatted);
    EXPECT_EQ(u.file_kind(kUnit), c.want);
  }
}

// The first bytes are read where they lie: the unit's position and its next record stay as they
// were. Units that are not connected, or not regular files, are never looked into.
TEST(FileKind, LeavesTheUnitAloneAndLooksOnlyIntoRegularFiles) {
  test::TempDir dir;
  const std::string path = dir.file("f");
  test::write_file(path, "CDF\x01" + framed(std::string(16, 'a')));
  Units u;
  u.open(kUnit, path, Form::unformatted);
  EXPECT_EQ(u.file_kind(kUnit),
            path + " is a netCDF file, not a field file (fieldfile import makes one of it)");
  EXPECT_EQ(u.position(kUnit), 0);
  EXPECT_EQ(u.file_kind(2), "");

  const std::string fifo = dir.file("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  u.open(3, fifo, Form::unformatted);  // read-write: the open does not wait for a writer
  const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::write(writer, "CDF\x01", 4), 4);
  EXPECT_EQ(u.file_kind(3), "");
  ::close(writer);
}

}  // namespace
}  // namespace fld
