#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "binding/binding.h"
#include "runtime/stderr_write.h"
#include "units/units.h"

namespace fld::detail {
namespace {

constexpr std::size_t kCard = 80;

// A read that is not at the end of the deck and did not succeed ends the run.
bool read_card(std::span<char, kLineChars> LINE) {
  Units& u = units();
  std::fill(LINE.begin(), LINE.end(), ' ');
  const Io io = u.read_line(97, LINE.first(kCard));
  if (io == Io::error) u.fail_with(u.fault());
  return io == Io::ok;
}

void write_card(int unit, std::span<char, kLineChars> LINE) {
  units().write(unit, Fmt().a({LINE.data(), kCard}, static_cast<int>(kCard)));
}

bool separator(std::span<char, kLineChars> LINE) {
  const std::string_view card(LINE.data(), kCard);
  return card.substr(0, 5) == "+W 00" || card.substr(0, 4) == "*EOR";
}

}  // namespace

void input_cards(std::span<char, kLineChars> LINE) {
  Units& u = units();
  u.open(5, "Ftn_Unit_5", Form::formatted);
  u.open(97, "Input_Cards", Form::formatted);
  u.open(98, "Scratch", Form::formatted);
  u.rewind(5);
  u.rewind(97);
  u.rewind(98);

  while (read_card(LINE)) {
    if (!separator(LINE)) {
      write_card(5, LINE);
      continue;
    }
    // This run's share ends here; the rest of the deck is kept for the next run.
    u.end_file(5);
    u.rewind(5);
    while (read_card(LINE)) write_card(98, LINE);
    u.close(97);
    u.close(98);
    if (std::rename("Scratch", "Input_Cards") != 0)
      write_stderr(std::string("cannot rename Scratch to Input_Cards: ") + std::strerror(errno) +
                   "\n");
    return;
  }

  // No separator card: every card went to unit 5 and the deck is used up.
  u.end_file(5);
  u.rewind(5);
  u.rewind(97);
  u.end_file(97);
  u.close(97);
  u.close(98);
}

}  // namespace fld::detail
