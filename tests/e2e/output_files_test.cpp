// fieldfile make, export and import write their output whole or not at all, under a temporary
// name beside it that is renamed over it at the end. Nothing is lost: a run that fails leaves the
// old file as it was, and an output that is the input is refused. Nothing is left behind: the
// temporary file goes whatever the failure or the signal that ends the run, but SIGKILL.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/netcdf_tools.h"
#include "support/run.h"
#include "support/support.h"

extern char** environ;

namespace {

using fld::test::entries;
using fld::test::fieldfile_ok;
using fld::test::read_file;
using fld::test::run_fieldfile;
using fld::test::run_in;
using fld::test::TempDir;
using fld::test::write_file;
using Result = fld::test::Run;

std::vector<std::string> make_args(const std::string& out, const std::string& dims, int levels,
                                   int steps, const std::string& density = "1") {
  std::string list = "1";
  for (int k = 2; k <= levels; ++k) list += "," + std::to_string(k);
  return {"make",
          out,
          "--kind",
          "GRID",
          "--dims",
          dims.substr(0, dims.find(' ')),
          dims.substr(dims.find(' ') + 1),
          "--levels",
          list,
          "--steps",
          std::to_string(steps),
          "--name",
          "TEMP",
          "--density",
          density,
          "--force"};
}

// A command line for the shell: each word quoted.
std::string shell_words(const std::vector<std::string>& args) {
  std::string line = FIELDFILE_EXECUTABLE;
  for (const std::string& a : args) line += " '" + a + "'";
  return line;
}

// Starts fieldfile in `dir` with every signal at its default action and unblocked, as a
// foreground command of a shell has them, its output thrown away.
pid_t start(const std::string& dir, const std::vector<std::string>& args) {
  std::vector<std::string> words = {"fieldfile"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  const int e = posix_spawn(&pid, FIELDFILE_EXECUTABLE, &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  EXPECT_EQ(e, 0) << std::strerror(e);
  return pid;
}

// A small tmpfs mounted on a directory of its own for the object's life; `mounted()` is false
// where mounting is not allowed.
class SmallDisk {
 public:
  explicit SmallDisk(const std::string& size) {
    std::filesystem::create_directory(dir_.file("disk"));
    mounted_ = ::mount("tmpfs", path().c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
    why_ = mounted_ ? "" : std::strerror(errno);
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(path().c_str(), MNT_DETACH);
  }
  std::string path() const { return dir_.file("disk"); }
  std::string file(const std::string& name) const { return path() + "/" + name; }
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }

 private:
  TempDir dir_;
  bool mounted_ = false;
  std::string why_;
};

// A field file of 22 MB and, with netCDF, its export, which take a few tenths of a second to
// write: a signal sent once the temporary file is there reaches the run while it writes.
struct BigInputs {
  TempDir dir;
  BigInputs(bool netcdf) {
    fieldfile_ok(dir, make_args("big.fld", "128 64", 35, 10));
    if (netcdf) fieldfile_ok(dir, {"export", "big.fld", "big.nc"});
  }
};

struct Command {
  std::vector<std::string> args;  // OUT is the second word
  bool netcdf;
};

std::vector<Command> writing_commands(const std::string& inputs, const std::string& out) {
  return {{make_args(out + ".fld", "128 64", 35, 10), false},
          {{"export", inputs + "/big.fld", out + ".nc", "--force"}, true},
          {{"export", inputs + "/big.fld", out + ".nc", "--classic", "--force"}, true},
          {{"import", inputs + "/big.nc", out + ".fld", "--force"}, true}};
}

// ---------------------------------------------------------------------------------------------

TEST(FieldfileOutput, AnEndingSignalLeavesTheOldFileAndNoTemporary) {
  const bool netcdf = fld::test::fieldfile_has_netcdf();
  const BigInputs inputs(netcdf);
  // SIGSEGV stands for a fault inside the netCDF library; its end must leave no core file here.
  const rlimit no_core{0, 0};
  ASSERT_EQ(setrlimit(RLIMIT_CORE, &no_core), 0);
  // A sanitizer build ends by its own report, not by the signal, unless it leaves SIGSEGV alone.
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string options = asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : "";
  ASSERT_EQ(setenv("ASAN_OPTIONS", (options + "handle_segv=0").c_str(), 1), 0);
  for (const Command& c : writing_commands(inputs.dir.path(), "out")) {
    if (c.netcdf && !netcdf) continue;
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGSEGV}) {
      const std::string out = c.args[c.args[0] == "make" ? 1 : 2];
      SCOPED_TRACE(c.args[0] + " " + c.args.back() + " " + out + ", signal " + strsignal(sig));
      TempDir dir;
      write_file(dir.file(out), "old");
      const pid_t pid = start(dir.path(), c.args);
      const std::string part = dir.file(out + ".part-" + std::to_string(pid));
      int status = 0;
      bool ended = false;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!std::filesystem::exists(part) && std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
          ended = true;
          break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      EXPECT_FALSE(ended) << "the run ended before its temporary file was seen, status " << status;
      if (!ended) {
        kill(pid, sig);
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
      }
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "status " << status;
      EXPECT_EQ(entries(dir.path()), std::vector<std::string>{out});
      EXPECT_EQ(read_file(dir.file(out)), "old");
    }
  }
}

// The netCDF library drops a leading blank or control character from a name and takes a backslash
// for a separator; the files are handed to it by their descriptors, so every name works.
TEST(FieldfileOutput, NamesTheNetcdfLibraryWouldRewrite) {
  if (!fld::test::fieldfile_has_netcdf()) GTEST_SKIP() << "fieldfile was built without netCDF";
  for (const char* name : {" lead.nc", "\tlead.nc",
                           "\x1b"
                           "lead.nc",
                           "back\\slash.nc", "a \\b.nc"}) {
    for (const char* format : {"--deflate", "--classic"}) {
      SCOPED_TRACE(std::string("'") + name + "' " + format);
      TempDir dir;
      fieldfile_ok(dir, make_args("in.fld", "9 5", 3, 2));
      std::vector<std::string> args = {"export", "in.fld", name, format};
      if (std::string(format) == "--deflate") args.push_back("1");
      fieldfile_ok(dir, args);
      EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{name, "in.fld"}));
      fieldfile_ok(dir, {"import", name, std::string(name) + ".fld"});
      EXPECT_EQ(read_file(dir.file(std::string(name) + ".fld")), read_file(dir.file("in.fld")));
      EXPECT_EQ(entries(dir.path()),
                (std::vector<std::string>{name, std::string(name) + ".fld", "in.fld"}));
    }
  }
}

