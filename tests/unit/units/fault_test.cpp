// The one form of a fault's line.
#include <gtest/gtest.h>

#include "units/fault.h"

namespace fld {
namespace {

// Record 0 leaves the record out, and offset 0 is shown only beside a record: 1 and 0 give "record
// 1 at byte offset 0", while 0 and 0 give neither. An empty shown name drops the prefix and its
// colon.
TEST(FaultLine, NamesTheFileRecordAndOffsetItKnows) {
  static const struct {
    FaultKind kind;
    const char* shown;
    std::int64_t record, offset;
    const char* want;
  } cases[] = {
      {FaultKind::framing, "in.fld", 3, 208, "in.fld: record 3 at byte offset 208: what"},
      {FaultKind::write, "out.fld", 0, 836, "out.fld: byte offset 836: what"},
      {FaultKind::too_large, "a\\nb", 1, 0, "a\\nb: record 1 at byte offset 0: what"},
      {FaultKind::open, "in.fld", 0, 0, "in.fld: what"},
      {FaultKind::open, "", 0, 0, "what"},
      {FaultKind::closed, "", 0, 0, "what"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    Fault f;
    f.kind = c.kind;
    // Differs from every shown name, so a line built from this field would fail.
    f.file = "raw name";
    f.shown = c.shown;
    f.record = c.record;
    f.offset = c.offset;
    f.what = "what";
    EXPECT_EQ(f.line(), c.want);
  }
}

}  // namespace
}  // namespace fld
