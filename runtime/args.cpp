// Command-line argument access over the argc/argv that main() hands over; nothing is copied.
#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>

#include "runtime/args.h"

namespace fld {

namespace {
int g_argc = 0;
char** g_argv = nullptr;
}  // namespace

void set_args(int argc, char** argv) {
  g_argc = argv != nullptr && argc > 0 ? argc : 0;
  g_argv = argv;
}

std::int64_t arg_count() { return g_argc > 0 ? g_argc - 1 : 0; }

std::string_view arg(std::int64_t n) {
  if (n < 0 || n >= g_argc || g_argv[n] == nullptr) return {};
  return g_argv[n];
}

void get_arg(std::int64_t n, std::span<char> out) {
  const std::string_view a = arg(n);
  const std::size_t k = std::min(a.size(), out.size());
  std::copy_n(a.data(), k, out.data());
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(k), out.end(), ' ');
}

}  // namespace fld