// As pillar refuses two names of one file: the same name, another path, a symbolic link, a hard
// link; with or without --force, before anything is written.
TEST(FieldfileOutput, AnOutputThatIsTheInputIsRefused) {
  if (!fld::test::fieldfile_has_netcdf()) GTEST_SKIP() << "fieldfile was built without netCDF";
  TempDir dir;
  fieldfile_ok(dir, make_args("in.fld", "9 5", 3, 2));
  fieldfile_ok(dir, {"export", "in.fld", "x.nc"});
  std::filesystem::create_symlink("in.fld", dir.file("soft.fld"));
  std::filesystem::create_symlink("x.nc", dir.file("soft.nc"));
  std::filesystem::create_hard_link(dir.file("in.fld"), dir.file("hard.fld"));
  const std::string in = read_file(dir.file("in.fld")), nc = read_file(dir.file("x.nc"));
  const std::vector<std::string> before = entries(dir.path());
  const std::vector<std::string> cases[] = {
      {"import", "x.nc", "x.nc", "--force"},
      {"import", "x.nc", "./x.nc"},
      {"import", "soft.nc", "x.nc", "--force"},
      {"export", "in.fld", "./in.fld", "--force"},
      {"export", "in.fld", "in.fld"},
      {"export", "in.fld", "soft.fld", "--force"},
      {"export", "hard.fld", "in.fld", "--force"},
      {"export", "in.fld", "hard.fld", "--classic", "--force"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0] + " " + args[1] + " " + args[2]);
    const Result r = run_fieldfile(dir.path(), args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "fieldfile: " + args[0] + ": " + args[1] + " and " + args[2] +
                         " name the same file; the output cannot replace its own input\n");
    EXPECT_EQ(entries(dir.path()), before);
    EXPECT_EQ(read_file(dir.file("in.fld")), in);
    EXPECT_EQ(read_file(dir.file("x.nc")), nc);
  }
}

