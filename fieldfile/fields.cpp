/*
 * Opens, steps through and closes field files on unit kUnit, and turns what goes wrong into
 * Failure exceptions. A caller of the reader repeats next() until it returns false; a caller of
 * the writer makes one write() per pair and then close(), or leaves that to the destructor. Both
 * classes close the same unit, so a reader destroyed while a writer is open would close the
 * writer's file under it.
 */
#include "fieldfile/fields.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "fieldfile/netcdf_file.h"
#include "fieldio/fieldio.h"
#include "sets/sets.h"
#include "units/units.h"

namespace fld::tool {

FieldReader::FieldReader(const std::string& file) : file_(file) {
  if (!pairs_.open(file_)) {
    pairs_.report();
    throw Failure("");
  }
}

FieldReader::~FieldReader() { units().close(kUnit); }

bool FieldReader::next(FieldPair& pair) {
  const Pairs::Next next = pairs_.next(true, false);
  if (next == Pairs::Next::end) return false;
  if (next == Pairs::Next::fault) {
    pairs_.report();
    throw Failure("");
  }
  // Tested before `pair` is touched, so the caller's pair keeps its earlier contents when this
  // fails.
  if (!pairs_.decoded())
    fail("%s: pair %" PRId64 " holds more than %" PRId64 " values, more than fieldfile decodes",
         file_.c_str(), pairs_.index(), kValues);
  pair.index = pairs_.index();
  pair.set = pairs_.sets();
  pair.label = pairs_.label();
  pair.text = pairs_.text();
  pair.values = pairs_.values();
  pair.text_bytes = pairs_.text_bytes();
  return true;
}

FieldWriter::FieldWriter(const std::string& file) {
  if (const int err = units().open_append(kUnit, file, Form::unformatted); err != 0)
    fail("%s: cannot create: %s", file.c_str(), std::strerror(err));
  open_ = true;
  // Opening for append keeps what the file held; ending the file at its start is what empties it.
  units().rewind(kUnit);
  units().end_file(kUnit);
}

FieldWriter::~FieldWriter() { close(); }

void FieldWriter::write(std::int64_t kind, std::int64_t step, std::int64_t name, std::int64_t level,
                        std::int64_t ilg, std::int64_t jlat, std::int64_t word7, std::int64_t npack,
                        double* values) {
  // Set word by word: SETLAB leaves a word alone for the value -1, a step or level like any other.
  const std::int64_t label[8] = {kind, step, name, level, ilg, jlat, word7, npack};
  std::copy(std::begin(label), std::end(label), IBUF.begin());
  PUTFLD2(kUnit, values, IBUF, kValues);
}

void FieldWriter::close() {
  // The flag lets close() be called twice: the destructor after an explicit close() leaves the
  // unit alone, whoever has opened it since.
  if (open_) units().close(kUnit);
  open_ = false;
}

std::string temporary_beside(const std::string& target) {
  return target + ".part-" + std::to_string(::getpid());
}

void rename_over(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0)
    fail("%s: cannot rename %s to it: %s", to.c_str(), from.c_str(), std::strerror(errno));
}

}  // namespace fld::tool
