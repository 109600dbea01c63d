// pillar between two gfortran programs: write_sets writes sets of multi-level fields with plain
// unformatted WRITE statements (which fieldfile check finds sound), pillar turns them into column
// records, and read_columns reads the columns back with plain READ statements and checks every
// label word, every value bit for bit, the record count and the end of the file. The round trip
// runs in host order and in big-endian mode, where gfortran and pillar both take the byte order
// from GFORTRAN_CONVERT_UNIT.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/fortran.h"
#include "support/run.h"
#include "support/support.h"

namespace {

// The sets of tests/e2e/fortran/column_sets.f90: T at steps 1 and 2 on 3 levels of 4 x 3 points,
// then SHUM on 2 levels of 5 x 2 points.
constexpr int kColumns = 12 + 12 + 10;
// Every column record is a label record (64 bytes between two markers) and a data record of one
// value word per level.
constexpr std::size_t kOutputBytes = 2 * 12 * (72 + 8 + 8 * 3) + 10 * (72 + 8 + 8 * 2);

// What pillar prints: the command line, the progress lines after the first set, the banner.
std::string listing() {
  return "0** pillar(in,out)\n"
         "     4 BY     3 BY     3 LEVELS CONVERTED\n"
         "\n"
         " TO    12 COLUMNS OF     3 LEVELS EACH\n"
         "\n" +
         fld::test::banner("PILLAR", 0);
}

// The file with every record marker and every 8-byte word reversed, walking the framing of a
// host-order file; empty when the framing does not hold. Character words are reversed like any
// other word, so this is the big-endian file of the same records.
std::string reversed_words(const std::string& host) {
  std::string out;
  std::size_t at = 0;
  const auto reversed = [&](std::size_t n) {
    std::string w = host.substr(at, n);
    std::reverse(w.begin(), w.end());
    at += n;
    return w;
  };
  while (at < host.size()) {
    if (host.size() - at < 8) return {};
    std::int32_t len = 0;
    std::memcpy(&len, host.data() + at, 4);
    if (len < 0 || len % 8 != 0 || host.size() - at - 8 < static_cast<std::size_t>(len)) return {};
    out += reversed(4);
    for (std::int32_t k = 0; k < len / 8; ++k) out += reversed(8);
    if (host.compare(at, 4, host, at - 4 - static_cast<std::size_t>(len), 4) != 0) return {};
    out += reversed(4);
  }
  return out;
}

struct ByteOrder {
  const char* name;
  const char* setting;  // "NAME=" alone removes the variable
};

constexpr ByteOrder kOrders[] = {
    {"host order", "GFORTRAN_CONVERT_UNIT="},
    {"big-endian", "GFORTRAN_CONVERT_UNIT=big_endian"},
};

class ColumnInteropTest : public testing::Test {
 protected:
  void SetUp() override {
    const std::string src = std::string(TEST_SOURCE_DIR) + "/e2e/fortran/";
    const auto built = [&](const std::string& program) {
      return fld::test::fortran_program(
          program, {std::string(TEST_SOURCE_DIR) + "/support/fortran/char_words.f90",
                    src + "column_sets.f90", std::string(src).append(program).append(".f90")});
    };
    write_sets_ = built("write_sets");
    if (!write_sets_.empty()) read_columns_ = built("read_columns");
  }

  static fld::test::Run fortran(const std::string& program, const std::string& dir,
                                const std::string& file, const std::vector<std::string>& env) {
    return fld::test::run_program(program, dir, {program, file}, env);
  }

  std::string write_sets_, read_columns_;
};

TEST_F(ColumnInteropTest, FortranReadsTheColumnsOfSetsFortranWrote) {
  std::vector<std::string> outputs;
  for (const ByteOrder& order : kOrders) {
    SCOPED_TRACE(order.name);
    fld::test::TempDir dir;
    const std::vector<std::string> env = {order.setting};

    const fld::test::Run written = fortran(write_sets_, dir.path(), "in", env);
    ASSERT_EQ(written.status, 0) << written.out << written.err;
    ASSERT_EQ(written.out, "OK\n");
    const fld::test::Run checked = fld::test::run_fieldfile(dir.path(), {"check", "in"}, env);
    EXPECT_EQ(checked.out, "in: 8 pairs, 3 sets, no fault found\n") << checked.err;

    const fld::test::Run run = fld::test::run_pillar(dir.path(), {"in", "out"}, env);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, listing());
    EXPECT_EQ(run.err, "");

    const fld::test::Run columns = fortran(read_columns_, dir.path(), "out", env);
    EXPECT_EQ(columns.status, 0) << columns.err;
    EXPECT_EQ(columns.out, "OK " + std::to_string(kColumns) + "\n");
    // The column file is a field file too: its sets are T at each step and SHUM.
    EXPECT_EQ(fld::test::run_fieldfile(dir.path(), {"check", "out"}, env).out,
              "out: 34 pairs, 3 sets, no fault found\n");

    outputs.push_back(fld::test::read_file(dir.file("out")));
  }
  ASSERT_EQ(outputs.size(), 2u);
  EXPECT_EQ(outputs[0].size(), kOutputBytes);
  EXPECT_EQ(outputs[1].size(), outputs[0].size());
  EXPECT_TRUE(outputs[1] != outputs[0]) << "the big-endian output is the host-order output";
  EXPECT_TRUE(outputs[1] == reversed_words(outputs[0]))
      << "the big-endian output is not the host-order output with its byte order reversed";
}

}  // namespace