// A file the user may write, in a directory the user may not: the output is made whole beside it,
// which the directory refuses, so each command says why and what to do, and leaves the file as it
// was. The superuser may write anything, so the runs are made as an ordinary user then.
TEST(FieldfileOutput, ADirectoryThatCannotBeWrittenIsRefusedWithWhatToDo) {
  const bool root = ::geteuid() == 0;
  if (root && ::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is missing";
  const bool netcdf = fld::test::fieldfile_has_netcdf();
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  fieldfile_ok(dir, make_args("in.fld", "4 3", 2, 1));
  if (netcdf) fieldfile_ok(dir, {"export", "in.fld", "in.nc"});
  const std::string locked = dir.file("locked");
  ASSERT_EQ(::mkdir(locked.c_str(), 0777), 0);
  write_file(locked + "/out", "the old file");
  ASSERT_EQ(::chmod((locked + "/out").c_str(), 0666), 0);
  ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
  write_file(dir.file("fieldfile"), read_file(FIELDFILE_EXECUTABLE));
  ASSERT_EQ(::chmod(dir.file("fieldfile").c_str(), 0755), 0);
  std::vector<std::vector<std::string>> runs = {make_args("locked/out", "4 3", 2, 1),
                                                {"select", "in.fld", "locked/out", "--force"}};
  if (netcdf) {
    runs.push_back({"export", "in.fld", "locked/out", "--force"});
    runs.push_back({"import", "in.nc", "locked/out", "--force"});
  }
  for (std::vector<std::string> args : runs) {
    SCOPED_TRACE(args[0]);
    args.insert(args.begin(), "./fieldfile");
    std::string program = dir.file("fieldfile");
    if (root) {
      args.insert(args.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
      program = "/usr/bin/setpriv";
    }
    const Result r = fld::test::run_program(program, dir.path(), args, {}, 60);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("fieldfile: locked/out: cannot create locked/out.part-"))
        << r.err;
    EXPECT_TRUE(r.err.ends_with(
        " beside it: Permission denied; the output is written whole under a temporary name in its "
        "directory and then renamed, so the directory must be writable: write it into a directory "
        "you can write, then move it\n"))
        << r.err;
    EXPECT_EQ(read_file(locked + "/out"), "the old file");
    EXPECT_EQ(entries(locked), std::vector<std::string>{"out"});
  }
  ASSERT_EQ(::chmod(locked.c_str(), 0755), 0);
}

// A full disk fails the run with one line saying so, status 1, the old file kept byte for byte and
// nothing left; a netCDF-4 file whose close fails ends the run with that line, not a crash.
TEST(FieldfileOutput, AFullDiskKeepsTheOldFile) {
  const SmallDisk disk("1m");
  if (!disk.mounted())
    GTEST_SKIP() << "cannot mount a small tmpfs here (" << disk.why()
                 << "); AFileSizeLimitKeepsTheOldFile covers the same failure";
  const bool netcdf = fld::test::fieldfile_has_netcdf();
  const BigInputs inputs(netcdf);
  for (const Command& c : writing_commands(inputs.dir.path(), disk.file("out"))) {
    if (c.netcdf && !netcdf) continue;
    const std::string out = c.args[c.args[0] == "make" ? 1 : 2];
    SCOPED_TRACE(c.args[0] + " " + c.args.back() + " " + out);
    write_file(out, "old");
    const Result r = run_fieldfile(inputs.dir.path(), c.args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("fieldfile: ")) << r.err;
    EXPECT_NE(r.err.find(out + ": "), std::string::npos) << r.err;
    EXPECT_TRUE(r.err.ends_with(": No space left on device\n")) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(entries(disk.path()), std::vector<std::string>{out.substr(out.rfind('/') + 1)});
    EXPECT_EQ(read_file(out), "old");
    std::filesystem::remove(out);
  }
}

// A file larger than the process may write (ulimit -f) is a failed write like a full disk, not an
// end by SIGXFSZ that leaves a part of the file.
TEST(FieldfileOutput, AFileSizeLimitKeepsTheOldFile) {
  const bool netcdf = fld::test::fieldfile_has_netcdf();
  const BigInputs inputs(netcdf);
  for (const Command& c : writing_commands(inputs.dir.path(), "out")) {
    if (c.netcdf && !netcdf) continue;
    const std::string out = c.args[c.args[0] == "make" ? 1 : 2];
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    TempDir dir;
    write_file(dir.file(out), "old");
    const int status =
        run_in(dir.path(), "ulimit -f 2048 && exec " + shell_words(c.args) + " 2> err.txt");
    const std::string err = read_file(dir.file("err.txt"));
    EXPECT_EQ(status, 1) << err;
    EXPECT_TRUE(err.starts_with("fieldfile: ")) << err;
    EXPECT_NE(err.find(out + ": "), std::string::npos) << err;
    EXPECT_TRUE(err.ends_with(": File too large\n")) << err;
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"err.txt", out}));
    EXPECT_EQ(read_file(dir.file(out)), "old");
  }
}

