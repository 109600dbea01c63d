// A netCDF file behind a small RAII class over the C library: every failed call gives back a
// Failure whose line names the file, the object and what the library said.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "fieldfile/fieldfile.h"

namespace fld::tool {

class NcFile {
 public:
  enum class Format { netcdf4, classic };

  // Creates the file `out` in define mode, replacing what it holds, or a fresh one
  // (Output::fresh) by its name `opened`; messages name `shown`.
  static Result<NcFile> create(const std::string& shown, const Output& out, Format format);
  // Opens `path` read only; `first`, when given, is handed the file's descriptor before the library
  // reads it, and its failure is the open's.
  static Result<NcFile> open(const std::string& path, const std::function<Status(int)>& first = {});
  NcFile(NcFile&& other) noexcept;
  NcFile& operator=(NcFile&&) = delete;
  // Gives the file up without writing what is pending; close() writes it out and reports.
  ~NcFile();

  // Closes the file, once whatever the outcome. A netCDF-4 file whose close fails (a full disk)
  // stays half closed inside HDF5, whose handler at exit would crash closing it again: the
  // command then ends without the exit handlers (skip_exit_handlers).
  Status close();
  const std::string& path() const { return path_; }
  int id() const { return id_; }
  // A Failure naming the file and `what` when `status` is not NC_NOERR.
  Status check(int status, std::string_view what) const;

  Result<int> def_dim(const std::string& name, std::size_t len);  // len 0: unlimited
  Result<int> def_var(const std::string& name, int type, const std::vector<int>& dims);
  Status put_text(int var, const std::string& name,
                  std::string_view text);  // NC_GLOBAL for the file
  Status put_double(int var, const std::string& name, double v);
  Status put_int(int var, const std::string& name, int v);
  Status end_def();

  // Reading.
  Result<std::string> var_name(int var) const;
  Result<std::string> dim_name(int dim) const;
  Result<std::size_t> dim_len(int dim) const;
  Result<std::vector<int>> var_dims(int var) const;
  Result<int> nvars() const;
  int find_var(const std::string& name) const;  // -1 when there is none
  bool has_att(int var, const char* name) const;
  Result<std::string> get_text(int var, const char* name) const;  // empty when absent or not text
  Result<std::vector<double>> get_doubles(int var, const char* name) const;  // empty when absent

 private:
  NcFile(std::string path, int id, int fd) : path_(std::move(path)), id_(id), fd_(fd) {}
  template <class T>
  Result<T> checked(int status, std::string_view what, T value) const;
  std::string path_;  // as the user named it
  int id_ = -1;
  int fd_ = -1;  // an input's own descriptor, through which the library opened it
};

}  // namespace fld::tool
