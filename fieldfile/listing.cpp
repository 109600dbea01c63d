#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdarg>
#include <cstdio>

#include "fieldfile/fieldfile.h"
#include "sets/sets.h"
#include "units/units.h"
#include "runtime/stderr_write.h"

namespace fld::tool {

void Listing::line(std::string_view text) {
  text = text.substr(0, kCapacity - 1);
  if (len_ + text.size() + 1 > kCapacity) flush();
  std::copy(text.begin(), text.end(), buf_.begin() + static_cast<std::ptrdiff_t>(len_));
  len_ += text.size();
  buf_[len_++] = '\n';
}

void Listing::format(const char* fmt, ...) {
  char text[kCapacity];
  va_list ap;
  va_start(ap, fmt);
  const int n = std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  line(std::string_view(text, static_cast<std::size_t>(std::clamp(n, 0, static_cast<int>(sizeof text) - 1))));
}

// A formatted write ends its last line itself.
void Listing::flush() {
  if (len_ == 0) return;
  units().write(6, Fmt().lit(std::string_view(buf_.data(), len_ - 1)));
  len_ = 0;
}

void print_help(const char* text) {
  Listing out;
  std::string_view lines(text);
  while (!lines.empty()) {
    const std::size_t end = lines.find('\n');
    out.line(lines.substr(0, end));
    lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 1);
  }
  out.flush();
}

bool help_asked(std::span<char* const> args, const char* help) {
  for (const char* a : args) {
    if (std::string_view(a) == "--help") {
      print_help(help);
      return true;
    }
  }
  return false;
}

bool take_file(const char* arg, const char*& first, const char*& second) {
  if (std::string_view(arg).starts_with("--")) return false;
  if (!first)
    first = arg;
  else if (!second)
    second = arg;
  else
    return false;
  return true;
}

// One file under two names is told by its device and inode, as pillar tells it: the same name,
// another path to it, a symbolic link or a hard link.
bool may_write(const char* command, const char* in, const char* out, bool force) {
  struct stat o{}, i{};
  if (::stat(out, &o) != 0) return true;
  if (in && ::stat(in, &i) == 0 && i.st_dev == o.st_dev && i.st_ino == o.st_ino) {
    complain("%s: %s and %s name the same file; the output cannot replace its own input", command, in, out);
    return false;
  }
  if (force) return true;
  complain("%s: %s exists; give --force to replace it", command, out);
  return false;
}

const char* only_file(std::span<char* const> args, const char* command, const char* help, int& status) {
  if (args.size() == 1 && std::string_view(args[0]) == "--help") {
    print_help(help);
    status = kFine;
    return nullptr;
  }
  if (args.size() != 1 || std::string_view(args[0]).starts_with("--")) {
    complain("%s takes one FILE (fieldfile %s --help)", command, command);
    status = kBadUsage;
    return nullptr;
  }
  return args[0];
}

void complain(const char* fmt, ...) {
  char text[1024] = "fieldfile: ";
  const std::size_t head = std::char_traits<char>::length(text);
  va_list ap;
  va_start(ap, fmt);
  const int n = std::vsnprintf(text + head, sizeof text - head - 1, fmt, ap);
  va_end(ap);
  const std::size_t len = head + static_cast<std::size_t>(std::clamp(n, 0, static_cast<int>(sizeof text - head - 2)));
  // The line names files and variables; a control character in a name must not start a line of
  // its own or move the terminal's cursor.
  std::string line = detail::shown_name(std::string_view(text, len));
  line += '\n';
  detail::write_stderr(line);
}

namespace {
char shown(char c) { return c >= ' ' && c <= '~' ? c : '?'; }
}  // namespace

std::array<char, 5> code_text(std::int64_t word) {
  const auto bytes = std::bit_cast<std::array<char, 8>>(word);
  return {shown(bytes[0]), shown(bytes[1]), shown(bytes[2]), shown(bytes[3]), '\0'};
}

std::array<char, 5> shown_code(std::string_view code) {
  std::array<char, 5> out{' ', ' ', ' ', ' ', '\0'};
  for (std::size_t k = 0; k < 4 && k < code.size(); ++k) out[k] = shown(code[k]);
  return out;
}

bool holds_text(const pillar::Label& label) { return !detail::holds_field(NC4TO8(label.kind)); }

std::string_view printable(std::string_view text, std::span<char> out) {
  const std::size_t n = std::min(text.size(), out.size());
  std::transform(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n), out.begin(), shown);
  std::size_t len = n;
  while (len > 0 && out[len - 1] == ' ') --len;
  return {out.data(), len};
}

std::string_view shortest(double x, std::span<char, 32> out) {
  const auto r = std::to_chars(out.data(), out.data() + out.size(), x);
  return {out.data(), static_cast<std::size_t>(r.ptr - out.data())};
}

bool whole_number(std::string_view text, std::int64_t min, std::int64_t max, std::int64_t& n) {
  const auto r = std::from_chars(text.data(), text.data() + text.size(), n);
  return r.ec == std::errc() && r.ptr == text.data() + text.size() && n >= min && n <= max;
}

}  // namespace fld::tool
