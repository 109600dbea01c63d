// dirtst_program PATH: asks DIRTST whether PATH names a directory and prints "LDIR LENDIR DIRNAM"
// on standard output (DIRNAM only for a directory). The tests copy it where they choose, to see
// which probe tool it runs.
#include <cstdint>
#include <cstdio>
#include <string>

#include "binding/binding.h"
#include "runtime/args.h"
#include "runtime/runtime.h"

int main(int argc, char** argv) {
  fld::set_args(argc, argv);
  if (argc != 2) return 2;
  fld::Text128 path;
  fld::get_arg(1, path);
  bool LDIR = false;
  std::int64_t LENDIR = 0;
  fld::Text128 DIRNAM;
  DIRNAM.fill(' ');
  fld::DIRTST({path.data(), path.size()}, LDIR, LENDIR, DIRNAM);
  std::printf("%d %lld %.*s\n", LDIR ? 1 : 0, static_cast<long long>(LENDIR),
              LDIR ? static_cast<int>(LENDIR) : 0, DIRNAM.data());
  fld::normal_stop();
}
