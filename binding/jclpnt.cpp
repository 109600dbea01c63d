#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "binding/binding.h"
#include "runtime/args.h"
#include "runtime/runtime.h"
#include "runtime/stderr_write.h"
#include "units/units.h"

namespace fld {
namespace {

constexpr std::string_view UNDSCOR = "_";
constexpr char LPAREN = '(';
constexpr char RPAREN = ')';
constexpr char COMMA = ',';
constexpr std::string_view kOutput = "output=";
constexpr std::string_view kInput = "input=";

std::array<std::int64_t, kMaxListUnits> IU;
std::array<char, kLineChars> LINE;

std::string_view text(const Text128& t) { return {t.data(), t.size()}; }
std::string_view trimmed(std::string_view t) { return t.substr(0, detail::trimmed_length(t)); }

// Texts compared as if the shorter were filled with blanks to the length of the longer.
bool same_text(std::string_view a, std::string_view b) { return trimmed(a) == trimmed(b); }

bool begins(std::string_view t, std::string_view prefix) {
  return t.substr(0, prefix.size()) == prefix;
}

// Fills `to` with `from`, cut to its length or blank-filled.
void assign(Text128& to, std::string_view from) {
  const std::size_t n = std::min(from.size(), to.size());
  std::copy_n(from.begin(), n, to.begin());
  std::fill(to.begin() + static_cast<std::ptrdiff_t>(n), to.end(), ' ');
}

// ARG = prefix followed by ARG, cut to 128 characters.
void prefix_with(Text128& arg, std::string_view prefix) {
  const Text128 old = arg;
  assign(arg, std::string(prefix) + std::string(text(old)));
}

// The file behind a name, so that two names of one file ("in", "./in", a hard link) are known
// for the same file.
struct FileId {
  bool known = false;
  dev_t dev = 0;
  ino_t ino = 0;
};
std::array<FileId, kMaxListUnits> FILEID;

FileId identify(std::string_view name) {
  const std::string path(trimmed(name));
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return {};
  return {true, st.st_dev, st.st_ino};
}

// The program's name as the user knows it, the last part of the path it was started by, as
// messages show it.
std::string program_name() {
  const std::string_view path = arg(0);
  const std::size_t slash = path.find_last_of('/');
  return detail::shown_name(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

[[noreturn]] void refuse(std::int64_t code, const std::string& why) {
  detail::write_stderr("JCLPNT: " + why + "\n");
  XIT("JCLPNT", code);
}

// The unit an argument binds, as the binding loop will bind it: 6 for the printed output, 5 for
// standard input, else that of its place in the list; 0 for none.
std::int64_t unit_of(std::string_view arg, std::int64_t k) {
  if (same_text(arg, UNDSCOR)) return 0;
  if (k == 6 || begins(arg, kOutput)) return 6;
  if (k == 5 || begins(arg, kInput)) return 5;
  return std::llabs(k);
}

// Refuses, before anything is opened, an argument that names no file for a unit that must read an
// existing one. Names too long for an argument are left to the binding loop, which refuses them.
void require_existing(std::int64_t NARGS) {
  for (std::int64_t J = 1; J <= NARGS; ++J) {
    if (J == 1 && JCLPNTD.LDIR) continue;
    std::string_view name = fld::arg(J);
    if (detail::trimmed_length(name) > kArgChars) continue;
    const std::int64_t unit = unit_of(name, IU[static_cast<std::size_t>(J - 1)]);
    if (unit < 1 || unit > static_cast<std::int64_t>(kUnitTable) ||
        !JCLPNTE.MUSTEX[static_cast<std::size_t>(unit - 1)])
      continue;
    if (begins(name, kOutput))
      name.remove_prefix(kOutput.size());
    else if (begins(name, kInput))
      name.remove_prefix(kInput.size());
    const std::string path(trimmed(name));
    struct stat st {};
    const int err = ::stat(path.c_str(), &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
    if (err != 0)
      refuse(-8, "cannot open " + detail::shown_name(path) + " for unit " + std::to_string(unit) +
                     ": " + std::strerror(err) + "; the file must exist");
  }
}

// The units of the list that no argument binds and that nothing has connected yet: each reads or
// writes its default file fort.N once it is used, and that file must not be one an argument names.
struct DefaultFile {
  std::int64_t unit = 0;
  FileId id;
};
std::array<DefaultFile, kMaxListUnits> DEFAULTS;
std::size_t NDEFAULT = 0;

std::string default_name(std::int64_t unit) { return "fort." + std::to_string(unit); }

void find_defaults(std::size_t NLIST, std::int64_t NARGS) {
  std::array<bool, kUnitTable + 1> bound{};
  for (std::int64_t J = 1; J <= std::min<std::int64_t>(NARGS, static_cast<std::int64_t>(NLIST));
       ++J) {
    const std::int64_t k = IU[static_cast<std::size_t>(J - 1)];
    const std::string_view a = fld::arg(J);
    if (k != 5 && k != 6 && std::llabs(k) <= static_cast<std::int64_t>(kUnitTable) &&
        !same_text(a, UNDSCOR) && !begins(a, kOutput) && !begins(a, kInput))
      bound[static_cast<std::size_t>(std::llabs(k))] = true;
  }
  NDEFAULT = 0;
  for (std::size_t J = 0; J < NLIST; ++J) {
    const std::int64_t unit = std::llabs(IU[J]);
    if (IU[J] == 5 || IU[J] == 6 || unit < 1 || unit > static_cast<std::int64_t>(kUnitTable) ||
        bound[static_cast<std::size_t>(unit)] || units().connected(static_cast<int>(unit)))
      continue;
    bound[static_cast<std::size_t>(unit)] = true;  // once, however often the list names it
    DEFAULTS[NDEFAULT++] = {unit, identify(default_name(unit))};
  }
}

// Refuses argument J, of file identity `id`, when it is the default file of an unbound unit.
void check_defaults(std::int64_t J, const FileId& id) {
  for (std::size_t D = 0; id.known && D < NDEFAULT; ++D) {
    const FileId& d = DEFAULTS[D].id;
    if (d.known && d.dev == id.dev && d.ino == id.ino)
      refuse(-4, "argument " + std::to_string(J) + " (" + detail::shown_name(trimmed(fld::arg(J))) +
                     ") and " + default_name(DEFAULTS[D].unit) + ", the file of the unbound unit " +
                     std::to_string(DEFAULTS[D].unit) + ", name the same file");
  }
}

[[noreturn]] void file_name_warning(const Text128& arg) {
  Fmt f;
  f.slash()
      .lit("*** WARNING: FILE NAME ")
      .slash()
      .x(4)
      .lit(detail::shown_name(text(arg)))
      .slash()
      .lit("*** TRUNCATED ON RECONSTRUCTED COMMAND LINE.");
  units().write(6, f);
  XIT("JCLPNT", -7);
}

// A pipe, FIFO or device is opened one way: for reading when its unit must read an existing file
// (the program's inputs), else for writing. Regular files are opened read-write either way.
Access stream_access(std::int64_t unit) {
  return JCLPNTE.MUSTEX[static_cast<std::size_t>(unit - 1)] ? Access::read : Access::write;
}

// The run goes on after a failed append open; the unit keeps the connection it had, and the
// user is told where its output goes instead.
void append_open(std::int64_t unit, std::string_view name, std::string_view form) {
  std::int64_t IOS = 0;
  OFAPPND(unit, name, form, IOS);
  if (IOS == 0) return;
  const int u = static_cast<int>(unit);
  std::string line = "JCLPNT: cannot open " + detail::shown_name(trimmed(name)) + " for unit " +
                     std::to_string(unit) + ": " + std::strerror(static_cast<int>(IOS));
  line += units().connected(u) ? "; its output goes to " + std::string(units().shown_name(u))
                               : std::string("; the unit stays unconnected");
  detail::write_stderr(line + "\n");
}

// Adds the arguments to LINE behind the program name and prints it; a line that would pass 512
// characters is printed cut, with a warning.
void print_command_line(std::int64_t NARGS, std::int64_t& N) {
  const auto put = [](std::int64_t at, char c) {
    if (at >= 1 && at <= static_cast<std::int64_t>(kLineChars))
      LINE[static_cast<std::size_t>(at - 1)] = c;
  };
  constexpr auto kMax = static_cast<std::int64_t>(kLineChars);
  for (std::int64_t I = 1; I <= NARGS; ++I) {
    if (I == 1) put(++N, LPAREN);
    const Text128& arg = JCLPNTA.ARG[static_cast<std::size_t>(I - 1)];
    const auto M = static_cast<std::int64_t>(detail::trimmed_length(text(arg)));
    if (M >= static_cast<std::int64_t>(kArgChars)) file_name_warning(arg);
    if (N + M > kMax) {
      for (std::int64_t k = std::max<std::int64_t>(N, 0); k < kMax; ++k)
        put(k + 1, arg[static_cast<std::size_t>(k - N)]);
      units().write(6, Fmt().lit("0** ").lit(detail::shown_name({LINE.data(), LINE.size()})));
      units().write(6, Fmt().slash().lit(
                           "*** WARNING: RECONSTRUCTED COMMAND LINE TRUNCATED TO 512 CHARACTERS."));
      return;
    }
    for (std::int64_t k = 0; k < M; ++k) put(N + 1 + k, arg[static_cast<std::size_t>(k)]);
    N += M + 1;
    put(N, I == NARGS ? RPAREN : COMMA);
  }
  N = std::min(N, kMax);
  if (JCLPNTR.STDOUT) {
    units().write(
        6, Fmt().lit("0** ").lit(detail::shown_name({LINE.data(), static_cast<std::size_t>(N)})));
  } else {
    // The end marker is added only when it has room in the line.
    if (N + 3 <= kMax) {
      put(N + 1, ' ');
      put(N + 2, '*');
      put(N + 3, '*');
      N += 3;
    }
    units().write(
        6, Fmt().lit(" ** ").lit(detail::shown_name({LINE.data(), static_cast<std::size_t>(N)})));
  }
}

}  // namespace

void JCLPNT(std::int64_t& NF, std::span<const std::int64_t> IU_LIST) {
  JCLPNTU.IUA.fill(0);
  JCLPNTU.IUST.fill(0);
  bool STDIN = false;
  JCLPNTR.STDOUT = true;

  if (NF > static_cast<std::int64_t>(kMaxListUnits) || NF < 1 ||
      NF > static_cast<std::int64_t>(IU_LIST.size()))
    XIT("JCLPNT", -1);
  const auto NLIST = static_cast<std::size_t>(NF);
  std::copy_n(IU_LIST.begin(), NLIST, IU.begin());

  const std::int64_t NARGS = arg_count();
  if (NARGS > NF)
    refuse(-2, program_name() + " takes at most " + std::to_string(NF) + " arguments; " +
                   std::to_string(NARGS) + " were given");

  STDIN = std::find(IU.begin(), IU.begin() + static_cast<std::ptrdiff_t>(NLIST), 5) !=
          IU.begin() + static_cast<std::ptrdiff_t>(NLIST);
  for (std::size_t J = 0; J < NLIST; ++J) {
    const std::int64_t k = std::llabs(IU[J]);
    if (STDIN && (k == 97 || k == 98)) XIT("JCLPNT", -3);
    if (k >= 1 && k <= static_cast<std::int64_t>(kUnitTable))
      JCLPNTC.FD[static_cast<std::size_t>(k - 1)] = static_cast<std::int64_t>(J) + 3;
  }

  std::int64_t IDUMMY = 0;
  MACHTYP.MACHINE = ME32O64(IDUMMY);
  MACHTYP.INTSIZE = INTEFLT(IDUMMY);

  std::int64_t count = 0;
  for (std::size_t I = 0; I < NLIST; ++I) {
    if (IU[I] == 5 || IU[I] == 6) {
      JCLPNTU.IUA[static_cast<std::size_t>(count++)] = IU[I];
      JCLPNTU.IUST[static_cast<std::size_t>(IU[I] - 1)] = -1;
    }
  }
  NF = count;
  require_existing(NARGS);
  find_defaults(NLIST, NARGS);

  for (std::int64_t J = 1; J <= NARGS; ++J) {
    const auto j = static_cast<std::size_t>(J - 1);
    Text128& ARG = JCLPNTA.ARG[j];
    FILEID[j] = {};
    // A longer name would be cut, and a file of the cut name opened or created.
    if (detail::trimmed_length(fld::arg(J)) > kArgChars) {
      assign(ARG, fld::arg(J));
      file_name_warning(ARG);
    }
    get_arg(J, ARG);
    if (same_text(text(ARG), UNDSCOR)) continue;

    if (J == 1 && JCLPNTD.LDIR) DIRTST(text(ARG), JCLPNTD.LDIR, JCLPNTD.LENDIR, JCLPNTD.DIRNAM);
    const bool directory = J == 1 && JCLPNTD.LDIR;

    const auto same_file = [&](std::size_t I) {
      refuse(-4, "arguments " + std::to_string(I + 1) + " and " + std::to_string(J) + " (" +
                     detail::shown_name(trimmed(fld::arg(static_cast<std::int64_t>(I) + 1))) +
                     " and " + detail::shown_name(trimmed(fld::arg(J))) + ") name the same file");
    };
    for (std::size_t I = 0; I < j; ++I)
      if (same_text(text(ARG), text(JCLPNTA.ARG[I]))) same_file(I);

    const std::int64_t k = IU[j];
    const bool output = k == 6 || begins(text(ARG), kOutput);
    const bool input = !output && (k == 5 || begins(text(ARG), kInput));
    std::string_view file = text(ARG);
    if (output && begins(file, kOutput)) file.remove_prefix(kOutput.size());
    if (input && begins(file, kInput)) file.remove_prefix(kInput.size());
    // ARG may be rewritten below, and `file` looks into it.
    const std::string path(trimmed(file));

    // The same file under another name is refused like the same name, so that no output can
    // overwrite an input it is reading.
    const FileId id = identify(file);
    for (std::size_t I = 0; id.known && I < j; ++I)
      if (FILEID[I].known && FILEID[I].dev == id.dev && FILEID[I].ino == id.ino) same_file(I);
    check_defaults(J, id);

    if (output) {
      JCLPNTR.STDOUT = false;
      append_open(6, file, "FORMATTED");
      if (!begins(text(ARG), kOutput)) prefix_with(ARG, kOutput);
    } else if (input) {
      if (!STDIN) XIT("JCLPNT", -5);
      units().open(5, file, Form::formatted, Access::read);
      if (!begins(text(ARG), kInput)) prefix_with(ARG, kInput);
      STDIN = false;
    } else {
      const std::int64_t unit = std::llabs(k);
      if (k == 0 || unit > static_cast<std::int64_t>(kUnitTable)) XIT("JCLPNT", -6);
      ++NF;
      const Form form = k < 0 ? Form::formatted : Form::unformatted;
      if (!directory) {
        if (JCLPNTP.APPNDMD)
          append_open(unit, file, k < 0 ? "FORMATTED" : "UNFORMATTED");
        else
          units().open(static_cast<int>(unit), file, form, stream_access(unit));
      }
      JCLPNTU.IUST[static_cast<std::size_t>(unit - 1)] = k < 0 ? -1 : 1;
      JCLPNTU.IUA[static_cast<std::size_t>(NF - 1)] = unit;
    }
    FILEID[j] = identify(path);
  }
  // A default file that an argument's open has just created is that argument's file too.
  for (std::size_t D = 0; D < NDEFAULT; ++D) {
    if (DEFAULTS[D].id.known) continue;
    DEFAULTS[D].id = identify(default_name(DEFAULTS[D].unit));
    for (std::int64_t J = 1; J <= NARGS; ++J)
      check_defaults(J, FILEID[static_cast<std::size_t>(J - 1)]);
  }

  get_arg(0, LINE);
  std::int64_t N = static_cast<std::int64_t>(detail::trimmed_length({LINE.data(), LINE.size()}));
  print_command_line(NARGS, N);

  if (STDIN) detail::input_cards(LINE);
}

}  // namespace fld
