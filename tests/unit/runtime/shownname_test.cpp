#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "runtime/runtime.h"

namespace {

using namespace std::string_literals;

// Control characters are escaped; a backslash, UTF-8 and every other byte stay as they are.
TEST(ShownName, EscapesControlCharactersAlone) {
  static const struct {
    std::string name, shown;
  } cases[] = {
      {"in.fld", "in.fld"},
      {"", ""},
      {"a\nb", "a\\nb"},
      {"\t\r", "\\t\\r"},
      {"\x1b[31mred", "\\x1b[31mred"},
      {"del\x7f", "del\\x7f"},
      {"nul\0x"s, "nul\\x00x"},
      {"\x01\x1f", "\\x01\\x1f"},
      {"a\\nb", "a\\nb"},
      {"température", "température"},
      {"\x80\xff", "\x80\xff"},
      {" ~", " ~"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(fld::detail::shown_name(c.name), c.shown);
  }
}

}  // namespace
