#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "binding/binding.h"
#include "driver/driver.h"
#include "sets/sets.h"
#include "fieldio/fieldio.h"
#include "runtime/runtime.h"
#include "runtime/stderr_write.h"

namespace fld {
namespace {

constexpr std::int64_t NFIL = 3;
constexpr std::int64_t NPACK = 1;

// Columns are gathered a block of neighbouring points at a time: on each level the block's
// values lie side by side in G, so G is read a cache line at a time instead of one value per
// line. The records written, and their order, are those of one column at a time.
constexpr std::int64_t kBlock = 8;

// G starts on a cache line, so that a block of kBlock values of a level whose size is a multiple
// of kBlock lies on one line, not two.
constexpr std::align_val_t kLine{64};
struct LineDelete {
  void operator()(double* p) const { ::operator delete(p, kLine); }
};
double* line_aligned(std::int64_t values) {
  return static_cast<double*>(::operator new(static_cast<std::size_t>(values) * sizeof(double), kLine));
}

// The run's storage, sized once from its capacities: the set's values level after level, the
// levels of the set, the columns of one block (column b from b x levels), and the label and data
// buffer, which also holds a column record of the most levels.
struct Storage {
  explicit Storage(const Capacities& c)
      : levels(c.levels),
        G(line_aligned(c.values)),
        LEV(std::make_unique_for_overwrite<std::int64_t[]>(static_cast<std::size_t>(c.levels))),
        COLUMN(std::make_unique_for_overwrite<double[]>(static_cast<std::size_t>(kBlock * c.levels))),
        words(std::max(c.words, c.levels)) {
    // The standard buffer is the shared one; only a raised capacity needs a buffer of its own.
    if (8 + words <= static_cast<std::int64_t>(ICOM.IBUF.size())) {
      IBUF = ICOM.IBUF;
    } else {
      own_ibuf = std::make_unique<std::int64_t[]>(static_cast<std::size_t>(8 + words));
      IBUF = {own_ibuf.get(), static_cast<std::size_t>(8 + words)};
    }
  }
  double* column(std::int64_t b) const { return COLUMN.get() + b * levels; }

  std::int64_t levels;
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
                         std::to_string(c.words) + " words; lower --max-levels, --max-values or "
                         "--max-words\n");
    std::exit(2);
  }
}

// COLUMN(b) = the values of point FIRST + b on levels 1 ... NLEV, for b < n (at most kBlock).
void gather(const Storage& s, std::int64_t FIRST, std::int64_t NWDS, std::int64_t NLEV,
            std::int64_t n) {
  const double* level = s.G.get() + (FIRST - 1);
  for (std::int64_t IPCOL = 0; IPCOL < NLEV; ++IPCOL, level += NWDS)
    for (std::int64_t b = 0; b < n; ++b) s.column(b)[IPCOL] = level[b];
}

// The same for a whole block, two neighbouring points a load. Values are moved, never computed.
void gather_block(const Storage& s, std::int64_t FIRST, std::int64_t NWDS, std::int64_t NLEV) {
#if defined(__SSE2__)
  const double* level = s.G.get() + (FIRST - 1);
  double* const col = s.COLUMN.get();
  const std::int64_t stride = s.levels;
  for (std::int64_t IPCOL = 0; IPCOL < NLEV; ++IPCOL, level += NWDS) {
    for (std::int64_t b = 0; b < kBlock; b += 2) {
      const __m128d pair = _mm_loadu_pd(level + b);
      _mm_storel_pd(col + b * stride + IPCOL, pair);
      _mm_storeh_pd(col + (b + 1) * stride + IPCOL, pair);
    }
  }
#else
  gather(s, FIRST, NWDS, NLEV, kBlock);
#endif
}

// The same into the data words of unit records: column b from to + b x stride bytes on, at any
// alignment (the records' words lie 4 bytes past their markers).
void gather_to(const Storage& s, char* to, std::size_t stride, std::int64_t FIRST,
               std::int64_t NWDS, std::int64_t NLEV, std::int64_t n) {
  const double* level = s.G.get() + (FIRST - 1);
  for (std::int64_t IPCOL = 0; IPCOL < NLEV; ++IPCOL, level += NWDS)
    for (std::int64_t b = 0; b < n; ++b)
      std::memcpy(to + static_cast<std::size_t>(b) * stride + static_cast<std::size_t>(IPCOL) * 8,
                  level + b, 8);
}

