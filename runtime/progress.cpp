/*
 * Keeps one status line on standard error, rewritten in place with carriage returns and no
 * newline. Each drawing records its length in LINE_LENGTH and installs clear_line as the
 * before_message hook, so a message sent through write_stderr erases the line first. Erasing
 * resets both, and the next drawing installs them again.
 */
#include "runtime/progress.h"

#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <ctime>

#include "runtime/stderr_write.h"

namespace fld {
namespace {

// The length of the line now on the terminal, for clearing it from the end of the run.
volatile std::size_t LINE_LENGTH = 0;

double now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Bytes in the units of 1000 that disks are sold in: "812 kB", "12.3 MB", "2.01 GB".
std::string bytes_text(double b) {
  static const char* const kUnits[] = {"B", "kB", "MB", "GB", "TB", "PB"};
  int u = 0;
  // The bound on u keeps the index inside kUnits; from 1000 PB on, the number just grows.
  while (b >= 1000.0 && u < 5) {
    b /= 1000.0;
    ++u;
  }
  char text[32];
  std::snprintf(text, sizeof text,
                u == 0 || b >= 100.0 ? "%.0f %s"
                : b >= 10.0          ? "%.1f %s"
                                     : "%.2f %s",
                b, kUnits[u]);
  return text;
}

// Rounds to the nearest second: 59.6 gives "1:00", 3725.4 gives "1:02:05".
std::string time_text(double seconds) {
  const auto s = static_cast<std::int64_t>(seconds + 0.5);
  char text[32];
  if (s >= 3600)
    std::snprintf(text, sizeof text, "%" PRId64 ":%02" PRId64 ":%02" PRId64, s / 3600, s / 60 % 60,
                  s % 60);
  else
    std::snprintf(text, sizeof text, "%" PRId64 ":%02" PRId64, s / 60, s % 60);
  return text;
}

void clear_line() {
  const std::size_t n = LINE_LENGTH;
  if (n == 0) return;
  // Holds the longest line update() draws: 250 blanks between two carriage returns take 252 bytes.
  char blanks[256];
  std::size_t k = 0;
  blanks[k++] = '\r';
  while (k <= n && k < sizeof blanks - 1) blanks[k++] = ' ';
  blanks[k++] = '\r';
  LINE_LENGTH = 0;
  detail::before_message = nullptr;
  detail::write_stderr_raw({blanks, k});
}

}  // namespace

Progress::Progress(ProgressMode mode, std::string label, std::int64_t total)
    : shown_(mode == ProgressMode::on ||
             (mode == ProgressMode::automatic && total >= 0 && ::isatty(STDERR_FILENO) == 1)),
      label_(std::move(label)),
      total_(total),
      start_(now()) {}

Progress::~Progress() {
  if (shown_) clear_line();
}

void Progress::update(std::int64_t done) {
  if (!shown_) return;
  const double t = now();
  // drawn_ stays negative until the first drawing, so the first call is not held back.
  if (drawn_ >= 0.0 && t - drawn_ < 0.25) return;
  drawn_ = t;
  const double elapsed = t - start_;
  // The average since construction, not the current speed: 50 MB of 200 MB after 10 s gives 5 MB/s
  // and "0:30 left".
  const double rate = elapsed > 0.0 ? static_cast<double>(done) / elapsed : 0.0;
  std::string line = label_ + ": " + bytes_text(static_cast<double>(done));
  if (total_ > 0) {
    const double part = static_cast<double>(done) / static_cast<double>(total_);
    char percent[16];
    std::snprintf(percent, sizeof percent, "%.0f%%", 100.0 * part);
    line += " of " + bytes_text(static_cast<double>(total_)) + ", " + percent;
  }
  if (rate > 0.0) {
    line += ", " + bytes_text(rate) + "/s";
    if (total_ > 0 && done <= total_)
      line += ", " + time_text(static_cast<double>(total_ - done) / rate) + " left";
  }
  line = line.substr(0, 250);
  // The new line is drawn over the old one, blanks covering what was longer.
  std::string drawn = "\r" + line;
  if (line.size() < LINE_LENGTH) drawn += std::string(LINE_LENGTH - line.size(), ' ');
  // The raw writer bypasses before_message, which would otherwise blank the old line before each
  // redraw.
  detail::write_stderr_raw(drawn);
  LINE_LENGTH = line.size();
  detail::before_message = clear_line;
}

void detail::clear_progress() { clear_line(); }

}  // namespace fld
