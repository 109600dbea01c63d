// The overlap policy: whether a full buffer is handed to the writer thread or written at once.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <string_view>

#include "units/connection.h"

namespace fld {
namespace {

// The machine as the POSIX system shows it.
class PosixLoad final : public Load {
 public:
  void allowed(std::vector<int>& cpus) override {
    cpus.clear();
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  }
  bool stat(std::string& text) override {
    const int fd = ::open("/proc/stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    text.clear();
    char chunk[4096];
    ssize_t n;
    while ((n = ::read(fd, chunk, sizeof chunk)) > 0)
      text.append(chunk, static_cast<std::size_t>(n));
    ::close(fd);
    return n == 0 && !text.empty();
  }
};

PosixLoad posix_load;
Load* load = &posix_load;

std::int64_t number(std::string_view& s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  std::int64_t v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  s.remove_prefix(static_cast<std::size_t>(r.ptr - s.data()));
  return v;
}

}  // namespace

namespace detail {

bool CpuWatch::read(Load& l, Sample& s) {
  if (!l.stat(text_)) return false;
  l.allowed(cpus_);
  std::sort(cpus_.begin(), cpus_.end());
  s = {};
  std::string_view rest = text_;
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (line.starts_with("procs_running ")) {
      line.remove_prefix(14);
      s.running = number(line);
      continue;
    }
    // "cpuN user nice system idle iowait irq softirq steal guest guest_nice": guest time is
    // counted in user time already.
    if (!line.starts_with("cpu") || line.size() < 4 || line[3] < '0' || line[3] > '9') continue;
    line.remove_prefix(3);
    const auto cpu = static_cast<int>(number(line));
    ++s.machine;
    if (!std::binary_search(cpus_.begin(), cpus_.end(), cpu)) continue;
    std::int64_t f[8];
    for (auto& v : f) v = number(line);
    ++s.cpus;
    s.idle += f[3] + f[4];
    s.busy += f[0] + f[1] + f[2] + f[5] + f[6];
    s.steal += f[7];
  }
  return s.cpus > 0;
}

bool CpuWatch::spare(Load& l, bool behind) {
  Sample now;
  if (!read(l, now)) return spare_;
  if (!seen_ || now.cpus != last_.cpus) {
    seen_ = true;
    last_ = now;
    // No time has passed to look at yet. Without an affinity set narrower than the machine, the
    // tasks ready to run are those of this process's CPUs: two of them free for the writer (the
    // calling thread is among those running). Within a narrower set they say nothing of its
    // CPUs, and the first blocks are written behind until a look over time says otherwise.
    spare_ = now.cpus < now.machine || now.running - (behind ? 2 : 1) + 2 <= now.cpus;
    known_ = now.cpus >= now.machine;
    return spare_;
  }
  const std::int64_t idle = now.idle - last_.idle;
  const std::int64_t total = idle + (now.busy - last_.busy) + (now.steal - last_.steal);
  // The counters move a tick (10 ms) at a time: a look over less than a tick of each CPU keeps
  // the answer, and the time until the next look is counted in.
  if (total < now.cpus) return spare_;
  last_ = now;
  // CPUs idle on average over the time since the last look. While blocks go behind, the
  // writer's own work is in the busy time: half a CPU left over is enough to go on.
  const double free = static_cast<double>(idle) * now.cpus / static_cast<double>(total);
  spare_ = free >= (behind ? 0.5 : 1.0);
  known_ = true;
  return spare_;
}

namespace {
// Looked at every 16 blocks, so that the last runs of a batch, alone again, write behind once
// more; each thread that writes keeps its own view.
thread_local CpuWatch watch;
thread_local int countdown = 0;
}  // namespace

bool overlap_possible() {
  std::vector<int> cpus;
  load->allowed(cpus);
  return cpus.size() >= 2;
}

bool overlaps(Connection& c) {
  if (!c.behind) return false;
  if (!c.adaptive) return true;
  bool spare = watch.answer();
  if (countdown-- <= 0) {
    countdown = 16;
    spare = watch.spare(*load, c.in_flight > 0);
  }
  // A guess is enough to go on writing behind, not to try it: the trials wait for a known answer.
  if (!spare || !watch.known()) {
    c.times.refused();
    return false;
  }
  c.times.allowed();
  return c.times.behind();
}

}  // namespace detail

double BlockTimes::median() {
  std::nth_element(cost_, cost_ + kTrial / 2, cost_ + kTrial);
  return cost_[kTrial / 2];
}

void BlockTimes::refused() {
  step_ = Step::try_sync;
  n_ = 0;
  last_ = -1;
  sync_wall_ = sync_cpu_ = 0;
  decided_ = false;
  refused_ = true;
}

void BlockTimes::settle(bool behind) {
  // A choice confirmed holds twice as long before it is tried again; a new one holds as the first
  // did, and writing at once four times as long: it cannot turn slower than itself, and each trial
  // behind that loses costs the run what writing behind loses.
  const int first = behind ? kSettled : 4 * kSettled;
  hold_ = decided_ && behind == behind_ ? 2 * hold_ : first;
  decided_ = true;
  behind_ = behind;
  step_ = Step::settled;
  n_ = 0;
}

void BlockTimes::done(std::size_t bytes, std::int64_t now, std::int64_t cpu) {
  const std::int64_t last = last_, last_cpu = last_cpu_;
  last_ = now;
  last_cpu_ = cpu;
  if (last < 0 || bytes == 0) return;  // no block before it to time it from
  const double cost = static_cast<double>(now - last) / static_cast<double>(bytes);
  // The first blocks of a trial behind fill the writer's queue and wait for nothing; the first of
  // a trial of writing at once waits for the blocks still in flight. Neither is counted.
  const int skip = step_ == Step::try_behind ? kWarm : 1;
  if (step_ != Step::settled && n_ >= skip) {
    cost_[n_ - skip] = cost;
    if (step_ == Step::try_sync) {
      sync_wall_ += now - last;
      sync_cpu_ += cpu - last_cpu;
    }
  }
  ++n_;
  switch (step_) {
    case Step::try_sync:
      if (n_ == 1 + kTrial) {
        sync_cost_ = median();
        if (static_cast<double>(sync_cpu_) < kOwnCpu * static_cast<double>(sync_wall_)) {
          settle(false);
        } else {
          step_ = Step::try_behind;
          n_ = 0;
        }
      }
      break;
    case Step::try_behind:
      if (n_ == kWarm + kTrial) settle(median() < kGain * sync_cost_);
      break;
    case Step::settled:
      if (n_ == hold_) {
        step_ = Step::try_sync;
        n_ = 0;
        sync_wall_ = sync_cpu_ = 0;
      }
      break;
  }
}

void set_load(Load* l) {
  load = l != nullptr ? l : &posix_load;
  detail::watch = {};
  detail::countdown = 0;
}

}  // namespace fld
