// The process-wide binding records and the text helper the binding routines share.
#include <string_view>

#include "binding/binding.h"

namespace fld {

Jclpntu JCLPNTU;
Jclpntc JCLPNTC;
Jclpntp JCLPNTP;
Jclpnta JCLPNTA;
Jclpntd JCLPNTD;
Jclpntr JCLPNTR;
Jclpnte JCLPNTE;

namespace detail {

std::size_t trimmed_length(std::string_view text) {
  const std::size_t last = text.find_last_not_of(' ');
  return last == std::string_view::npos ? 0 : last + 1;
}

}  // namespace detail

}  // namespace fld
