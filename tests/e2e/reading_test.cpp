// What pillar and fieldfile make of inputs that are not quite, or not at all, field files in the
// unit's byte order: data records longer than their labels call for are read; files of another
// kind, or in the other byte order, fail with a line on standard error that says what they are.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/expect.h"
#include "support/fixtures.h"
#include "support/run.h"
#include "support/support.h"

namespace {

using fld::test::banner;
using fld::test::columns;
using fld::test::framed;
using fld::test::Gen;
using fld::test::on_disk;
using fld::test::Pair;
using fld::test::progress;
using fld::test::quantized;
using fld::test::read_file;
using fld::test::run_fieldfile;
using fld::test::run_pillar;
using fld::test::TempDir;
using fld::test::text_pair;
using fld::test::write_file;
using Result = fld::test::Run;

using fld::test::abort_notice;

// The data record of a pair on disk, with `pad` more bytes inside its framing.
std::string padded(const Pair& p, const std::string& pad) {
  const std::string whole = on_disk(p);
  const std::string data = whole.substr(72);
  return whole.substr(0, 72) + framed(data.substr(4, data.size() - 8) + pad);
}

// Two sets with a text pair between them, then a quantized set, the data records longer than
// their labels call for by whole words or by a few bytes (the last two by nothing): pillar
// converts the file exactly as it converts the same file without the padding; ls and dump show
// what they show of that file; check names the first padded record.
TEST(LongerDataRecords, AreReadForTheWordsTheirLabelCallsFor) {
  Gen g;
  const std::vector<Pair> temp = g.levels("GRID", "TEMP", 3, 3, 2);
  const std::vector<Pair> wind = g.levels("ZONL", "U", 2, 4, 1);
  const std::vector<Pair> quant = {quantized("Q", 1, 3, 1, 4), quantized("Q", 2, 3, 1, 4)};
  const Pair note = text_pair("CHAR");
  std::vector<Pair> all = temp;
  all.push_back(note);
  all.insert(all.end(), wind.begin(), wind.end());
  all.insert(all.end(), quant.begin(), quant.end());
  const std::string pads[] = {std::string(16, '\x7f'),
                              "abc",
                              std::string(8, '\0'),
                              "\xff",
                              std::string(40, 'p'),
                              "12345678",
                              "",
                              ""};
  ASSERT_EQ(all.size(), std::size(pads));
  std::string plain, padded_file;
  for (std::size_t k = 0; k < all.size(); ++k) {
    plain += on_disk(all[k]);
    padded_file += padded(all[k], pads[k]);
  }
  TempDir dir;
  write_file(dir.file("plain"), plain);
  write_file(dir.file("padded"), padded_file);

  // The quantized values, as the reader decodes the unpadded file, become the expected columns.
  const Result want = run_pillar(dir.path(), {"plain", "want"});
  ASSERT_EQ(want.status, 0) << want.out;
  const std::string want_columns = read_file(dir.file("want"));
  ASSERT_TRUE(want_columns.starts_with(columns(temp) + columns(wind)));

  const Result r = run_pillar(dir.path(), {"padded", "out"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "0** pillar(padded,out)\n" + progress(3, 2, 3) + banner("PILLAR", 0));
  EXPECT_EQ(read_file(dir.file("out")), want_columns);

  // ls and dump print what they print of the unpadded file, but for the byte offsets of ls
  // (columns 8 to 20), which move with the padding.
  const auto without_offsets = [](std::string listing) {
    for (std::size_t line = 0, end = 0; line < listing.size(); line = end + 1) {
      end = listing.find('\n', line);
      if (end - line > 20) listing.replace(line + 7, 13, 13, '.');
    }
    return listing;
  };
  const Result ls = run_fieldfile(dir.path(), {"ls", "padded"});
  EXPECT_EQ(ls.status, 0);
  EXPECT_EQ(ls.err, "");
  EXPECT_TRUE(ls.out.ends_with("8 pairs, 3 sets\n")) << ls.out;
  EXPECT_EQ(without_offsets(ls.out),
            without_offsets(run_fieldfile(dir.path(), {"ls", "plain"}).out));
  for (const char* how : {"", "--csv"}) {
    SCOPED_TRACE(how);
    std::vector<std::string> args = {"dump", "padded"}, plain_args = {"dump", "plain"};
    if (*how) {
      args.push_back(how);
      plain_args.push_back(how);
    }
    const Result dumped = run_fieldfile(dir.path(), args);
    EXPECT_EQ(dumped.status, 0);
    EXPECT_EQ(dumped.err, "");
    EXPECT_EQ(dumped.out, run_fieldfile(dir.path(), plain_args).out);
  }

  const Result checked = run_fieldfile(dir.path(), {"check", "padded"});
  EXPECT_EQ(checked.status, 1);
  EXPECT_EQ(checked.out, "");
  EXPECT_EQ(checked.err,
            "fieldfile: padded: pair 1: data record at byte offset 72: the record "
            "holds 64 bytes but the label calls for 48\n");
}

// A data record shorter than its label calls for stays an error.
TEST(LongerDataRecords, ShorterOnesStayErrors) {
  Gen g;
  const std::vector<Pair> set = g.levels("GRID", "TEMP", 2, 3, 1);
  Pair cut = set[1];
  cut.values.pop_back();
  const std::string input = on_disk(set[0]) + on_disk(cut);
  TempDir dir;
  write_file(dir.file("in"), input);
  const Result r = run_pillar(dir.path(), {"in", "out"});
  EXPECT_EQ(r.status, 134);
  EXPECT_EQ(r.err, abort_notice(r));
  EXPECT_EQ(r.out,
            "0** pillar(in,out)\n0 RECGET - CANNOT READ THE DATA RECORD: in: record 4 at byte "
            "offset 176: the record holds 16 bytes but 24 were asked for\n" +
                banner("RECGET", -2));
}

// The first bytes of other kinds of file, with some bytes behind them.
struct OtherKind {
  const char* what;
  std::string head;
  std::string line;  // completes "NAME is ..."
};

std::vector<OtherKind> other_kinds() {
  return {
      {"classic netCDF", std::string("CDF\x01", 4),
       "a netCDF file, not a field file (fieldfile import makes one of it)"},
      {"64-bit offset netCDF", std::string("CDF\x02", 4),
       "a netCDF file, not a field file (fieldfile import makes one of it)"},
      {"CDF5 netCDF", std::string("CDF\x05", 4),
       "a netCDF file, not a field file (fieldfile import makes one of it)"},
      {"netCDF-4", std::string("\x89HDF\r\n\x1a\n", 8),
       "a netCDF-4/HDF5 file, not a field file (fieldfile import makes one of it)"},
      {"gzip", std::string("\x1f\x8b\x08\x00", 4),
       "a gzip-compressed file, not a field file; decompress it first (gunzip)"},
      {"GRIB", "GRIB", "a GRIB file, not a field file"},
  };
}

// The first 4 bytes as a host-order record count, and what the reader says of it.
std::string claim(const std::string& file) {
  std::int32_t n = 0;
  std::memcpy(&n, file.data(), 4);
  const auto size = static_cast<std::int64_t>(file.size());
  return n < 0 ? ""
               : "the record marker claims " + std::to_string(n) +
                     " bytes but the file holds only " + std::to_string(size - 4) + " more";
}

TEST(OtherKindsOfFile, PillarSaysWhatTheFileIs) {
  for (const OtherKind& k : other_kinds()) {
    SCOPED_TRACE(k.what);
    std::string file = k.head;
    for (int b = 0; b < 300; ++b) file += static_cast<char>(b * 37 + 11);
    TempDir dir;
    write_file(dir.file("in.nc"), file);
    const Result r = run_pillar(dir.path(), {"in.nc", "out"});
    EXPECT_EQ(r.status, 134);
    EXPECT_EQ(r.err, "in.nc is " + k.line + "\n" + abort_notice(r));
    const std::string why = claim(file);
    if (why.empty()) {  // a negative count: a record in pieces, whose framing fails somewhere
      EXPECT_TRUE(
          r.out.starts_with("0** pillar(in.nc,out)\n0 RECGET - CANNOT READ A LABEL RECORD: "
                            "in.nc: record 1 at byte offset 0: "))
          << r.out;
      EXPECT_TRUE(r.out.ends_with(banner("RECGET", -2))) << r.out;
    } else {
      EXPECT_EQ(r.out,
                "0** pillar(in.nc,out)\n0 RECGET - CANNOT READ A LABEL RECORD: in.nc: record 1 "
                "at byte offset 0: " +
                    why + "\n" + banner("RECGET", -2));
    }
    EXPECT_EQ(read_file(dir.file("out")), "");
  }
}

TEST(OtherKindsOfFile, FieldfileSaysWhatTheFileIs) {
  for (const OtherKind& k : other_kinds()) {
    TempDir dir;
    std::string file = k.head;
    for (int b = 0; b < 100; ++b) file += static_cast<char>(b * 13 + 5);
    write_file(dir.file("data.grb"), file);
    for (const char* command : {"ls", "dump", "check"}) {
      SCOPED_TRACE(std::string(k.what) + ", " + command);
      const Result r = run_fieldfile(dir.path(), {command, "data.grb"});
      EXPECT_EQ(r.status, 1);
      EXPECT_TRUE(r.err.starts_with("fieldfile: data.grb: pair 1: label record at byte offset 0: "))
          << r.err;
      EXPECT_TRUE(r.err.ends_with("\nfieldfile: data.grb is " + k.line + "\n")) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2);
    }
  }
}

// A field file damaged after its first record is no file of another kind, in either byte order:
// only the damage is reported. So is a file too short to tell.
TEST(OtherKindsOfFile, DamagedFieldFilesGetNoSuchLine) {
  Gen g;
  const std::vector<Pair> set = g.levels("GRID", "TEMP", 2, 3, 1);
  for (const bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "host order");
    const std::string setting = big ? "GFORTRAN_CONVERT_UNIT=big_endian" : "GFORTRAN_CONVERT_UNIT=";
    const std::string whole = on_disk(set, big);
    TempDir dir;
    write_file(dir.file("cut"), whole.substr(0, whole.size() - 5));
    write_file(dir.file("short"), whole.substr(0, 3));
    for (const char* file : {"cut", "short"}) {
      SCOPED_TRACE(file);
      const Result r = run_pillar(dir.path(), {file, "out"}, {setting});
      EXPECT_EQ(r.status, 134);
      EXPECT_EQ(r.err, abort_notice(r));
      const Result c = run_fieldfile(dir.path(), {"check", file}, {setting});
      EXPECT_EQ(c.status, 1);
      EXPECT_EQ(std::count(c.err.begin(), c.err.end(), '\n'), 1) << c.err;
    }
  }
}

}  // namespace
