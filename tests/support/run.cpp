/*
 * Starts programs with posix_spawn, waits for them, and gathers their output and ending into a
 * Run. run_pillar and run_fieldfile put a program name before the arguments and go through
 * run_program, which builds the environment, sends both outputs to files in a TempDir and reads
 * them once the child is reaped. run_into_closed_pipe shares the spawn and status helpers but
 * passes the test's own environment on unchanged.
 */
#include "support/run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "support/support.h"

extern char** environ;

namespace fld::test {

namespace {

// Spawns the program with standard input empty, standard output `out_fd` (or the file `out` when
// it is -1) and standard error the file `err`; returns its process id.
pid_t spawn(const std::string& path, const std::string& dir, const std::vector<std::string>& argv,
            std::vector<char*>& vars, const std::string& out, int out_fd, const std::string& err) {
  // The pointers borrow the strings of `argv`, which must outlive the posix_spawn call; the list
  // ends with a null pointer, as exec requires.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (out_fd >= 0)
    posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
  else
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // File actions run in the order added, so relative output paths are opened from the caller's
  // directory before the child moves to `dir`.
  posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  pid_t pid = 0;
  const int e = posix_spawn(&pid, path.c_str(), &fa, nullptr, args.data(), vars.data());
  posix_spawn_file_actions_destroy(&fa);
  // posix_spawn returns the error number itself, so errno is not consulted.
  if (e != 0) throw std::runtime_error("cannot run " + path + ": " + std::strerror(e));
  return pid;
}

// A child killed by SIGKILL, signal 9, gives 137, as a shell reports it.
int exit_status(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

Run run_into_closed_pipe(const std::string& path, const std::string& dir,
                         const std::vector<std::string>& argv) {
  std::vector<char*> vars;
  for (char** e = environ; *e != nullptr; ++e) vars.push_back(*e);
  vars.push_back(nullptr);
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  // Closed before the spawn, so that the child inherits no reading end and its writes to the pipe
  // fail.
  close(fds[0]);
  TempDir capture;
  const pid_t pid = spawn(path, dir, argv, vars, "", fds[1], capture.file("stderr"));
  close(fds[1]);
  int status = 0;
  // A signal caught by the test process can interrupt the wait; only then is it repeated.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  Run r;
  r.status = exit_status(status);
  r.err = read_file(capture.file("stderr"));
  r.program = path;
  r.argv = argv;
  return r;
}

Run run_program(const std::string& path, const std::string& dir,
                const std::vector<std::string>& argv, const std::vector<std::string>& env,
                int timeout_seconds) {
  std::vector<std::string> envs;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    // The key keeps its "=", so an entry for "A=" replaces "A=1" but leaves "AB=1" alone.
    const std::string key = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const std::string& x : env) replaced |= x.substr(0, x.find('=') + 1) == key;
    if (!replaced) envs.push_back(entry);
  }
  // "NAME=" ends at its "=" and is not added; the loop above has already dropped the inherited
  // NAME, so the variable is gone.
  for (const std::string& x : env)
    if (x.find('=') + 1 < x.size()) envs.push_back(x);

  std::vector<char*> vars;
  // These pointers lead into `envs`, which must not change from here until the spawn.
  for (const std::string& v : envs) vars.push_back(const_cast<char*>(v.c_str()));
  vars.push_back(nullptr);

  TempDir capture;
  const std::string out = capture.file("stdout"), err = capture.file("stderr");
  const pid_t pid = spawn(path, dir, argv, vars, out, -1, err);
  Run r;
  int status = 0;
  rusage use{};
  if (timeout_seconds > 0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    for (;;) {
      // With WNOHANG, 0 means the child still runs, so the loop polls about once a millisecond
      // until it ends or the deadline passes.
      const pid_t done = wait4(pid, &status, WNOHANG, &use);
      if (done == pid || (done < 0 && errno != EINTR)) break;
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        r.timed_out = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // Without a time limit this is the only wait; after a kill it reaps the child and fetches its
  // status and usage.
  if (timeout_seconds <= 0 || r.timed_out) {
    while (wait4(pid, &status, 0, &use) < 0 && errno == EINTR) {
    }
  }
  r.status = exit_status(status);
  // Linux gives ru_maxrss in units of 1024 bytes: 2048 becomes 2097152.
  r.peak_bytes = static_cast<std::int64_t>(use.ru_maxrss) * 1024;
  r.out = read_file(out);
  r.err = read_file(err);
  r.program = path;
  r.argv = argv;
  return r;
}

Run run_pillar(const std::string& dir, const std::vector<std::string>& args,
               const std::vector<std::string>& env, int timeout_seconds) {
  std::vector<std::string> argv = {"pillar"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(PILLAR_EXECUTABLE, dir, argv, env, timeout_seconds);
}

Run run_fieldfile(const std::string& dir, const std::vector<std::string>& args,
                  const std::vector<std::string>& env) {
  std::vector<std::string> argv = {"fieldfile"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(FIELDFILE_EXECUTABLE, dir, argv, env);
}

}  // namespace fld::test
