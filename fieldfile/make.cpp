// fieldfile make OUT ...: a synthetic field file of smooth fields with a little noise, written
// through pillar::Writer.
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "fieldfile/fieldfile.h"

namespace fld::tool {
namespace {

// Turns a command line into a synthetic field file. read_plan fills a Plan and checks it as a
// whole before anything is written; write_fields then walks steps, names and levels, has fill
// compute each field, and passes it with its label to the writer. A single Noise stream runs
// through the fields in that order, so the order of the loops is part of what makes the output
// repeatable.
constexpr const char* kUsage =
    "Usage: fieldfile make OUT --kind KIND --dims ILG JLAT --levels L1,L2,...\n"
    "                          --steps N --name CODE[,CODE...] --density D\n"
    "                          [--seed S] [--force]\n"
    "\n"
    "Writes the field file OUT: for each step 0 ... N-1, for each name, one set of\n"
    "pairs on the levels L1, L2, ..., each an ILG x JLAT field of kind KIND (GRID, ZONL,\n"
    "SPEC or FOUR; SPEC and FOUR hold two reals a point) packed at density D (0 host\n"
    "words, 1 IEEE words, 2, 3 or 4 values a word). The values are smooth functions of\n"
    "the point, the level, the step and the name, plus noise of at most 0.1 drawn from\n"
    "the seed S (1 if not given), rounded to hundredths: the same arguments make the\n"
    "same file. An existing OUT is replaced only with --force.\n";

// make writes fields of up to 2^22 values (2048 x 2048 points); the readers take any size.
constexpr std::int64_t kValues = std::int64_t{1} << 22;
// These two limits size the arrays in Plan, and the texts in kWants repeat them as 1000 and 100;
// change them together.
constexpr std::int64_t kMaxLevels = 1000;
constexpr std::int64_t kMaxNames = 100;

// The starting values double as marks for options not given. Density starts at -1 because 0 is a
// valid density, while kind, steps and the two list counts can use 0. The kind code is a view of
// the argument's own characters.
struct Plan {
  const char* out = nullptr;
  std::int64_t kind = 0;
  std::string_view kind_code;
  bool complex = false;  // SPEC and FOUR: two reals a point
  std::int64_t ilg = 0, jlat = 0;
  std::array<std::int64_t, kMaxLevels> levels{};
  std::int64_t nlev = 0;
  std::int64_t steps = 0;
  std::array<std::int64_t, kMaxNames> names{};
  std::int64_t nnames = 0;
  std::int64_t density = -1;
  std::uint64_t seed = 1;
  bool force = false;
};

// Reads the comma-separated list `text` into `out`; false when an item is not one.
template <class Item>
bool parse_list(std::string_view text, std::span<std::int64_t> out, std::int64_t& n, Item item) {
  n = 0;
  // Each pass takes the text up to the next comma, or all that is left. The room check comes
  // before the item is stored, so one item too many fails without writing past the array. With
  // "5,10," the third item is empty, and both item readers refuse that.
  while (true) {
    const std::size_t comma = text.find(',');
    if (n == static_cast<std::int64_t>(out.size()) ||
        !item(text.substr(0, comma), out[static_cast<std::size_t>(n)]))
      return false;
    ++n;
    if (comma == std::string_view::npos) return true;
    text.remove_prefix(comma + 1);
  }
}

// Levels may be negative but must fit in 32 bits. Repeated levels are not refused.
bool level(std::string_view text, std::int64_t& n) {
  return whole_number(text, std::numeric_limits<std::int32_t>::min(),
                      std::numeric_limits<std::int32_t>::max(), n);
}

// The command line into `plan`; false after a message.
bool read_plan(std::span<char* const> args, Plan& plan) {
  bool dims = false;
  for (std::size_t k = 0; k < args.size(); ++k) {
    const std::string_view a = args[k];
    // Past the last argument this gives an empty text, which every option's check refuses, so an
    // option without its value ends in the same message as one with a bad value.
    const auto value = [&](std::size_t ahead) -> std::string_view {
      return k + ahead < args.size() ? std::string_view(args[k + ahead]) : std::string_view();
    };
    bool good = true;
    if (a == "--kind") {
      good = value(1) == "GRID" || value(1) == "ZONL" || value(1) == "SPEC" || value(1) == "FOUR";
      if (good) {
        plan.kind = pillar::code_word(value(1));
        plan.kind_code = value(1);
        plan.complex = value(1) == "SPEC" || value(1) == "FOUR";
      }
      k += 1;
    } else if (a == "--dims") {
      // The bound on each count also keeps later products small: 2^22 x 2^22 x 2 is 2^45, well
      // inside 64 bits.
      good = whole_number(value(1), 1, kValues, plan.ilg) &&
             whole_number(value(2), 1, kValues, plan.jlat);
      dims = good;
      k += 2;
    } else if (a == "--levels") {
      good = parse_list(value(1), plan.levels, plan.nlev, level);
      k += 1;
    } else if (a == "--steps") {
      good = whole_number(value(1), 1, std::numeric_limits<std::int32_t>::max(), plan.steps);
      k += 1;
    } else if (a == "--name") {
      good = parse_list(value(1), plan.names, plan.nnames, read_code);
      k += 1;
    } else if (a == "--density") {
      good = whole_number(value(1), 0, 4, plan.density);
      k += 1;
    } else if (a == "--seed") {
      std::int64_t seed = 0;
      good = whole_number(value(1), 0, std::numeric_limits<std::int64_t>::max(), seed);
      plan.seed = static_cast<std::uint64_t>(seed);
      k += 1;
    } else if (a == "--force") {
      plan.force = true;
    } else if (!a.starts_with("--") && !plan.out) {
      plan.out = args[k];
    } else {
      complain("make: unexpected argument '%s' (fieldfile make --help)", args[k]);
      return false;
    }
    if (!good) {
      static constexpr const char* kWants[][2] = {
          {"--kind", "GRID, ZONL, SPEC or FOUR"},
          {"--dims", "two point counts ILG JLAT from 1"},
          {"--levels", "a list of up to 1000 levels, L1,L2,..."},
          {"--steps", "a step count from 1"},
          {"--name", "a list of up to 100 codes of 1 to 4 characters"},
          {"--density", "0, 1, 2, 3 or 4"},
          {"--seed", "a whole number from 0"}};
      // Only the row of the option just read prints, so a new option that takes a value needs a
      // row here, or its bad values fail without a message.
      for (const auto& w : kWants)
        if (a == w[0]) complain("make: %s takes %s (fieldfile make --help)", w[0], w[1]);
      return false;
    }
  }
  // Names the first item still at its starting value, in the order of the usage text. The
  // dimensions have a flag of their own.
  const char* missing = !plan.out          ? "OUT"
                        : plan.kind == 0   ? "--kind"
                        : !dims            ? "--dims"
                        : plan.nlev == 0   ? "--levels"
                        : plan.steps == 0  ? "--steps"
                        : plan.nnames == 0 ? "--name"
                        : plan.density < 0 ? "--density"
                                           : nullptr;
  if (missing) {
    complain("make: %s is missing (fieldfile make --help)", missing);
    return false;
  }
  std::int64_t points = 0;
  // The limit counts reals, not points: 2048 x 2048 is just allowed for GRID, but SPEC or FOUR
  // reaches the same limit at 2048 x 1024.
  if (__builtin_mul_overflow(plan.ilg, plan.jlat * (plan.complex ? 2 : 1), &points) ||
      points > kValues) {
    complain("make: a field of %" PRId64 " x %" PRId64 "%s is more than %" PRId64 " values",
             plan.ilg, plan.jlat, plan.complex ? " complex" : "", kValues);
    return false;
  }
  return true;
}

// The noise: splitmix64, one stream through the whole file.
struct Noise {
  // Starts as the seed and moves on with every draw, wrapping modulo 2^64; fields must therefore
  // share one Noise object by reference.
  std::uint64_t state;
  double next() {  // uniform in [-1, 1)
    std::uint64_t z = (state += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    z ^= z >> 31;
    // The top 53 bits fit a double exactly. Scaled by 2^-52 they lie in [0, 2), and taking 1 away
    // centres them: a shifted value of 2^52 gives 0.
    return static_cast<double>(z >> 11) * 0x1.0p-52 - 1.0;
  }
};

// One field: a base that falls with the level, a rise towards the equator, a wave along the
// longitude that moves with the step; rounded to hundredths.
void fill(const Plan& plan, std::int64_t step, std::int64_t name, std::int64_t lev, Noise& noise,
          std::span<double> G) {
  constexpr double pi = std::numbers::pi;
  // Name and level enter as positions in their lists, not as codes: the second name on the third
  // level has base 280 - 20 - 5 = 255.
  const double base = 280.0 - 20.0 * static_cast<double>(name) - 2.5 * static_cast<double>(lev);
  const double phase = 0.25 * static_cast<double>(step) + static_cast<double>(name);
  const double ilg = static_cast<double>(plan.ilg), jlat = static_cast<double>(plan.jlat);
  for (std::size_t k = 0; k < G.size(); ++k) {
    const auto i = static_cast<double>(static_cast<std::int64_t>(k) % plan.ilg);
    // The second remainder matters for complex kinds, where G holds twice ilg x jlat values. With
    // ilg 4 and jlat 2, index 9 gives i = 1 and j = 0, the same place as index 1, so the second
    // half repeats the smooth part with fresh noise.
    const auto j = static_cast<double>((static_cast<std::int64_t>(k) / plan.ilg) % plan.jlat);
    // Rows sit at the middle of equal bands of latitude and so never on a pole: jlat 2 gives -pi/4
    // and pi/4.
    const double lat = pi * ((j + 0.5) / jlat - 0.5);
    const double lon = 2.0 * pi * i / ilg;
    const double c = std::cos(lat);
    // One draw per value. As steps are the outermost loop, a larger --steps only adds fields at
    // the end, while another level or name shifts the noise of the fields after it.
    const double v = base + 20.0 * c + 6.0 * c * std::sin(lon + phase) + 0.1 * noise.next();
    G[k] = std::round(v * 100.0) / 100.0;
  }
}

// The file of `plan` as `file`; a Failure when it cannot be written.
Status write_fields(const Plan& plan, const std::string& file) {
  pillar::Writer writer;
  if (!writer.create(file, {.order = pillar::ByteOrder::from_environment})) {
    const std::string& what = writer.fault().what;
    return failure("make: cannot create %s: %s", plan.out,
                   what.substr(what.find(": ") + 2).c_str());
  }
  Noise noise{plan.seed};
  // One buffer serves all fields: they have the same size, and fill overwrites every element.
  static std::vector<double> G;
  G.resize(static_cast<std::size_t>(plan.ilg * plan.jlat * (plan.complex ? 2 : 1)));
  pillar::Label label;
  // Kind, dimensions and density hold for the whole file; the loops change only step, name and
  // level.
  label.kind = plan.kind_code;
  label.ilg = plan.ilg;
  label.jlat = plan.jlat;
  label.density = plan.density;
  bool written = true;
  // All three loops test written, so the first failed write stops the whole run.
  for (std::int64_t step = 0; step < plan.steps && written; ++step) {
    for (std::int64_t name = 0; name < plan.nnames && written; ++name) {
      for (std::int64_t lev = 0; lev < plan.nlev && written; ++lev) {
        fill(plan, step, name, lev, noise, G);
        label.step = step;
        label.name = code_text(plan.names[static_cast<std::size_t>(name)]).data();
        label.level = plan.levels[static_cast<std::size_t>(lev)];
        written = writer.write(label, G);
      }
    }
  }
  // close comes first in the condition so that it is called even after a failed write; a failure
  // of either makes the result a failure.
  if (!writer.close() || !written) return failure("make: %s", writer.fault().message.c_str());
  return {};
}

}  // namespace

int make(std::span<char* const> args) {
  // Looked for anywhere among the arguments and before they are parsed, so an incomplete command
  // line can still ask for help.
  if (help_asked(args, kUsage)) return kFine;
  // Static keeps the two arrays, 8800 bytes together, off the stack. The starting values that
  // read_plan relies on hold because main runs one command per process.
  static Plan plan;
  if (!read_plan(args, plan)) return kBadUsage;
  // There is no input file to compare with, so only an existing OUT without --force is refused
  // here.
  if (!may_write("make", nullptr, plan.out, plan.force)) return kFaulty;
  // The fields go to the file name that write_whole hands over, while messages name the OUT the
  // user gave.
  return write_whole(plan.out, plan.out,
                     [](const Output& out) { return write_fields(plan, out.file); })
             ? kFine
             : kFaulty;
}

}  // namespace fld::tool
