// What went wrong with a file: one value, made where the fault is found and handed up unchanged
// through the unit layer, the pair reader and writer and the API. Only the routines that end the
// run (RECGET, RECPUT and the like) turn it into their printed line and code.
#pragma once

#include <cstdint>
#include <string>

namespace fld {

// The API's Fault::Kind has these, in this order.
enum class FaultKind {
  none,
  open,         // the file cannot be opened or created
  framing,      // the unit layer refused the record: broken markers, a cut, a file that changed
  short_label,  // a label record shorter than 64 bytes
  no_data,      // the file ends after a label record
  short_data,   // a data record shorter than its label calls for
  long_label,   // strict: a label record longer than 64 bytes
  long_data,    // strict: a data record longer than its label calls for
  density,      // label word 8 outside -32 ... 32
  too_large,    // the label calls for more data words than the buffer holds
  unsized,      // label words 5 and 6 give no size: negative, or past 64-bit arithmetic
  range,        // quantized range words that cannot be unpacked
  write,        // a record, or what was buffered, could not be written
  values,       // values or text that cannot be written as their label says
  closed,       // no file is open
  position,     // an offset outside the file, or a file that cannot be positioned (a pipe)
  layout,       // sets that make no dataset: a kind or shape it cannot take
};

struct Fault {
  FaultKind kind = FaultKind::none;
  std::string file;         // the file's name
  std::string shown;        // the name as the line shows it
  std::int64_t record = 0;  // from 1; 0 when not known
  std::int64_t offset = 0;  // byte offset of the record (or of the piece the framing names)
  std::int64_t asked = 0;   // words, for faults of size: asked for (or called for) and found
  std::int64_t found = 0;
  bool data = false;  // in a pair's data record; else in its label record, or in no record
  std::string what;   // what is wrong, without the place

  // The one form of a fault's line: "<file>: record R at byte offset O: <what>", without the
  // record when it is not known. A fault with no place in a file (one of opening, or of no file
  // open) is "<file>: <what>", or <what> alone when it names no file.
  std::string line() const;
};

}  // namespace fld
