// MACHTYP for tests that reach the layouts of 32-bit-word hosts by changing it: holds the host's
// own codes while the object lives (NC4TO8's first call sets them) and puts them back at its end.
#pragma once

#include "runtime/runtime.h"

namespace fld::test {

class HostWords {
 public:
  HostWords() {
    NC4TO8("    ");
    saved_ = MACHTYP;
  }
  ~HostWords() { MACHTYP = saved_; }
  HostWords(const HostWords&) = delete;
  HostWords& operator=(const HostWords&) = delete;

 private:
  Machtyp saved_;
};

}  // namespace fld::test