TEST(FieldfileOutput, ANewFileTakesTheUmask) {
  const bool netcdf = fld::test::fieldfile_has_netcdf();
  TempDir dir;
  fieldfile_ok(dir, make_args("in.fld", "9 5", 3, 2));
  write_file(dir.file("old.fld"), "old");
  std::filesystem::permissions(dir.file("old.fld"), std::filesystem::perms::owner_read |
                                                        std::filesystem::perms::owner_write);
  std::vector<std::vector<std::string>> commands = {make_args("new.fld", "9 5", 3, 2),
                                                    make_args("old.fld", "9 5", 3, 2)};
  if (netcdf) {
    commands.push_back({"export", "in.fld", "new.nc"});
    commands.push_back({"import", "new.nc", "new2.fld"});
  }
  for (const auto& args : commands) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    ASSERT_EQ(run_in(dir.path(), "umask 027 && " + shell_words(args) + " > /dev/null"), 0);
    struct stat st {};
    ASSERT_EQ(::stat(dir.file(args[0] == "export"   ? args[2]
                              : args[0] == "import" ? args[2]
                                                    : args[1])
                         .c_str(),
                     &st),
              0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
  }
}

// The netCDF library creates the file export writes, by an open that makes it (O_EXCL), and no
// open empties a file: a file emptied by a later open is written out to the disk when it is
// closed. The old output is still replaced only at the end, and nothing else is left.
TEST(FieldfileOutput, ExportHasTheLibraryCreateItsFile) {
  NEED("command -v strace", "strace");
  for (const char* format : {"--classic", "--deflate"}) {
    SCOPED_TRACE(format);
    TempDir dir;
    fieldfile_ok(dir, make_args("in.fld", "9 5", 3, 2));
    write_file(dir.file("out.nc"), "old");
    std::vector<std::string> args = {"export", "in.fld", "out.nc", "--force", format};
    if (std::string(format) == "--deflate") args.push_back("1");
    // The leak checker of a sanitizer build cannot run under strace.
    ASSERT_EQ(run_in(dir.path(),
                     "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 strace -f -e "
                     "trace=open,openat,creat -o trace.txt " +
                         shell_words(args) + " > /dev/null"),
              0);
    const std::string trace = read_file(dir.file("trace.txt"));
    EXPECT_EQ(trace.find("O_TRUNC"), std::string::npos) << trace;
    EXPECT_NE(trace.find("O_CREAT|O_EXCL"), std::string::npos) << trace;
    std::filesystem::remove(dir.file("trace.txt"));
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"in.fld", "out.nc"}));
    EXPECT_NE(read_file(dir.file("out.nc")), "old");
  }
}

// A directory the output cannot be made in is refused first, before the input is read: a damaged
// input is not told then. Run as another user than root, whom permissions do not stop.
TEST(FieldfileOutput, ADirectoryThatCannotBeWrittenIsRefusedFirst) {
  NEED("command -v setpriv", "setpriv");
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run the command as another user";
  TempDir dir;
  write_file(dir.file("bad.fld"), "not a field file");
  std::filesystem::create_directory(dir.file("locked"));
  using std::filesystem::perms;
  std::filesystem::permissions(dir.path(), perms::owner_all | perms::group_read |
                                               perms::group_exec | perms::others_read |
                                               perms::others_exec);
  std::filesystem::permissions(dir.file("bad.fld"),
                               perms::owner_read | perms::group_read | perms::others_read);
  std::filesystem::permissions(dir.file("locked"), perms::owner_read | perms::owner_exec |
                                                       perms::group_read | perms::group_exec |
                                                       perms::others_read | perms::others_exec);
  for (const char* format : {"--classic", "--float"}) {
    SCOPED_TRACE(format);
    const int status =
        run_in(dir.path(), "setpriv --reuid=65534 --regid=65534 --clear-groups " +
                               shell_words({"export", "bad.fld", "locked/out.nc", format}) +
                               " 2> err.txt");
    const std::string err = read_file(dir.file("err.txt"));
    EXPECT_EQ(status, 1) << err;
    EXPECT_TRUE(err.starts_with("fieldfile: locked/out.nc: cannot create locked/out.nc.part-"))
        << err;
    EXPECT_TRUE(
        err.ends_with(" beside it: Permission denied; the output is written whole under a "
                      "temporary name in its directory and then renamed, so the directory "
                      "must be writable: write it into a directory you can write, then "
                      "move it\n"))
        << err;
    EXPECT_EQ(entries(dir.file("locked")), std::vector<std::string>{});
  }
}

