// A command's output is made under a temporary name beside its target and renamed over it at the
// end, so the target is whole or as it was. The temporary file goes on every way the command can
// fail or be stopped, but SIGKILL, which leaves it (OUT.part-PID) for the user to remove. A file a
// library creates itself is made under a name of this program's choosing in the same directory,
// .fieldfile.part-PID, and given the temporary name at once.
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

// The temporary file's names, written out beforehand: a signal handler may only unlink them. MADE
// is the name a writer's library creates the file by, empty when write_whole makes it.
char PART[PATH_MAX];
char MADE[PATH_MAX];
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
  if (HAVE_PART) {
    ::unlink(PART);
    if (MADE[0] != '\0') ::unlink(MADE);
  }
  // The signal again, as the command found it: by default the process ends by it, so that its
  // status says so, as shells expect. It is blocked until this handler returns.
  for (std::size_t k = 0; k < std::size(kEnding); ++k)
    if (kEnding[k] == sig) ::sigaction(sig, &BEFORE[k], nullptr);
  ::raise(sig);
  errno = saved;
}

// Holds the temporary file's names for the handler while it lives, and removes the file when it
// goes unless kept.
class Temporary {
 public:
  Temporary(const std::string& name, const std::string& made) {
    std::memcpy(PART, name.c_str(), name.size() + 1);
    std::memcpy(MADE, made.c_str(), made.size() + 1);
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
    if (HAVE_PART) {
      ::unlink(PART);
      if (MADE[0] != '\0') ::unlink(MADE);
    }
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

// The temporary cannot be made. Where the directory refuses it, the user may well be able to
// write the file itself (as cp would), so the line says why the directory must be writable.
Status cannot_create(const std::string& target, const std::string& part, int err) {
  if (err == EACCES || err == EPERM || err == EROFS)
    return failure(
        "%s: cannot create %s beside it: %s; the output is written whole under a "
        "temporary name in its directory and then renamed, so the directory must be "
        "writable: write it into a directory you can write, then move it",
        target.c_str(), part.c_str(), std::strerror(err));
  return failure("%s: cannot create %s beside it: %s", target.c_str(), part.c_str(),
                 std::strerror(err));
}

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
                 const std::function<Status(const Output&)>& write, Creation creation) {
  struct stat st {};
  const bool exists = ::stat(target.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    Status written = told(source, write, {target, target, false, {}});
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
  const std::string pid = std::to_string(::getpid());
  const std::string part = file + ".part-" + pid;
  // A library may rewrite some bytes of a name it is handed (a backslash, a leading blank), so the
  // one it creates the file by is made of the directory's descriptor and a name of this program's.
  const std::size_t slash = file.rfind('/');
  const std::string dir = slash == std::string::npos ? "."
                          : slash == 0               ? "/"
                                                     : file.substr(0, slash);
  const std::string made_base = ".fieldfile.part-" + pid;
  const std::string part_base = part.substr(slash == std::string::npos ? 0 : slash + 1);
  const std::string made =
      creation == Creation::beforehand ? std::string() : file.substr(0, slash + 1) + made_base;
  if (part.size() >= sizeof PART || made.size() >= sizeof MADE) {
    complain("%s: the name is too long to write beside it", target.c_str());
    return false;
  }
  Temporary temporary(part, made);
  Status written = [&]() -> Status {
    // A file of these names is a killed run's (this process id's), and a link there is not
    // followed.
    ::unlink(part.c_str());
    int fd = -1;
    Output out;
    if (creation == Creation::beforehand) {
      fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd < 0) return cannot_create(target, part, errno);
      out = {part, by_descriptor(fd, part), false, {}};
    } else {
      ::unlink(made.c_str());
      // A directory the file cannot be made in is refused now, before the input is read, as when
      // the file is made here.
      fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0 || ::faccessat(fd, ".", W_OK, AT_EACCESS) != 0) {
        const int err = errno;
        if (fd >= 0) ::close(fd);
        return cannot_create(target, part, err);
      }
      out = {part, by_descriptor(fd, dir) + "/" + made_base, true, [&, fd]() -> Status {
               if (::renameat(fd, made_base.c_str(), fd, part_base.c_str()) != 0)
                 return failure("%s: cannot rename %s to %s beside it: %s", target.c_str(),
                                made.c_str(), part.c_str(), std::strerror(errno));
               return {};
             }};
    }
    const Descriptor held(fd);
    if (Status made_whole = told(source, write, out); !made_whole) return made_whole;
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
