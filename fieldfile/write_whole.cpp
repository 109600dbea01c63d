// A command's output is made under a temporary name beside its target and renamed over it at the
// end, so the target is whole or as it was. The temporary file goes on every way the command can
// fail or be stopped, but SIGKILL, which leaves it (OUT.part-PID) for the user to remove.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>
#include <new>

#include "fieldfile/fieldfile.h"

namespace fld::tool {
namespace {

// The temporary file's name, written out beforehand: a signal handler may only unlink it.
char PART[PATH_MAX];
volatile std::sig_atomic_t HAVE_PART = 0;

// The signals whose default action ends the process. SIGPIPE is among them: the writer's advisory
// lines go to standard output, which may be a pipe, while the file is being written. So are the
// faults a library may meet reading a damaged file (HDF5's SIGSEGV): the handler returns, the
// fault recurs with the default action, and the process ends by it as it would have.
constexpr int kEnding[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGUSR1,
                           SIGUSR2, SIGABRT, SIGSEGV, SIGBUS,  SIGFPE,  SIGILL};
struct sigaction BEFORE[std::size(kEnding)];
struct sigaction BEFORE_XFSZ;

extern "C" void remove_part(int sig) {
  const int saved = errno;
  if (HAVE_PART) ::unlink(PART);
  // The signal again, as the command found it: by default the process ends by it, so that its
  // status says so, as shells expect. It is blocked until this handler returns.
  for (std::size_t k = 0; k < std::size(kEnding); ++k)
    if (kEnding[k] == sig) ::sigaction(sig, &BEFORE[k], nullptr);
  ::raise(sig);
  errno = saved;
}

// Holds the temporary file's name for the handler while it lives, and removes the file when it
// goes unless kept.
class Temporary {
 public:
  explicit Temporary(const std::string& name) {
    std::memcpy(PART, name.c_str(), name.size() + 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    HAVE_PART = 1;
    struct sigaction action {};
    action.sa_handler = remove_part;
    sigfillset(&action.sa_mask);
    for (std::size_t k = 0; k < std::size(kEnding); ++k) {
      ::sigaction(kEnding[k], nullptr, &BEFORE[k]);
      // An ignored signal stays ignored (nohup, a background job's SIGINT).
      if (BEFORE[k].sa_handler != SIG_IGN) ::sigaction(kEnding[k], &action, nullptr);
    }
    // A file larger than the process may write is then a failed write (EFBIG), told like a full
    // disk, rather than an end by SIGXFSZ.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &BEFORE_XFSZ);
  }
  ~Temporary() {
    if (HAVE_PART) ::unlink(PART);
    HAVE_PART = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    ::sigaction(SIGXFSZ, &BEFORE_XFSZ, nullptr);
    for (std::size_t k = 0; k < std::size(kEnding); ++k)
      ::sigaction(kEnding[k], &BEFORE[k], nullptr);
  }
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;
  void keep() { HAVE_PART = 0; }
};

// A message that names the temporary file, as it names the writer's faults, names the target.
std::string naming(std::string text, const std::string& part, const std::string& target) {
  const std::string from = part + ":", to = target + ":";
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { ::close(fd_); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

 private:
  int fd_;
};

}  // namespace

Failure failure(const char* fmt, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  return {text};
}

std::string by_descriptor(int fd, const std::string& name) {
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? path : name;
}

namespace {

// Runs `write`; an exception of the standard library from within it is a Failure naming `source`.
Status told(const std::string& source, const std::function<Status(const Output&)>& write,
            const Output& out) {
  try {
    return write(out);
  } catch (const std::bad_alloc&) {
    return failure("%s: there is not enough memory to convert it", source.c_str());
  } catch (const std::exception& e) {
    return failure("%s: %s", source.c_str(), e.what());
  }
}

}  // namespace

bool write_whole(const std::string& target, const std::string& source,
                 const std::function<Status(const Output&)>& write) {
  struct stat st {};
  const bool exists = ::stat(target.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    Status written = told(source, write, {target, target});
    if (!written && !written.failure().line.empty()) complain("%s", written.failure().line.c_str());
    return static_cast<bool>(written);
  }
  // A symbolic link keeps naming the file: that file is replaced, as pillar writes through a link.
  std::string file = target;
  struct stat link {};
  if (exists && ::lstat(target.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    if (char* real = ::realpath(target.c_str(), nullptr)) {
      file = real;
      std::free(real);
    }
  }
  const std::string part = file + ".part-" + std::to_string(::getpid());
  if (part.size() >= sizeof PART) {
    complain("%s: the name is too long to write beside it", target.c_str());
    return false;
  }
  Temporary temporary(part);
  Status written = [&]() -> Status {
    // A file of this name is a killed run's (this process id's), and a link there is not followed.
    ::unlink(part.c_str());
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
      return failure("%s: cannot create %s beside it: %s", target.c_str(), part.c_str(),
                     std::strerror(errno));
    const Descriptor held(fd);
    if (Status made = told(source, write, {part, by_descriptor(fd, part)}); !made) return made;
    if (std::rename(part.c_str(), file.c_str()) != 0)
      return failure("%s: cannot rename %s over it: %s", target.c_str(), part.c_str(),
                     std::strerror(errno));
    temporary.keep();
    return {};
  }();
  if (!written && !written.failure().line.empty())
    complain("%s", naming(written.failure().line, part, target).c_str());
  return static_cast<bool>(written);
}

}  // namespace fld::tool
