// Sets: the consecutive pairs of one field on its successive levels. The set reader and the field
// writer between a program and the record layer, and the rules by which pairs form a set.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "fieldio/fieldio.h"
#include "runtime/runtime.h"

namespace fld {

// Reads the next set from unit NF: the consecutive pairs of one field on its successive levels.
// A set begins at the next pair that is not "LABL" or "CHAR" and takes every following pair that
// is not "LABL" or "CHAR", has the first pair's name and another level than the first pair; the
// pair that ends it is stepped back over, so the next call reads it again.
//
// Level k is unpacked into G from (k - 1) * NWDS (NWDS = label words 5 x 6 of the first pair,
// doubled for "SPEC" and "FOUR"), and LEV(k) is its level. NLEV counts the pairs of the set, and
// IBUF(1 ... 8) is the label of its last pair. OK is false (NLEV = 0) when no set is left.
//
// Every level of a set holds as many values as its first: a later level of another size is
// damage, which prints one line naming its label record and both sizes and ends the run with
// GETSET2 -1. The whole set is always read, but nothing is stored past G or LEV: FITS is false
// when some level was left out because it did not fit, and G then does not hold the set.
//
// G holds each level's values as RECUP2 unpacks them. With MEND false, the values of a level of
// density 1 read straight into G may keep the negative-zero pattern: for a caller that moves the
// values on through a pass that makes it zero (the column writer), which is then the only pass
// that looks for it.
void GETSET2(std::int64_t NF, std::span<double> G, std::span<std::int64_t> LEV, std::int64_t& NLEV,
             std::span<std::int64_t> IBUF, std::int64_t MAXPK, bool& OK, bool& FITS,
             bool MEND = true);

namespace detail {
// The set rules, for any program that groups pairs as the set reader does: a pair of a kind other
// than "LABL" and "CHAR" holds a field; one that holds a field continues a set when it has the
// name INITN of the set's first pair and another level than its level INITL.
inline bool holds_field(std::int64_t KIND) { return !holds_text(KIND); }
inline bool continues_set(std::span<const std::int64_t> IBUF, std::int64_t INITN,
                          std::int64_t INITL) {
  return holds_field(IBUF[0]) && IBUF[2] == INITN && IBUF[3] != INITL;
}
}  // namespace detail

// Packs the values G behind the label in IBUF(1 ... 8) and writes the pair on unit NF. The label
// words come back as they were, whatever packing did to them; for densities of 2 and more G comes
// back holding the quantized values.
void PUTFLD2(std::int64_t NF, double* G, std::span<std::int64_t> IBUF, std::int64_t MAXPK);

// The writer of a set's columns: pairs of one label, only label word 4 (the point) and the
// values changing between them. What RECPK2 and RECPUT would work out from the label at every
// pair (its sizes, that its values go out as they are, the written form of its character words)
// is worked out once for the set, and a block of columns goes into the unit's buffer in one step
// whenever the buffer takes it as it is. The pairs are those PUTFLD2 writes; a record that cannot
// be written ends the run as in RECPUT.
class ColumnWriter {
 public:
  static constexpr std::int64_t kBlock = 8;  // the most columns of one block

  // Takes the label IBUF(1 ... 8) that the columns of unit NF share: one whose values go out as
  // they are (any kind but "LABL" and "CHAR", density -1, 0 or 1). COLUMN holds kBlock columns of
  // the label's data words, for blocks the buffer does not take; it must outlive the writer.
  ColumnWriter(std::int64_t NF, std::span<const std::int64_t> IBUF, std::span<double> COLUMN);
  // Writes the columns of the points FIRST ... FIRST + n - 1 (n <= kBlock), label word 4 the
  // point: column b holds G(b), G(b + NWDS), G(b + 2 NWDS), ..., one value per level. Values are
  // moved, never computed; at density 1 their negative zeros are written as zeros.
  void write(std::int64_t FIRST, const double* G, std::int64_t NWDS, std::int64_t n);

 private:
  // A pair as it lies in the buffer: the label record and the data record, each framed.
  std::size_t pair_bytes() const {
    return Units::framed(kLabelBytes) + Units::framed(static_cast<std::size_t>(words_) * 8);
  }
  static constexpr std::size_t kLabelBytes = 64;
  void write_one(std::int64_t WORD4, const double* column);

  int unit_;
  std::array<std::int64_t, 8> label_{};  // as its words are written
  std::int64_t words_ = 0;
  bool mend_ = false;
  std::span<double> column_;
};

}  // namespace fld
