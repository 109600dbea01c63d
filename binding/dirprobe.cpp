// dirprobe PATH RESULT: when PATH names a directory, creates the file RESULT holding PATH as its
// first line; otherwise writes nothing. RESULT must not exist yet, and is never reached through a
// symbolic link, so the probe cannot be made to overwrite a file of someone else's. Exit status 0
// for a directory, 1 for anything else, 2 when the result cannot be written.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: dirprobe PATH RESULT\n", stderr);
    return 2;
  }
  struct stat st {};
  if (::stat(argv[1], &st) != 0 || !S_ISDIR(st.st_mode)) return 1;
  const int fd = ::open(argv[2], O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::fprintf(stderr, "dirprobe: cannot create %s: %s\n", argv[2], std::strerror(errno));
    return 2;
  }
  const bool written = write_all(fd, std::string(argv[1]) + "\n");
  const int err = errno;
  if (::close(fd) == 0 && written) return 0;
  std::fprintf(stderr, "dirprobe: cannot write %s: %s\n", argv[2],
               std::strerror(written ? errno : err));
  ::unlink(argv[2]);  // a result cut short is no answer
  return 2;
}
