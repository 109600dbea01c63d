#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "fieldio/fieldio.h"
#include "runtime/runtime.h"
#include "runtime/stderr_write.h"

namespace fld {
namespace {

BufferHint buffer_hint = nullptr;

// A damaged file is never taken for the end of the input: say what is wrong and where, then end
// the run. A file of another kind, or in the other byte order, is named as such on standard
// error, with what to do.
[[noreturn]] void bad_record(std::int64_t NF, std::string_view what, std::string_view where) {
  units().write(6, Fmt().lit("0 RECGET - ").lit(what).lit(": ").lit(where));
  if (const std::string_view kind = units().file_kind(static_cast<int>(NF)); !kind.empty()) {
    char line[1024];
    const std::size_t n = std::min(kind.size(), sizeof line - 1);
    std::memcpy(line, kind.data(), n);
    line[n] = '\n';
    detail::write_stderr({line, n + 1});
  }
  XIT("RECGET", -2);
}

[[noreturn]] void bad_read(std::int64_t NF, std::string_view what) {
  if (units().last() == Io::end)
    bad_record(NF, what, units().describe(static_cast<int>(NF), "the file ends after a label record"));
  bad_record(NF, what, units().fault());
}

// Where a label record found wrong lies, on standard error beside the line its routine prints:
// the unit is stepped back over the label record, which the run never reads again.
void say_where_label(std::int64_t NF, std::string_view what) {
  units().backspace(static_cast<int>(NF));
  const std::string_view where = units().describe(static_cast<int>(NF), what);
  char line[1024];
  const std::size_t n = std::min(where.size(), sizeof line - 1);
  std::memcpy(line, where.data(), n);
  line[n] = '\n';
  detail::write_stderr({line, n + 1});
}

}  // namespace

void set_buffer_hint(BufferHint hint) { buffer_hint = hint; }

void RECGET(std::int64_t NFL, std::int64_t KIND, std::int64_t NSTEP, std::int64_t NAME,
            std::int64_t LEVEL, std::span<std::int64_t> IBUF, std::int64_t MAXPK, bool& OK) {
  const std::int64_t NEXT = NC4TO8("NEXT");
  const std::int64_t ANY = NC4TO8("  -1");
  const std::int64_t LHEAD = 8 * MACHTYP.MACHINE;
  const std::int64_t NF = std::llabs(NFL);
  if (NFL < 0) units().rewind(static_cast<int>(NF));

  for (;;) {
    const Io label = detail::read_label(NF, IBUF);
    if (label == Io::end) {  // the end of the input: the file ends where a pair would begin
      OK = false;
      return;
    }
    if (label == Io::error) bad_record(NF, "CANNOT READ A LABEL RECORD", units().fault());
    OK = false;

    bool match = KIND == -1 || KIND == IBUF[0];
    if (match && NAME != 0 && NAME != NEXT) {
      match = (NAME == -1 || NAME == ANY || NAME == IBUF[2]) &&
              (NSTEP == -1 || NSTEP == IBUF[1]) && (LEVEL == -1 || LEVEL == IBUF[3]);
    }
    if (!match) {
      std::int64_t NSKIP = 1;
      RDSKIP(NF, NSKIP, OK);
      if (!OK) bad_read(NF, "CANNOT SKIP A DATA RECORD");
      continue;
    }

    if (IBUF[7] < -32 || IBUF[7] > 32) {  // LBLCHK refuses it
      char what[96];
      std::snprintf(what, sizeof what,
                    "label word 8 holds packing density %" PRId64 "; densities run from 0 to 32",
                    IBUF[7]);
      say_where_label(NF, what);
    }
    std::int64_t LEN = 0, NWDS = 0, NPACK = 0;
    LBLCHK(LEN, NWDS, NPACK, IBUF);
    const auto room = static_cast<std::int64_t>(IBUF.size()) - 8;
    if (LEN - LHEAD > MAXPK || LEN - LHEAD > room) {
      Fmt line;
      line.lit("0").a_word(IBUF[0], 4).i(IBUF[1], 10).x(2).a_word(IBUF[2], 4);
      for (int I = 3; I < 8; ++I) line.i(IBUF[I], 6);
      line.x(5).lit(" BUFFER IS TOO SMALL").i(MAXPK, 6);
      units().write(6, line);
      char what[128];
      std::snprintf(what, sizeof what,
                    "the label calls for %" PRId64 " data words; the buffer holds %" PRId64,
                    LEN - LHEAD, MAXPK);
      say_where_label(NF, what);
      if (buffer_hint) buffer_hint(LEN - LHEAD);
      XIT("RECGET", -1);
    }
    LEN -= LHEAD;
    // A data record longer than its label calls for is read for the label's words, the rest
    // skipped.
    if (detail::read_data(NF, IBUF, LEN, NPACK) != Io::ok) bad_read(NF, "CANNOT READ THE DATA RECORD");
    // Range words that no writer makes would raise a trap in unpacking, far from the file.
    if (NPACK >= 2 && LEN >= 2 * MACHTYP.MACHINE) {
      char what[160];
      const std::string_view fault = detail::range_fault(IBUF, NPACK, what);
      if (!fault.empty()) {
        units().backspace(static_cast<int>(NF));
        bad_record(NF, "CANNOT READ THE DATA RECORD", units().describe(static_cast<int>(NF), fault));
      }
    }
    OK = true;
    return;
  }
}

}  // namespace fld
