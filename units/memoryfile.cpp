/*
 * Serves the File calls from a byte string held in a shared Memory, so whoever else holds that
 * Memory can inspect the bytes or place failures while the file is in use. Reads and writes use up
 * a pending interrupt first, then look at the placed offsets, and only then move bytes.
 */
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "units/file.h"

namespace fld {
namespace {

class MemoryFile final : public File {
 public:
  explicit MemoryFile(std::shared_ptr<Memory> memory) : m_(std::move(memory)) {}

  bool regular() const override { return true; }
  std::int64_t read(char* into, std::size_t n, std::int64_t at) override {
    if (interrupted()) return -EINTR;
    // The bytes asked for decide, not those present: with read_fail_at = 100, 64 bytes at 40 would
    // reach 104 and fail with nothing copied, while 60 bytes at 40 pass.
    if (m_->read_fail_at >= 0 && at + static_cast<std::int64_t>(n) > m_->read_fail_at)
      return -m_->read_errno;
    const auto size = static_cast<std::int64_t>(m_->bytes.size());
    if (at >= size) return 0;
    const auto k = std::min(n, static_cast<std::size_t>(size - at));
    std::memcpy(into, m_->bytes.data() + at, k);
    return static_cast<std::int64_t>(k);
  }
  std::int64_t write(const char* from, std::size_t n, std::int64_t at) override {
    ++m_->writes;
    if (interrupted()) return -EINTR;
    auto k = static_cast<std::int64_t>(n);
    bool fails = false;
    if (m_->fail_at >= 0 && at + k > m_->fail_at) {
      // With fail_at = 100, 50 bytes at 80 store 20 and return 20; the next write, at 100, has k =
      // 0 and returns the error.
      k = std::max<std::int64_t>(m_->fail_at - at, 0);
      fails = true;
    } else if (m_->short_at > at && m_->short_at < at + k) {
      k = m_->short_at - at;
      // Cleared once used, so a caller's retry for the remaining bytes goes through.
      m_->short_at = -1;
    }
    if (k > 0) {
      // A write starting past the end leaves zero bytes in the gap, since resize fills with them.
      if (static_cast<std::int64_t>(m_->bytes.size()) < at + k)
        m_->bytes.resize(static_cast<std::size_t>(at + k));
      std::memcpy(m_->bytes.data() + at, from, static_cast<std::size_t>(k));
    }
    // Bytes before the failure are written, as a file system that fills up writes them.
    if (fails && k == 0) return -m_->fail_errno;
    return k;
  }
  bool reserve(std::int64_t, std::size_t) override { return false; }
  bool reserving_pays() override { return false; }
  int truncate(std::int64_t size) override {
    m_->bytes.resize(static_cast<std::size_t>(size));
    return 0;
  }
  std::int64_t size() override { return static_cast<std::int64_t>(m_->bytes.size()); }
  bool is(dev_t, ino_t) override { return false; }
  int close() override { return 0; }

 private:
  bool interrupted() {
    if (m_->interrupts == 0) return false;
    --m_->interrupts;
    return true;
  }
  std::shared_ptr<Memory> m_;
};

}  // namespace

std::unique_ptr<File> memory_file(std::shared_ptr<Memory> memory) {
  return std::make_unique<MemoryFile>(std::move(memory));
}

}  // namespace fld