// A symbolic link keeps naming its file, which is replaced, as pillar writes through a link; a
// device is written into, never replaced by a file.
TEST(FieldfileOutput, ALinkKeepsNamingTheFileItReplaces) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("real"));
  write_file(dir.file("real/target.fld"), "old");
  std::filesystem::create_symlink("real/target.fld", dir.file("link.fld"));
  fieldfile_ok(dir, make_args("link.fld", "9 5", 3, 2));
  fieldfile_ok(dir, make_args("plain.fld", "9 5", 3, 2));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link.fld")));
  EXPECT_EQ(read_file(dir.file("real/target.fld")), read_file(dir.file("plain.fld")));
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"link.fld", "plain.fld", "real"}));
  EXPECT_EQ(entries(dir.file("real")), std::vector<std::string>{"target.fld"});
  if (fld::test::fieldfile_has_netcdf()) {
    std::filesystem::create_symlink("real/target.nc", dir.file("link.nc"));
    write_file(dir.file("real/target.nc"), "old");
    fieldfile_ok(dir, {"export", "plain.fld", "link.nc", "--force"});
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link.nc")));
    EXPECT_NE(read_file(dir.file("real/target.nc")), "old");
    EXPECT_EQ(entries(dir.file("real")), (std::vector<std::string>{"target.fld", "target.nc"}));
    std::filesystem::remove(dir.file("link.nc"));
  }

  // The standard output of the run is a file, named by /dev/stdout through /proc/self/fd/1.
  const Result r = fieldfile_ok(dir, make_args("/dev/stdout", "9 5", 3, 2));
  EXPECT_EQ(r.out, read_file(dir.file("plain.fld")));
  EXPECT_TRUE(std::filesystem::is_symlink("/dev/stdout"));
  fieldfile_ok(dir, make_args("/dev/null", "9 5", 3, 2));
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"link.fld", "plain.fld", "real"}));
}

}  // namespace

// A file that is only read is opened for reading alone: tools that watch files (sync clients,
// build systems) see every close of an input as a close without writing, never as a change.
TEST(ReadOnlyInputs, NoProgramOpensItsInputForWriting) {
  TempDir dir;
  fieldfile_ok(dir, make_args("in.fld", "4 3", 2, 2));
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, dir.file("in.fld").c_str(),
                                IN_CLOSE_WRITE | IN_CLOSE_NOWRITE | IN_MODIFY),
            0);
  std::vector<std::vector<std::string>> runs = {{"ls", "in.fld"},
                                                {"check", "in.fld"},
                                                {"info", "in.fld"},
                                                {"dump", "in.fld"},
                                                {"select", "in.fld", "s.fld", "--name", "TEMP"},
                                                {"diff", "in.fld", "in.fld"}};
  if (fld::test::fieldfile_has_netcdf()) runs.push_back({"export", "in.fld", "in.nc"});
  const auto closes = [&] {
    std::int64_t reading = 0, writing = 0;
    alignas(inotify_event) char events[4096];
    for (ssize_t n; (n = ::read(watch, events, sizeof events)) > 0;) {
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(events + at);
        (e->mask & IN_CLOSE_NOWRITE ? reading : writing) += 1;
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    return std::pair{reading, writing};
  };
  for (const std::vector<std::string>& args : runs) {
    SCOPED_TRACE(args[0]);
    const Result r = run_fieldfile(dir.path(), args);
    EXPECT_EQ(r.status, 0) << r.err;
    const auto [reading, writing] = closes();
    EXPECT_GE(reading, 1);
    EXPECT_EQ(writing, 0);
  }
  SCOPED_TRACE("pillar");
  const Result r = fld::test::run_pillar(dir.path(), {"in.fld", "out.col"});
  EXPECT_EQ(r.status, 0) << r.err;
  const auto [reading, writing] = closes();
  EXPECT_GE(reading, 1);
  EXPECT_EQ(writing, 0);
  ::close(watch);
}
