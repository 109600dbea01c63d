// Lists a field file through the installed library: one line per pair (its number, kind, name,
// level and number of values), then the count. On a fault, the fault's line and status 1.
//
// With the CMake package: see CMakeLists.txt. With pkg-config:
//   PKG_CONFIG_PATH=$HOME/.local/lib/pkgconfig c++ main.cpp $(pkg-config --cflags --libs pillar)
#include <pillar/fieldfile.h>

#include <cstdio>
#include <string_view>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: consumer FILE\n");
    return 2;
  }
  pillar::Reader reader;
  if (!reader.open(argv[1])) {
    std::fprintf(stderr, "%s\n", reader.fault().message.c_str());
    return 1;
  }
  pillar::Pair pair;
  long long count = 0;
  pillar::Outcome outcome;
  while ((outcome = reader.next(pair)) == pillar::Outcome::pair) {
    ++count;
    const std::string_view kind = pair.label.kind_code(), name = pair.label.name_code();
    std::printf("%lld %.*s %.*s %lld %zu\n", count, static_cast<int>(kind.size()), kind.data(),
                static_cast<int>(name.size()), name.data(),
                static_cast<long long>(pair.label.level), pair.values.size());
  }
  if (outcome == pillar::Outcome::fault) {
    std::fprintf(stderr, "%s\n", reader.fault().message.c_str());
    return 1;
  }
  std::printf("%lld pairs\n", count);
  return 0;
}
