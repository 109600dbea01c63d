#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "fieldio/fieldio.h"
#include "fieldio/pairreader.h"
#include "fieldio/words.h"
#include "runtime/runtime.h"
#include "runtime/stderr_write.h"

namespace fld {
namespace {

BufferHint buffer_hint = nullptr;

void say_line(std::string_view text) {
  char line[1024];
  const std::size_t n = std::min(text.size(), sizeof line - 1);
  std::memcpy(line, text.data(), n);
  line[n] = '\n';
  detail::write_stderr({line, n + 1});
}

// A damaged file is never taken for the end of the input: say what is wrong and where, then end
// the run. A file of another kind, or in the other byte order, is named as such on standard
// error, with what to do.
[[noreturn]] void bad_record(std::int64_t NF, std::string_view what, const Fault& fault) {
  units().write(6, Fmt().lit("0 RECGET - ").lit(what).lit(": ").lit(fault.line()));
  if (const std::string_view kind = units().file_kind(static_cast<int>(NF)); !kind.empty())
    say_line(kind);
  XIT("RECGET", -2);
}

// A label refused for its size (or, below, its density): where it lies goes to standard error,
// beside the line its routine prints.
[[noreturn]] void too_large(std::span<const std::int64_t> IBUF, std::int64_t MAXPK,
                            const Fault& fault) {
  Fmt line;
  line.lit("0").a_word(IBUF[0], 4).i(IBUF[1], 10).x(2).a_word(IBUF[2], 4);
  for (int I = 3; I < 8; ++I) line.i(IBUF[I], 6);
  line.x(5).lit(" BUFFER IS TOO SMALL").i(MAXPK, 6);
  units().write(6, line);
  say_line(fault.line());
  if (buffer_hint) buffer_hint(fault.asked);
  XIT("RECGET", -1);
}

}  // namespace

void set_buffer_hint(BufferHint hint) { buffer_hint = hint; }

void detail::read_failed(std::int64_t NF, const PairReader& reader,
                         std::span<const std::int64_t> IBUF, std::int64_t MAXPK,
                         std::string_view what) {
  const Fault& fault = reader.fault();
  if (fault.kind == FaultKind::too_large) too_large(IBUF, MAXPK, fault);
  if (fault.kind == FaultKind::density) {
    say_line(fault.line());
    std::int64_t LEN = 0, NWDS = 0, NPACK = 0;
    LBLCHK(LEN, NWDS, NPACK, IBUF);  // prints the label and ends the run
  }
  bad_record(NF, fault.kind == FaultKind::unsized ? "CANNOT SIZE A FIELD" : what, fault);
}

void RECGET(std::int64_t NFL, std::int64_t KIND, std::int64_t NSTEP, std::int64_t NAME,
            std::int64_t LEVEL, std::span<std::int64_t> IBUF, std::int64_t MAXPK, bool& OK) {
  detail::Sizes sizes;
  detail::RECGET(NFL, KIND, NSTEP, NAME, LEVEL, IBUF, MAXPK, OK, sizes);
}

void detail::RECGET(std::int64_t NFL, std::int64_t KIND, std::int64_t NSTEP, std::int64_t NAME,
                    std::int64_t LEVEL, std::span<std::int64_t> IBUF, std::int64_t MAXPK, bool& OK,
                    Sizes& sizes) {
  const std::int64_t NEXT = NC4TO8("NEXT");
  const std::int64_t ANY = NC4TO8("  -1");
  const std::int64_t NF = std::llabs(NFL);
  if (NFL < 0) units().rewind(static_cast<int>(NF));
  PairReader reader(units(), NF);
  const ReadOptions options{.capacity = MAXPK};

  for (;;) {
    const Io label = reader.label(IBUF, options);
    if (label == Io::end) {  // the end of the input: the file ends where a pair would begin
      OK = false;
      return;
    }
    if (label == Io::error) read_failed(NF, reader, IBUF, MAXPK, "CANNOT READ A LABEL RECORD");
    OK = false;

    bool match = KIND == -1 || KIND == IBUF[0];
    if (match && NAME != 0 && NAME != NEXT) {
      match = (NAME == -1 || NAME == ANY || NAME == IBUF[2]) && (NSTEP == -1 || NSTEP == IBUF[1]) &&
              (LEVEL == -1 || LEVEL == IBUF[3]);
    }
    if (!match) {
      if (reader.skip() != Io::ok)
        read_failed(NF, reader, IBUF, MAXPK, "CANNOT SKIP A DATA RECORD");
      continue;
    }

    Pair pair;
    if (reader.data(IBUF, pair, options) != Io::ok)
      read_failed(NF, reader, IBUF, MAXPK, "CANNOT READ THE DATA RECORD");
    sizes = pair.sizes;
    OK = true;
    return;
  }
}

}  // namespace fld
