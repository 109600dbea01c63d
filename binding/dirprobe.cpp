// dirprobe PATH RESULT: when PATH names a directory, writes PATH as the first line of the file
// RESULT; otherwise writes nothing. Exit status 0 for a directory, 1 for anything else, 2 when
// the result cannot be written. The directory probe of the binding routines runs it.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: dirprobe PATH RESULT\n", stderr);
    return 2;
  }
  struct stat st{};
  if (::stat(argv[1], &st) != 0 || !S_ISDIR(st.st_mode)) return 1;
  std::FILE* out = std::fopen(argv[2], "w");
  if (out == nullptr) {
    std::fprintf(stderr, "dirprobe: cannot write %s: %s\n", argv[2], std::strerror(errno));
    return 2;
  }
  const bool ok = std::fprintf(out, "%s\n", argv[1]) >= 0;
  return std::fclose(out) == 0 && ok ? 0 : 2;
}
