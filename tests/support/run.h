// Running a built program of the project in a directory, as a user would from a shell, and
// capturing what it printed and how it ended.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fld::test {

struct Run {
  int status = -1;                // the exit status, or 128 + the signal number
  bool timed_out = false;         // killed after its time ran out
  std::string out;                // standard output
  std::string err;                // standard error
  std::string program;            // the program run, where known
  std::vector<std::string> argv;  // the argument vector it was run with, where known
  // Its peak resident memory in bytes. Linux counts in it the peak of the test process when the
  // child was started, so a test that measures a run holds little itself.
  std::int64_t peak_bytes = 0;
};

// Runs the program at `path` in `dir` with the argument vector `argv` (argv[0] included, so a
// test chooses the program name the run sees). `env` entries "NAME=value" are added to the
// environment, "NAME=" alone removes NAME. Standard input is empty. A run still going after
// `timeout_seconds` (when above 0) is killed.
Run run_program(const std::string& path, const std::string& dir,
                const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                int timeout_seconds = 0);

// The same with standard output a pipe whose reading end is already closed; `out` stays empty.
Run run_into_closed_pipe(const std::string& path, const std::string& dir,
                         const std::vector<std::string>& argv);

// The built pillar, run as "pillar" with the arguments `args`.
Run run_pillar(const std::string& dir, const std::vector<std::string>& args,
               const std::vector<std::string>& env = {}, int timeout_seconds = 0);

// The built fieldfile, run as "fieldfile" with the arguments `args`.
Run run_fieldfile(const std::string& dir, const std::vector<std::string>& args,
                  const std::vector<std::string>& env = {});

}  // namespace fld::test