void gather_block_to(const Storage& s, char* to, std::size_t stride, std::int64_t FIRST,
                     std::int64_t NWDS, std::int64_t NLEV) {
#if defined(__SSE2__)
  const double* level = s.G.get() + (FIRST - 1);
  for (std::int64_t IPCOL = 0; IPCOL < NLEV; ++IPCOL, level += NWDS, to += 8) {
    char* col = to;
    for (std::int64_t b = 0; b < kBlock; b += 2, col += 2 * stride) {
      const __m128d pair = _mm_loadu_pd(level + b);
      _mm_storel_epi64(reinterpret_cast<__m128i_u*>(col), _mm_castpd_si128(pair));
      _mm_storel_epi64(reinterpret_cast<__m128i_u*>(col + stride),
                       _mm_castpd_si128(_mm_unpackhi_pd(pair, pair)));
    }
  }
#else
  gather_to(s, to, stride, FIRST, NWDS, NLEV, kBlock);
#endif
}

void progress_lines(std::int64_t ILG, std::int64_t JLAT, std::int64_t NLEV, std::int64_t NWDS) {
  units().write(6, Fmt().x(1).i(ILG, 5).lit(" BY ").i(JLAT, 5).lit(" BY ").i(NLEV, 5).lit(
                           " LEVELS CONVERTED").slash());
  units().write(6, Fmt().x(1).lit("TO ").i(NWDS, 5).lit(" COLUMNS OF ").i(NLEV, 5).lit(
                           " LEVELS EACH").slash());
}

// A refusal that a larger capacity would lift says so on standard error, beside the abort notice;
// the printed output stays as it is.
void hint(const std::string& what, const std::string& option, std::int64_t value) {
  detail::write_stderr("pillar: " + what + ": run again with " + option + " " +
                       std::to_string(value) + "\n");
}

// A record larger than the whole input cannot be there: its label is damaged, and no capacity
// would help.
bool larger_than_input(std::int64_t words) {
  struct stat st{};
  const std::string input(units().name(1));
  return ::stat(input.c_str(), &st) == 0 && S_ISREG(st.st_mode) && words > st.st_size / 8;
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
  units().write(6, Fmt().slash().slash().i(ILG, 5).lit(" BY ").i(JLAT, 5).lit(" BY ").i(NLEV, 5).lit(
                           " ARRAY TOO LARGE").slash().slash());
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

void PILLAR(const Capacities& capacities, ProgressMode progress_mode) {
  const Storage storage = make_storage(capacities);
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
  Progress progress(progress_mode, "pillar: " + detail::shown_name(units().name(1)), units().size(1));

  const std::int64_t GRID = NC4TO8("GRID");
  const std::int64_t ZONL = NC4TO8("ZONL");
  std::span<std::int64_t> IBUF = storage.IBUF;
  const std::span<double> G(storage.G.get(), static_cast<std::size_t>(MAXVALS));
  const std::span<std::int64_t> LEV(storage.LEV.get(), static_cast<std::size_t>(MAXLEVS));
  std::int64_t NSET = 0;
  for (;;) {
    std::int64_t NLEV = 0;
    bool OK = false, FITS = false;
    GETSET2(1, G, LEV, NLEV, IBUF, MAXREAD, OK, FITS);
    if (!OK) {
      if (NSET == 0) XIT("PILLAR", -1);
      // A run that claims success leaves only what it wrote, also when that is nothing.
      if (!written) units().end_file(2);
      // Every column is handed to the system before the run claims success: a write that fails
      // only now (a full disk, a device that takes nothing) is a data record that was not
      // written.
      if (units().flush(2) != Io::ok) {
        units().write(6, Fmt().lit("0 RECPUT - CANNOT WRITE THE COLUMNS: ").lit(units().fault()));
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
    // The columns share their label but for word 4, the point: what PUTFLD2 would work out from
    // it for every column is worked out once for the set.
    detail::PairRun run;
    const bool quick = run.start(IBUF, storage.words);
    for (std::int64_t FIRST = 1; FIRST <= NWDS; FIRST += kBlock) {
      const std::int64_t n = std::min(kBlock, NWDS - FIRST + 1);
      // The block's columns go straight into the output's buffer when it has room for them;
      // a block that would fill it goes by put(), which hands the full buffer over.
      if (char* const to = quick ? run.claim(2, n) : nullptr) {
        if (n == kBlock)
          gather_block_to(storage, to, run.stride(), FIRST, NWDS, NLEV);
        else
          gather_to(storage, to, run.stride(), FIRST, NWDS, NLEV, n);
        run.commit(2, FIRST, n);
        written = true;
        continue;
      }
      if (n == kBlock)
        gather_block(storage, FIRST, NWDS, NLEV);
      else
        gather(storage, FIRST, NWDS, NLEV, n);
      for (std::int64_t b = 0; b < n; ++b) {
        if (quick) {
          run.put(2, FIRST + b, storage.column(b));
        } else {
          IBUF[3] = FIRST + b;
          PUTFLD2(2, storage.column(b), IBUF, storage.words);
        }
      }
      written = true;
    }

    if (NSET == 1) progress_lines(ILG, JLAT, NLEV, NWDS);
    progress.update(units().position(1));
  }
}

}  // namespace fld
