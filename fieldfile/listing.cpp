#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fieldfile/fieldfile.h"

namespace fld::tool {
namespace {

// All of `text` on `fd`, a call again after a signal; the errno of a write that failed, else 0.
int write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n > 0)
      text.remove_prefix(static_cast<std::size_t>(n));
    else if (n < 0 && errno != EINTR)
      return errno;
  }
  return 0;
}

}  // namespace

void end_abnormally(std::string_view line) {
  std::string text(line);
  text += "\nrun aborted: exit status 134\n";
  write_all(STDERR_FILENO, text);
  std::_Exit(134);
}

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
  line(std::string_view(
      text, static_cast<std::size_t>(std::clamp(n, 0, static_cast<int>(sizeof text) - 1))));
}

// Written out at once, in one call where it can be: the lines are current while a long command
// goes on, and commands that share a file interleave whole lines.
void Listing::flush() {
  if (len_ == 0) return;
  if (const int err = write_all(printed_output, std::string_view(buf_.data(), len_)))
    end_abnormally(std::string("standard output: cannot write: ") + std::strerror(err));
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
  struct stat o {
  }, i{};
  if (::stat(out, &o) != 0) return true;
  if (in && ::stat(in, &i) == 0 && i.st_dev == o.st_dev && i.st_ino == o.st_ino) {
    complain("%s: %s and %s name the same file; the output cannot replace its own input", command,
             in, out);
    return false;
  }
  if (force) return true;
  complain("%s: %s exists; give --force to replace it", command, out);
  return false;
}

const char* only_file(std::span<char* const> args, const char* command, const char* help,
                      int& status) {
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
  const std::size_t len =
      head + static_cast<std::size_t>(std::clamp(n, 0, static_cast<int>(sizeof text - head - 2)));
  // The line names files and variables; a control character in a name must not start a line of
  // its own or move the terminal's cursor.
  std::string line = pillar::shown_name(std::string_view(text, len));
  line += '\n';
  // Standard error gone, the exit status still tells.
  (void)write_all(STDERR_FILENO, line);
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

bool read_code(std::string_view text, std::int64_t& word) {
  if (text.empty() || text.size() > 4) return false;
  for (const char c : text)
    if (c <= ' ' || c > '~' || c == ',') return false;
  word = pillar::code_word(text);
  return true;
}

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
