// The one reader of label and data record pairs: the framing comes from the unit layer, the pair
// rules are kept here, and every fault comes back as a value that names the record and its byte
// offset. It prints nothing and ends nothing; RECGET, RDBUF, RDSKIP and fieldfile are built on it.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "fieldio/fieldio.h"

namespace fld::detail {

enum class FaultKind {
  framing,       // the unit layer refused the record: broken markers, a cut, a file that changed
  short_label,   // a label record shorter than 64 bytes
  no_data,       // the file ends after a label record
  short_data,    // a data record shorter than its label calls for
  density,       // label word 8 outside -32 ... 32
  too_large,     // the label calls for more data words than the buffer holds
  unsized,       // label words 5 and 6 give a size past 64-bit arithmetic
  long_label,    // strict: a label record longer than 64 bytes
  long_data,     // strict: a data record longer than its label calls for
  range,         // quantized range words that cannot be unpacked
};

// The views stay valid until the reader, or the unit layer, meets the next fault.
struct Fault {
  FaultKind kind = FaultKind::framing;
  bool data = false;          // in the data record; else in the label record
  std::string_view file;
  std::int64_t record = 0;    // from 1; 0 when not known
  std::int64_t offset = 0;    // byte offset of the record (or of the piece the framing names)
  std::int64_t asked = 0;     // words, for faults of size: asked for (or called for) and found
  std::int64_t found = 0;
  std::string_view what;      // the one wording of the fault
  std::string_view line;      // "<file>: record <record> at byte offset <offset>: <what>"
};

struct ReadOptions {
  std::int64_t capacity = kMaxWords;  // data words the caller's buffer holds
  // A pair larger than the capacity is a fault; otherwise it is read for its range words alone
  // and checked for its size, and Pair::whole is false.
  bool refuse_larger = true;
  // Also refuses a label record longer than 64 bytes and a data record longer than its label
  // calls for, which are otherwise read for the words their label calls for.
  bool strict = false;
};

// The pair just read: its label's sizes, worked out once, and where its records lie.
struct Pair {
  Sizes sizes;
  std::int64_t words = 0;        // data words the label calls for
  bool whole = false;            // its data words are all in IBUF(9 ...)
  std::int64_t label_offset = 0;
  std::int64_t data_offset = 0;
};

enum class Step { ok, end, fault };

// Reads unit NF of the units it is given, which must outlive it; a reader of its own units meets
// no other reader.
class PairReader {
 public:
  PairReader(Units& u, std::int64_t NF, const ReadOptions& options = {})
      : units_(u), unit_(static_cast<int>(NF)), options_(options) {}
  // The process-wide units().
  explicit PairReader(std::int64_t NF, const ReadOptions& options = {})
      : PairReader(units(), NF, options) {}

  // One record: its first words.size() words into `words`, the rest skipped (an empty span skips
  // it whole). Step::end only where the file ends at a record boundary.
  Step record(std::span<std::int64_t> words);
  // The next label record into IBUF(1 ... 8), its character words in host order and its level
  // signed. Step::end where the file ends where a label record would begin.
  Step label(std::span<std::int64_t> IBUF);
  // Skips the data record behind the label just read.
  Step skip();
  // The data record behind the label just read, into IBUF(9 ...) fixed up for this host, after the
  // label's density and sizes are checked against the options.
  Step data(std::span<std::int64_t> IBUF, Pair& pair);
  // The checks data() makes of the label just read, before anything more is read: its density, its
  // sizes (into pair.sizes and pair.words) and the capacity. A caller that sizes its buffer to the
  // label asks this first, so that no buffer is made for a label refused.
  Step measure(std::span<const std::int64_t> IBUF, Pair& pair);
  // The options apply from the next call on.
  void set_options(const ReadOptions& options) { options_ = options; }

  const Fault& fault() const { return fault_; }

 private:
  Step check(std::span<const std::int64_t> IBUF, Pair& pair, std::int64_t room);
  Step unit_fault(bool data);
  [[gnu::format(printf, 7, 8)]] Step own_fault(FaultKind kind, bool data, Units::Place at,
                                              std::int64_t asked, std::int64_t found,
                                              const char* fmt, ...);

  Units& units_;
  int unit_;
  ReadOptions options_;
  Units::Place label_at_;
  Fault fault_;
  char text_[640];  // the reader's own fault line
};

}  // namespace fld::detail
