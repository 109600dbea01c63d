/*
 * Renders a fault as message text, with a file position only for kinds that have one.
 */
#include "units/fault.h"

namespace fld {

std::string Fault::line() const {
  if (kind == FaultKind::open || kind == FaultKind::closed || kind == FaultKind::none)
    return shown.empty() ? what : shown + ": " + what;
  std::string line = shown;
  // A record below 1 is left out, giving "name: byte offset 40: what".
  if (record >= 1) line += ": record " + std::to_string(record) + " at";
  line += (record >= 1 ? " byte offset " : ": byte offset ") + std::to_string(offset) + ": ";
  return line + what;
}

}  // namespace fld
