// A netCDF file behind a small RAII class over the C library: every failed call becomes a Failure
// whose line names the file, the object and what the library said.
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

  // Creates the file `out` in define mode, replacing what it holds; messages name `shown`.
  static NcFile create(const std::string& shown, const Output& out, Format format);
  // Opens `path` read only; `first`, when given, is handed the file's descriptor before the library
  // reads it.
  static NcFile open(const std::string& path, const std::function<void(int)>& first = {});
  NcFile(NcFile&& other) noexcept;
  NcFile& operator=(NcFile&&) = delete;
  // Gives the file up without writing what is pending; close() writes it out and reports.
  ~NcFile();

  // Closes the file, once whatever the outcome. A netCDF-4 file whose close fails (a full disk)
  // stays half closed inside HDF5, whose handler at exit would crash closing it again: the
  // command then ends without the exit handlers (skip_exit_handlers).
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
  NcFile(std::string path, int id, int fd) : path_(std::move(path)), id_(id), fd_(fd) {}
  std::string path_;  // as the user named it
  int id_ = -1;
  int fd_ = -1;  // an input's own descriptor, through which the library opened it

};

}  // namespace fld::tool
