// The one reader of label and data record pairs: the framing comes from the unit layer, the pair
// rules are kept here, and every fault comes back as a value that names the record and its byte
// offset. It prints nothing and ends nothing; RECGET, RDBUF, RDSKIP and the API are built on it.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "fieldio/fieldio.h"

namespace fld::detail {

struct ReadOptions {
  std::int64_t capacity = kMaxWords;  // data words the caller's buffer holds
  // A pair larger than the capacity is a fault; otherwise it is read for its range words alone
  // and checked for its size, and Pair::whole is false.
  bool refuse_larger = true;
  // Also refuses a label record longer than 64 bytes and a data record longer than its label
  // calls for, which are otherwise read for the words their label calls for.
  bool strict = false;
  // Refuses a label whose word 5 or 6 is negative (a "LABL" record aside, whose size they do not
  // give): such a label gives no layout, and read leniently it is a level of no values.
  bool refuse_negative = false;
  // values() into a caller's array makes the negative zeros of density 1 zero, as IEEEUP does;
  // a caller that mends them itself as it moves the values on leaves them to that pass.
  bool mend = true;
};

// The pair just read: its label's sizes, worked out once, and where its records lie.
struct Pair {
  Sizes sizes;
  std::int64_t words = 0;  // data words the label calls for
  bool whole = false;      // its data words are all in IBUF(9 ...)
  std::int64_t label_offset = 0;
  std::int64_t data_offset = 0;
};

// Reads unit NF of the units it is given, which must outlive it; a reader of its own units meets
// no other reader. It keeps no options: each step that checks a pair is told them, so that no
// call inherits what an earlier one asked for.
class PairReader {
 public:
  PairReader(Units& u, std::int64_t NF) : units_(u), unit_(static_cast<int>(NF)) {}
  // The process-wide units().
  explicit PairReader(std::int64_t NF) : PairReader(units(), NF) {}

  // Each step is Io::ok, Io::end or Io::error, the fault then in fault().
  // One record: its first words.size() words into `words`, the rest skipped (an empty span skips
  // it whole). Io::end only where the file ends at a record boundary.
  Io record(std::span<std::int64_t> words);
  // The next label record into IBUF(1 ... 8), its character words in host order and its level
  // signed. Io::end where the file ends where a label record would begin.
  Io label(std::span<std::int64_t> IBUF, const ReadOptions& o);
  // Skips the data record behind the label just read.
  Io skip();
  // The data record behind the label just read, into IBUF(9 ...) fixed up for this host, after the
  // label's density and sizes are checked against the options.
  Io data(std::span<std::int64_t> IBUF, Pair& pair, const ReadOptions& o);
  // The checks data() makes of the label just read, before anything more is read: its density, its
  // sizes (into pair.sizes and pair.words) and the capacity. A caller that sizes its buffer to the
  // label asks this first, so that no buffer is made for a label refused.
  Io measure(std::span<const std::int64_t> IBUF, Pair& pair, const ReadOptions& o);
  // The one door for a pair's values, after label(): with `to` null, the data record into
  // IBUF(9 ...) as data() reads it; else its NWDS values into `to` as RECUP2 unpacks them (negative
  // zeros of density 1 made zero, unless o.mend is false), by the route the record allows:
  // quantized words unpacked from the unit's buffer where they lie whole there, IEEE or host words
  // read straight to `to`, else through IBUF(9 ...). The caller names `to` once measure() has sized
  // the pair. The faults are data()'s.
  Io values(std::span<std::int64_t> IBUF, Pair& pair, double* to, const ReadOptions& o);
  const Fault& fault() const { return fault_; }

 private:
  // data() for a quantized label (density 2 and more, not text) whose data record lies whole in
  // the unit's buffer in host byte order: `payload` then points at its words there (at any
  // alignment, valid until the unit's next request) and only its range words are copied to
  // IBUF(9 ...) and checked. Otherwise `payload` is nullptr
  // and the record is read into IBUF(9 ...) as data() reads it. The faults are data()'s.
  Io data_in_place(std::span<std::int64_t> IBUF, Pair& pair, const char*& payload,
                   const ReadOptions& o);
  // data() for a label whose data words are host words as they are (density 0 or 1, not text):
  // they go to `to`, which holds pair.words of them once measure() has sized the pair, and IBUF's
  // data part is left as it was. Negative zeros are not mended here.
  Io words_to(std::span<const std::int64_t> IBUF, Pair& pair, std::int64_t* to,
              const ReadOptions& o);
  Io check(std::span<const std::int64_t> IBUF, Pair& pair, std::int64_t room, const ReadOptions& o);
  // Reads the data record into `to`, the words the label calls for or the range words alone; with
  // `in_place`, where the unit's buffer holds all of them, points it at them there instead.
  Io read_data(Pair& pair, std::span<std::int64_t> to, const char** in_place, const ReadOptions& o);
  // data() and data_in_place(), the latter with `payload`.
  Io data_at(std::span<std::int64_t> IBUF, Pair& pair, const char** payload, const ReadOptions& o);
  Io unit_fault(bool data);
  [[gnu::format(printf, 7, 8)]] Io own_fault(FaultKind kind, bool data, Units::Place at,
                                             std::int64_t asked, std::int64_t found,
                                             const char* fmt, ...);

  Units& units_;
  int unit_;
  Units::Place label_at_;
  Units::Place data_at_;
  Fault fault_;
};

// Ends the run on a pair that cannot be read, as RECGET does: the line of the fault on unit 6 (and
// on standard error what the file seems to be), a label refused for its size or density with the
// lines of its own, then XIT("RECGET", -1 or -2). `what` names the record ("CANNOT READ THE DATA
// RECORD").
[[noreturn]] void read_failed(std::int64_t NF, const PairReader& reader,
                              std::span<const std::int64_t> IBUF, std::int64_t MAXPK,
                              std::string_view what);

}  // namespace fld::detail
