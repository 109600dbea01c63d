// GFORTRAN_CONVERT_UNIT, read with the grammar gfortran's run-time library accepts, but strictly:
// gfortran ignores a malformed value, which would turn a typing error into wrong numbers.
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "runtime/runtime.h"
#include "runtime/stderr_write.h"
#include "units/convert.h"

namespace fld {

namespace {

constexpr std::int64_t kLargestUnit = 2147483647;  // a unit number is a default Fortran integer

// One pass over the text; the first fault ends it with its reason.
class ConvertParser {
 public:
  ConvertParser(std::string_view text, std::array<bool, kUnits>& big, std::string& why)
      : s_(text), big_(big), why_(why) {}

  bool value() {
    if (s_.empty()) return true;
    if (!entry(true)) return false;
    while (at_ < s_.size()) {
      if (s_[at_] != ';') return stray();
      ++at_;
      if (at_ == s_.size()) return fault("nothing after the last ';'");
      if (!entry(false)) return false;
    }
    return true;
  }

 private:
  // A mode alone (the default, first entry only), mode ':' units, or a bare unit list. Starts
  // on a character.
  bool entry(bool first) {
    if (is_digit(s_[at_])) return units(list_big_);
    if (!is_word(s_[at_])) return stray();
    const std::size_t start = at_;
    while (at_ < s_.size() && is_word(s_[at_])) ++at_;
    const std::string_view word = s_.substr(start, at_ - start);
    bool big = false;
    if (!mode(word, big)) {
      return fault("unknown keyword \"" + std::string(word) +
                   "\"; expected native, swap, big_endian or little_endian");
    }
    if (at_ < s_.size() && s_[at_] == ':') {
      ++at_;
      if (at_ == s_.size() || s_[at_] == ';') {
        return fault("missing unit list after \"" + std::string(word) + ":\"");
      }
      list_big_ = big;
      return units(big);
    }
    if (!first) {
      return fault(
          std::string(1, '"').append(word).append("\" after ';' needs ':' and a unit list"));
    }
    big_.fill(big);
    return true;
  }

  // item { ',' item }, item := N | N '-' M
  bool units(bool big) {
    for (;;) {
      std::int64_t lo = 0;
      if (!number(lo)) return false;
      std::int64_t hi = lo;
      if (at_ < s_.size() && s_[at_] == '-') {
        ++at_;
        if (!number(hi)) return false;
        if (lo > hi) {
          return fault("range " + std::to_string(lo) + "-" + std::to_string(hi) +
                       " runs backwards");
        }
      }
      for (std::int64_t u = lo; u <= hi && u < kUnits; ++u) big_[static_cast<std::size_t>(u)] = big;
      if (at_ == s_.size() || s_[at_] != ',') return true;
      ++at_;
    }
  }

  bool number(std::int64_t& n) {
    if (at_ >= s_.size()) return fault("missing unit number at the end");
    if (!is_digit(s_[at_])) return stray();
    const std::size_t start = at_;
    n = 0;
    bool too_large = false;
    for (; at_ < s_.size() && is_digit(s_[at_]); ++at_) {
      n = too_large ? n : n * 10 + (s_[at_] - '0');
      too_large = too_large || n > kLargestUnit;
    }
    if (too_large) {
      return fault("unit number " + std::string(s_.substr(start, at_ - start)) + " is too large");
    }
    return true;
  }

  static bool mode(std::string_view word, bool& big) {
    static constexpr struct {
      std::string_view name;
      bool big;
    } kModes[] = {
        {"native", false}, {"little_endian", false}, {"swap", true}, {"big_endian", true}};
    for (const auto& m : kModes) {
      if (same_ignoring_case(word, m.name)) {
        big = m.big;
        return true;
      }
    }
    return false;
  }

  static bool same_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k) {
      if (std::tolower(static_cast<unsigned char>(a[k])) != b[k]) return false;
    }
    return true;
  }

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }
  static bool is_word(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

  bool stray() {  // the character at at_ does not belong there
    const std::string where = " at character " + std::to_string(at_ + 1);
    if (s_[at_] == ' ' || s_[at_] == '\t') {
      return fault("blank" + where + "; blanks are not allowed");
    }
    return fault("unexpected '" + std::string(1, s_[at_]) + "'" + where);
  }

  bool fault(std::string reason) {
    why_ = std::move(reason);
    return false;
  }

  std::string_view s_;
  std::size_t at_ = 0;
  std::array<bool, kUnits>& big_;
  std::string& why_;
  bool list_big_ = true;  // a bare unit list takes the mode of the exception before it
};

}  // namespace

bool Convert::parse(std::string_view text, std::string& why) {
  std::array<bool, kUnits> big{};
  if (!ConvertParser(text, big, why).value()) return false;
  big_ = big;
  return true;
}

Convert Convert::from_environment() {
  Convert c;
  const char* value = std::getenv("GFORTRAN_CONVERT_UNIT");
  if (value == nullptr) return c;
  std::string why;
  if (!c.parse(value, why)) {
    detail::write_stderr("GFORTRAN_CONVERT_UNIT=\"" + std::string(value) + "\": " + why + "\n");
    abort_run();
  }
  return c;
}

}  // namespace fld
