#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <string>
#include <string_view>

#include "binding/binding.h"
#include "units/units.h"

extern char** environ;

namespace fld {
namespace {

constexpr std::string_view kResult = ".tmp_dirtst";

// The probe tool is installed beside the running program; elsewhere it is looked up on PATH.
std::string probe_tool() {
  std::array<char, PATH_MAX> self{};
  const ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
  if (n > 0) {
    std::string path(self.data(), static_cast<std::size_t>(n));
    path.erase(path.rfind('/') + 1);
    path += "dirprobe";
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return "dirprobe";
}

// Runs the tool on an argument vector, never through a shell, so no character of the path can
// change what is run. Its exit status is not used.
void run_probe(const std::string& path) {
  const std::string tool = probe_tool();
  std::string result(kResult);
  char* argv[] = {const_cast<char*>(tool.c_str()), const_cast<char*>(path.c_str()),
                  result.data(), nullptr};
  pid_t pid = 0;
  const bool found = tool.find('/') != std::string::npos;
  const int err = found ? posix_spawn(&pid, tool.c_str(), nullptr, nullptr, argv, environ)
                        : posix_spawnp(&pid, tool.c_str(), nullptr, nullptr, argv, environ);
  if (err != 0) return;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

void DIRTST(std::string_view ARG, bool& LDIR, std::int64_t& LENDIR, Text128& DIRNAM) {
  LDIR = false;
  LENDIR = static_cast<std::int64_t>(detail::trimmed_length(ARG));
  run_probe(std::string(ARG.substr(0, static_cast<std::size_t>(LENDIR))));

  Units& u = units();
  if (u.open_existing(98, kResult, Form::formatted) != 0) return;
  u.rewind(98);
  if (const Io io = u.read_line(98, DIRNAM); io != Io::ok) {
    if (io == Io::end) u.describe(98, "the file ends before its first line");
    u.fail_with_fault();
  }
  u.close(98);
  ::unlink(std::string(kResult).c_str());
  LENDIR = static_cast<std::int64_t>(detail::trimmed_length({DIRNAM.data(), DIRNAM.size()}));
  LDIR = true;
}

}  // namespace fld
