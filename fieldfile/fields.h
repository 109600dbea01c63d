// The record layer as export and import see it: pairs read in order, grouped into sets by the set
// rules, and fields written through the record writer. The one place those commands touch the
// reader and the writer.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "fieldfile/fieldfile.h"

namespace fld::tool {

// One pair as read, valid until the next read.
struct FieldPair {
  std::int64_t index = 0;  // 1, 2, ... in the file
  std::int64_t set = 0;    // the set it belongs to, 1, 2, ...; that of the last field for text
  std::span<const std::int64_t> label;
  bool text = false;
  std::span<const double> values;  // a field's decoded values
  std::string_view text_bytes;     // a text pair's characters
};

class FieldReader {
 public:
  // Opens `file` (unit 1); a Failure when it cannot.
  explicit FieldReader(const std::string& file);
  ~FieldReader();
  FieldReader(const FieldReader&) = delete;
  FieldReader& operator=(const FieldReader&) = delete;
  // The next pair, decoded; false at the end of the file. A damaged file, or a pair too large to
  // decode, is a Failure naming the pair.
  bool next(FieldPair& pair);

 private:
  std::string file_;
  Pairs pairs_;
};

class FieldWriter {
 public:
  // Creates `file` (unit 1), empty; a Failure when it cannot.
  explicit FieldWriter(const std::string& file);
  ~FieldWriter();  // closes the unit if still open
  FieldWriter(const FieldWriter&) = delete;
  FieldWriter& operator=(const FieldWriter&) = delete;
  // Writes one pair of `values` (ILG x JLAT of them) at density `npack`. For densities of 2 and
  // more the values come back quantized.
  void write(std::int64_t kind, std::int64_t step, std::int64_t name, std::int64_t level,
             std::int64_t ilg, std::int64_t jlat, std::int64_t word7, std::int64_t npack, double* values);
  void close();

 private:
  bool open_ = false;
};

// A file name beside `target` in its directory that no other run uses, for writing `target`
// whole and renaming it at the end.
std::string temporary_beside(const std::string& target);
// Renames `from` to `to`; a Failure when it cannot.
void rename_over(const std::string& from, const std::string& to);

}  // namespace fld::tool
