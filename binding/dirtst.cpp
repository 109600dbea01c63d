#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "binding/binding.h"
#include "runtime/runtime.h"
#include "runtime/stderr_write.h"
#include "units/units.h"

extern char** environ;

namespace fld {
namespace {

// The probe tool is the one installed beside the running program, and no other: a dirprobe found
// on PATH may be anyone's. Empty when there is none.
std::string probe_tool() {
  std::array<char, PATH_MAX> self{};
  const ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
  if (n <= 0) return {};
  std::string path(self.data(), static_cast<std::size_t>(n));
  path.erase(path.rfind('/') + 1);
  path += "dirprobe";
  return ::access(path.c_str(), X_OK) == 0 ? path : std::string();
}

// A directory of this run's own for the probe's result, made afresh under $TMPDIR (or /tmp):
// no name that another program can know or make beforehand, so no file of anyone's is read,
// followed or removed as the result.
std::string private_directory() {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  dir += "/dirtst-XXXXXX";
  if (::mkdtemp(dir.data()) == nullptr) {
    detail::write_stderr("DIRTST: cannot make a directory for the probe's result (" +
                         detail::shown_name(dir) + "): " + std::strerror(errno) + "\n");
    return {};
  }
  return dir;
}

// Runs the tool on an argument vector, never through a shell, so no character of the path can
// change what is run. Its exit status is not used.
void run_probe(const std::string& tool, const std::string& path, const std::string& result) {
  std::string tool_arg(tool), path_arg(path), result_arg(result);
  char* argv[] = {tool_arg.data(), path_arg.data(), result_arg.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, tool.c_str(), nullptr, nullptr, argv, environ) != 0) return;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

void DIRTST(std::string_view ARG, bool& LDIR, std::int64_t& LENDIR, Text128& DIRNAM) {
  LDIR = false;
  LENDIR = static_cast<std::int64_t>(detail::trimmed_length(ARG));
  const std::string tool = probe_tool();
  if (tool.empty()) {
    detail::write_stderr("DIRTST: no dirprobe beside this program; " +
                         detail::shown_name(ARG.substr(0, static_cast<std::size_t>(LENDIR))) +
                         " is taken for no directory\n");
    return;
  }
  const std::string dir = private_directory();
  if (dir.empty()) return;
  const std::string result = dir + "/result";
  run_probe(tool, std::string(ARG.substr(0, static_cast<std::size_t>(LENDIR))), result);

  Units& u = units();
  const bool found = u.open_existing(98, result, Form::formatted) == 0;
  Io io = Io::ok;
  Fault fault;
  if (found) {
    u.rewind(98);
    io = u.read_line(98, DIRNAM);
    if (io == Io::end)
      fault = u.fault_here(98, FaultKind::framing, "the file ends before its first line");
    if (io == Io::error) fault = u.fault();
    u.close(98);
  }
  ::unlink(result.c_str());
  ::rmdir(dir.c_str());
  if (io != Io::ok) u.fail_with(fault);
  if (!found) return;
  LENDIR = static_cast<std::int64_t>(detail::trimmed_length({DIRNAM.data(), DIRNAM.size()}));
  LDIR = true;
}

}  // namespace fld
