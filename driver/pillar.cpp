#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <span>
#include <string>

#include "binding/binding.h"
#include "driver/driver.h"
#include "fieldio/fieldio.h"
#include "runtime/runtime.h"
#include "runtime/stderr_write.h"
#include "sets/sets.h"

namespace fld {
namespace {

constexpr std::int64_t NFIL = 3;
constexpr std::int64_t NPACK = 1;

// G starts on a cache line, so that a block of the column writer's values of a level whose size
// is a multiple of the block lies on one line, not two.
constexpr std::align_val_t kLine{64};
struct LineDelete {
  void operator()(double* p) const { ::operator delete(p, kLine); }
};
double* line_aligned(std::int64_t values) {
  return static_cast<double*>(
      ::operator new(static_cast<std::size_t>(values) * sizeof(double), kLine));
}

// The run's storage, sized once from its capacities: the set's values level after level, the
// levels of the set, the columns of one block, and the label and data buffer.
struct Storage {
  explicit Storage(const Capacities& c)
      : G(line_aligned(c.values)),
        LEV(std::make_unique_for_overwrite<std::int64_t[]>(static_cast<std::size_t>(c.levels))),
        COLUMN(std::make_unique_for_overwrite<double[]>(
            static_cast<std::size_t>(ColumnWriter::kBlock * c.levels))),
        words(c.words) {
    // The standard buffer is the shared one; only a raised capacity needs a buffer of its own.
    if (8 + words <= static_cast<std::int64_t>(ICOM.IBUF.size())) {
      IBUF = ICOM.IBUF;
    } else {
      own_ibuf = std::make_unique<std::int64_t[]>(static_cast<std::size_t>(8 + words));
      IBUF = {own_ibuf.get(), static_cast<std::size_t>(8 + words)};
    }
  }
  std::unique_ptr<double[], LineDelete> G;
  std::unique_ptr<std::int64_t[]> LEV;
  std::unique_ptr<double[]> COLUMN;
  std::int64_t words;  // data words IBUF holds
  std::unique_ptr<std::int64_t[]> own_ibuf;
  std::span<std::int64_t> IBUF;
};

// Storage the machine cannot give is a command line that asks too much: refused before any file
// is opened, as a bad command line.
Storage make_storage(const Capacities& c) {
  try {
    return Storage(c);
  } catch (const std::bad_alloc&) {
    detail::write_stderr("pillar: cannot reserve storage for " + std::to_string(c.levels) +
                         " levels, " + std::to_string(c.values) + " values and " +
                         std::to_string(c.words) +
                         " words; lower --max-levels, --max-values or "
                         "--max-words\n");
    std::exit(2);
  }
}

void progress_lines(std::int64_t ILG, std::int64_t JLAT, std::int64_t NLEV, std::int64_t NWDS) {
  units().write(6, Fmt()
                       .x(1)
                       .i(ILG, 5)
                       .lit(" BY ")
                       .i(JLAT, 5)
                       .lit(" BY ")
                       .i(NLEV, 5)
                       .lit(" LEVELS CONVERTED")
                       .slash());
  units().write(
      6,
      Fmt().x(1).lit("TO ").i(NWDS, 5).lit(" COLUMNS OF ").i(NLEV, 5).lit(" LEVELS EACH").slash());
}

// The input's size when it is a regular file, else -1.
std::int64_t input_size() {
  struct stat st {};
  const std::string input(units().name(1));
  return ::stat(input.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : -1;
}

// A refusal that a larger capacity would lift says so on standard error, beside the abort notice,
// naming --fit too where it can size every limit at once (a regular input); the printed output
// stays as it is.
void hint(const std::string& what, const std::string& option, std::int64_t value) {
  detail::write_stderr("pillar: " + what + ": run again with " + option + " " +
                       std::to_string(value) + (input_size() >= 0 ? " or with --fit" : "") + "\n");
}

// A record larger than the whole input cannot be there: its label is damaged, and no capacity
// would help.
bool larger_than_input(std::int64_t words) {
  const std::int64_t size = input_size();
  return size >= 0 && words > size / 8;
}

void buffer_hint(std::int64_t words) {
  const std::string what = "a data record of " + std::to_string(words) + " words";
  if (words > Capacities::kLargest || larger_than_input(words))
    detail::write_stderr("pillar: " + what + " is more than the input holds; its label " +
                         "(words 5, 6 and 8) is damaged\n");
  else
    hint(what + " does not fit the buffer", "--max-words", words);
}

// Values of NWDS points on NLEV levels, or -1 when the count leaves the 64-bit range.
std::int64_t set_values(std::int64_t NWDS, std::int64_t NLEV) {
  std::int64_t n = 0;
  return __builtin_mul_overflow(NWDS, NLEV, &n) ? -1 : n;
}

[[noreturn]] void too_many_levels(std::int64_t NWDS, std::int64_t NLEV, std::int64_t values) {
  std::string what = "a set of " + std::to_string(NLEV) + " levels";
  const std::int64_t n = set_values(NWDS, NLEV);
  if (n > values) what += " (and --max-values " + std::to_string(n) + ")";
  hint(what, "--max-levels", NLEV);
  XIT("PILLAR", -2);
}

[[noreturn]] void too_large(std::int64_t ILG, std::int64_t JLAT, std::int64_t NLEV,
                            std::int64_t NWDS, std::int64_t values) {
  units().write(6, Fmt()
                       .slash()
                       .slash()
                       .i(ILG, 5)
                       .lit(" BY ")
                       .i(JLAT, 5)
                       .lit(" BY ")
                       .i(NLEV, 5)
                       .lit(" ARRAY TOO LARGE")
                       .slash()
                       .slash());
  const std::int64_t n = set_values(NWDS, NLEV);
  if (n > values)
    hint("a set of " + std::to_string(n) + " values", "--max-values", n);
  else if (n < 0)
    detail::write_stderr("pillar: a set of " + std::to_string(NWDS) + " x " + std::to_string(NLEV) +
                         " values is too large for any run\n");
  XIT("PILLAR", -4);
}

// Label words can hold anything; word 7 of a set without points is never written, so a
// product that leaves the 64-bit range only has to be harmless.
std::int64_t wrapping(std::uint64_t v) { return static_cast<std::int64_t>(v); }

}  // namespace

void PILLAR(const Capacities& capacities, ProgressMode progress_mode,
            const std::vector<CarriedPair>& carried) {
  const Storage storage = make_storage(capacities);
  // The carried pairs go out through a buffer of their own, sized once for the largest.
  std::size_t longest = 0;
  for (const CarriedPair& p : carried) longest = std::max(longest, (p.text.size() + 7) / 8);
  std::vector<std::int64_t> TEXT(carried.empty() ? 0 : 8 + longest);
  const std::int64_t MAXLEVS = capacities.levels;
  const std::int64_t MAXVALS = capacities.values;
  const std::int64_t MAXREAD = capacities.words;
  set_buffer_hint(buffer_hint);
  set_fp_traps();

  // The input is read, never created: a missing one is refused before any file is opened, so
  // that swapped or mistyped names cannot empty a file.
  JCLPNTE.MUSTEX[0] = true;
  // A pipe cannot be read again: an input of one keeps the largest pair the reader takes (a label
  // record and a data record of MAXREAD words, framed) in memory for the step back over it.
  units().set_stream_reach(static_cast<std::size_t>(8 * (8 + 8 + MAXREAD) + 16));
  std::int64_t NF = NFIL;
  JCLPNT(NF, 1, 2, 6);
  units().rewind(1);
  // Writing starts at the output's start. Its first record ends the file after it; until then
  // the output keeps its bytes, so a run that fails before converting anything costs no file.
  units().rewind(2);
  bool written = false;
  Progress progress(progress_mode, "pillar: " + detail::shown_name(units().name(1)),
                    units().size(1));

  const std::int64_t GRID = NC4TO8("GRID");
  const std::int64_t ZONL = NC4TO8("ZONL");
  std::span<std::int64_t> IBUF = storage.IBUF;
  const std::span<double> G(storage.G.get(), static_cast<std::size_t>(MAXVALS));
  const std::span<std::int64_t> LEV(storage.LEV.get(), static_cast<std::size_t>(MAXLEVS));
  std::int64_t NSET = 0;
  for (;;) {
    std::int64_t NLEV = 0;
    bool OK = false, FITS = false;
    // The column writer makes the negative zeros of density 1 zero as it gathers the columns:
    // the set's values are not looked over for them before.
    GETSET2(1, G, LEV, NLEV, IBUF, MAXREAD, OK, FITS, false);
    if (!OK) {
      if (NSET == 0) XIT("PILLAR", -1);
      // A run that claims success leaves only what it wrote, also when that is nothing.
      if (!written) units().end_file(2);
      // Every column is handed to the system before the run claims success: a write that fails
      // only now (a full disk, a device that takes nothing) is a data record that was not
      // written.
      if (units().flush(2) != Io::ok) {
        units().write(
            6, Fmt().lit("0 RECPUT - CANNOT WRITE THE COLUMNS: ").lit(units().fault().line()));
        units().tell_fault(2);
        XIT("RECPUT", -2);
      }
      XIT("PILLAR", 0);
    }
    const std::int64_t ILG = IBUF[4];
    const std::int64_t JLAT = IBUF[5];
    // The label passed the record reader, so ILG x JLAT fits.
    const std::int64_t NWDS = ILG * JLAT;
    if (NLEV > MAXLEVS) too_many_levels(NWDS, NLEV, MAXVALS);
    if (IBUF[0] != GRID && IBUF[0] != ZONL) XIT("PILLAR", -3);
    ++NSET;

    IBUF[6] = wrapping(static_cast<std::uint64_t>(ILG) * 1000u + static_cast<std::uint64_t>(JLAT));
    // A set of no points (or fewer than none) holds no value, however many levels it has; of more
    // than MAXVALS points it is too large before its levels are counted.
    const std::int64_t ISIZ = set_values(NWDS, NLEV);
    const bool too_many = NWDS > 0 && (NWDS > MAXVALS || ISIZ < 0 || ISIZ > MAXVALS);
    // The set reader takes only levels of one size, so a set that does not fit G or LEV has
    // failed one of the checks above.
    if (too_many) too_large(ILG, JLAT, NLEV, NWDS, MAXVALS);

    SETLAB(IBUF, ZONL, -1, -1, -1, NLEV, 1, -1, NPACK);
    if (!written) {
      for (const CarriedPair& p : carried) {
        std::copy(p.label.begin(), p.label.end(), TEXT.begin());
        std::fill(TEXT.begin() + 8, TEXT.end(), 0);
        p.text.copy(reinterpret_cast<char*>(TEXT.data() + 8), p.text.size());
        RECPUT(2, TEXT);
      }
    }
    constexpr std::int64_t kBlock = ColumnWriter::kBlock;
    ColumnWriter columns(2, IBUF, {storage.COLUMN.get(), static_cast<std::size_t>(kBlock * NLEV)});
    for (std::int64_t FIRST = 1; FIRST <= NWDS; FIRST += kBlock) {
      columns.write(FIRST, G.data() + (FIRST - 1), NWDS, std::min(kBlock, NWDS - FIRST + 1));
      written = true;
    }

    if (NSET == 1) progress_lines(ILG, JLAT, NLEV, NWDS);
    progress.update(units().position(1));
  }
}

}  // namespace fld
