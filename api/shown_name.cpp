/*
 * Offers the library's internal shown_name through the public interface, unchanged.
 */
#include <pillar/fieldfile.h>

#include "runtime/runtime.h"

namespace pillar {

std::string shown_name(std::string_view name) { return fld::detail::shown_name(name); }

}  // namespace pillar
