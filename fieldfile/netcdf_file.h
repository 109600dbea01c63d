// A netCDF file behind a small RAII class over the C library: every failed call becomes a Failure
// whose line names the file, the object and what the library said.
#pragma once

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace fld::tool {

// A command's failure: the one line it prints on standard error, after "fieldfile: ".
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};
[[noreturn, gnu::format(printf, 1, 2)]] void fail(const char* fmt, ...);

// Writes `target` whole or not at all: `write` makes a file of the name it is given, beside
// `target` in its directory and used by no other run, which is then renamed over `target`. A
// Failure on the way removes that file and is told on standard error; the result is false.
bool write_whole(const std::string& target, const std::function<void(const std::string&)>& write);

// Runs `body`, turning any exception but a Failure into a Failure that names `file`: memory
// that cannot be had, or a size a container cannot take, ends the command with one line.
void as_failure(const std::string& file, const std::function<void()>& body);

class NcFile {
 public:
  enum class Format { netcdf4, classic };

  // Creates `path` (replacing a file of that name) in define mode.
  static NcFile create(const std::string& path, Format format);
  static NcFile open(const std::string& path);  // read only
  NcFile(NcFile&& other) noexcept;
  NcFile& operator=(NcFile&&) = delete;
  ~NcFile();  // closes without reporting; close() reports

  void close();
  const std::string& path() const { return path_; }
  int id() const { return id_; }
  // Throws a Failure naming the file and `what` when `status` is not NC_NOERR.
  void check(int status, std::string_view what) const;

  int def_dim(const std::string& name, std::size_t len);  // len 0: unlimited
  int def_var(const std::string& name, int type, const std::vector<int>& dims);
  void put_text(int var, const std::string& name, std::string_view text);  // NC_GLOBAL for the file
  void put_double(int var, const std::string& name, double v);
  void put_int(int var, const std::string& name, int v);
  void end_def();

  // Reading.
  std::string var_name(int var) const;
  std::string dim_name(int dim) const;
  std::size_t dim_len(int dim) const;
  std::vector<int> var_dims(int var) const;
  int nvars() const;
  int find_var(const std::string& name) const;  // -1 when there is none
  bool has_att(int var, const char* name) const;
  std::string get_text(int var, const char* name) const;  // empty when absent or not text
  std::vector<double> get_doubles(int var, const char* name) const;  // empty when absent

 private:
  NcFile(std::string path, int id) : path_(std::move(path)), id_(id) {}
  std::string path_;
  int id_ = -1;
};

}  // namespace fld::tool
