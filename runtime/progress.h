// A one-line progress indicator on standard error: the bytes of the input done, the percent, the
// rate and the time left, redrawn in place. It never touches standard output or the listing.
#pragma once

#include <cstdint>
#include <string>

namespace fld {

enum class ProgressMode {
  automatic,  // shown when standard error is a terminal and the input a regular file
  on,  // shown whatever standard error is (without percent and time left when the size is not
       // known)
  off,
};

class Progress {
 public:
  // `label` begins the line ("pillar: in.fld"); `total` is the input's size, -1 when it is no
  // regular file.
  Progress(ProgressMode mode, std::string label, std::int64_t total);
  ~Progress();  // clears the line
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  bool shown() const { return shown_; }
  // Redraws the line for `done` bytes, at most four times a second.
  void update(std::int64_t done);

 private:
  bool shown_;
  std::string label_;
  std::int64_t total_;
  double start_ = 0.0, drawn_ = -1.0;
};

namespace detail {
// Clears the line of the indicator being shown, if any, as every message on standard error does
// first: the run's end calls it before the program's own output is written out. Writes nothing
// when no line is shown.
void clear_progress();
}  // namespace detail

}  // namespace fld
