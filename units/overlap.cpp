// The overlap policy: whether a full buffer is handed to the writer thread or written at once.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "units/connection.h"

namespace fld {
namespace {

// The machine as the POSIX system shows it.
class PosixLoad final : public Load {
 public:
  int cpus() override {
    static const int cpus = [] {
      cpu_set_t set;
      CPU_ZERO(&set);
      return ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    }();
    return cpus;
  }
  // The fourth field of /proc/loadavg ("0.52 0.58 0.59 3/467 12345"); 0 when it cannot be read.
  int runnable() override {
    const int fd = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[128];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return 0;
    text[n] = '\0';
    const char* p = text;
    for (int field = 0; field < 3 && p != nullptr; ++field)
      if ((p = std::strchr(p, ' ')) != nullptr) ++p;
    return p != nullptr ? std::atoi(p) : 0;
  }
};

PosixLoad posix_load;
Load* load = &posix_load;

// Whether the writer thread would find a CPU of its own: the tasks ready to run, less this
// connection's own (the calling thread, and the writer while blocks are in flight), leave two of
// the CPUs this process may use, one for each thread. Runs that already fill every core (a batch
// of one run per core) are slowed by threads of their own, not sped up. Looked at again every 16
// blocks, so that the last runs of a batch, alone again, write behind once more.
thread_local int countdown = 0;
thread_local bool spare = true;

bool cpus_to_spare(int own) {
  if (countdown-- > 0) return spare;
  countdown = 16;
  spare = load->runnable() - own + 2 <= load->cpus();
  return spare;
}

}  // namespace

void set_load(Load* l) {
  load = l != nullptr ? l : &posix_load;
  countdown = 0;
}

namespace detail {

bool overlap_possible() { return load->cpus() >= 2; }

bool overlaps(const Connection& c) {
  return c.behind && (!c.adaptive || cpus_to_spare(c.in_flight > 0 ? 2 : 1));
}

}  // namespace detail
}  // namespace fld
