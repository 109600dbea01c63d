/*
 * Passes the public progress line through to the library's internal one, held behind a pointer so
 * that internal types stay in this source.
 */
#include <pillar/progress.h>

#include <utility>

#include "runtime/progress.h"

namespace pillar {

struct Progress::Impl {
  fld::Progress line;
};

namespace {

fld::ProgressMode internal(ProgressMode mode) {
  switch (mode) {
    case ProgressMode::on: return fld::ProgressMode::on;
    case ProgressMode::off: return fld::ProgressMode::off;
    // A value outside the enumeration falls through to automatic as well.
    case ProgressMode::automatic: break;
  }
  return fld::ProgressMode::automatic;
}

}  // namespace

Progress::Progress(ProgressMode mode, std::string label, std::int64_t total)
    : impl_(new Impl{fld::Progress(internal(mode), std::move(label), total)}) {}
Progress::~Progress() = default;
bool Progress::shown() const { return impl_->line.shown(); }
void Progress::update(std::int64_t done) { impl_->line.update(done); }

}  // namespace pillar
