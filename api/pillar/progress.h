// A one-line progress indicator on standard error, for programs that read a large input: the
// bytes done, the percent, the rate and the time left, redrawn in place at most four times a
// second, and cleared when it ends or before the run's own end writes a message. It never
// touches standard output.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <pillar/fieldfile.h>

namespace pillar {

enum class ProgressMode {
  automatic,  // shown when standard error is a terminal and the input a regular file
  on,  // shown whatever standard error is (without percent and time left when the size is not
       // known)
  off,
};

class PILLAR_API Progress {
 public:
  // `label` begins the line ("fieldfile export: in.fld"); `total` is the input's size in bytes,
  // -1 when it is no regular file.
  Progress(ProgressMode mode, std::string label, std::int64_t total);
  ~Progress();  // clears the line
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  bool shown() const;
  // Redraws the line for `done` bytes.
  void update(std::int64_t done);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pillar
