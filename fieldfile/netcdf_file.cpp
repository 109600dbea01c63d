#include "fieldfile/netcdf_file.h"

#include <fcntl.h>
#include <netcdf.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace fld::tool {

NcFile NcFile::create(const std::string& shown, const Output& out, Format format) {
  int id = -1;
  const int mode = NC_CLOBBER | (format == Format::netcdf4 ? NC_NETCDF4 : NC_64BIT_OFFSET);
  if (const int status = nc_create(out.opened.c_str(), mode, &id); status != NC_NOERR)
    fail("%s: cannot create: %s", shown.c_str(), nc_strerror(status));
  NcFile file(shown, id, -1);
  // Values are all written; prefilling them first would write every byte twice.
  int old = 0;
  file.check(nc_set_fill(id, NC_NOFILL, &old), "setting the fill mode");
  return file;
}

// The library rewrites some names (a leading blank or control character goes, a backslash is a
// separator), so it is handed the name of a descriptor opened on the file as named. `first` looks
// at that same file before the library does.
NcFile NcFile::open(const std::string& path, const std::function<void(int)>& first) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail("%s: cannot open: %s", path.c_str(), std::strerror(errno));
  if (first) {
    try {
      first(fd);
    } catch (...) {
      ::close(fd);
      throw;
    }
  }
  int id = -1;
  if (const int status = nc_open(by_descriptor(fd, path).c_str(), NC_NOWRITE, &id); status != NC_NOERR) {
    ::close(fd);
    fail("%s: cannot open: %s", path.c_str(), nc_strerror(status));
  }
  return NcFile(path, id, fd);
}

NcFile::NcFile(NcFile&& other) noexcept
    : path_(std::move(other.path_)), id_(std::exchange(other.id_, -1)), fd_(std::exchange(other.fd_, -1)) {}

NcFile::~NcFile() {
  if (id_ >= 0 && nc_abort(id_) != NC_NOERR) skip_exit_handlers = true;
  if (fd_ >= 0) ::close(fd_);
}

void NcFile::close() {
  const int id = std::exchange(id_, -1);
  errno = 0;
  const int status = nc_close(id);
  const int err = errno;
  if (status != NC_NOERR) skip_exit_handlers = true;
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  errno = err;
  check(status, "closing");
}

// HDF5 tells a write the disk refused only as an HDF error; errno still says why.
void NcFile::check(int status, std::string_view what) const {
  if (status == NC_NOERR) return;
  const int err = errno;
  const bool refused = status == NC_EHDFERR && (err == ENOSPC || err == EDQUOT || err == EFBIG || err == EIO);
  fail("%s: %.*s: %s", path_.c_str(), static_cast<int>(what.size()), what.data(),
       refused ? std::strerror(err) : nc_strerror(status));
}

int NcFile::def_dim(const std::string& name, std::size_t len) {
  int dim = -1;
  check(nc_def_dim(id_, name.c_str(), len == 0 ? NC_UNLIMITED : len, &dim), "defining dimension " + name);
  return dim;
}

int NcFile::def_var(const std::string& name, int type, const std::vector<int>& dims) {
  int var = -1;
  check(nc_def_var(id_, name.c_str(), type, static_cast<int>(dims.size()), dims.data(), &var),
        "defining variable " + name);
  return var;
}

void NcFile::put_text(int var, const std::string& name, std::string_view text) {
  check(nc_put_att_text(id_, var, name.c_str(), text.size(), text.data()), "writing attribute " + name);
}

void NcFile::put_double(int var, const std::string& name, double v) {
  check(nc_put_att_double(id_, var, name.c_str(), NC_DOUBLE, 1, &v), "writing attribute " + name);
}

void NcFile::put_int(int var, const std::string& name, int v) {
  check(nc_put_att_int(id_, var, name.c_str(), NC_INT, 1, &v), "writing attribute " + name);
}

void NcFile::end_def() { check(nc_enddef(id_), "ending the definitions"); }

std::string NcFile::var_name(int var) const {
  char name[NC_MAX_NAME + 1] = {};
  check(nc_inq_varname(id_, var, name), "reading a variable name");
  return name;
}

std::string NcFile::dim_name(int dim) const {
  char name[NC_MAX_NAME + 1] = {};
  check(nc_inq_dimname(id_, dim, name), "reading a dimension name");
  return name;
}

std::size_t NcFile::dim_len(int dim) const {
  std::size_t len = 0;
  check(nc_inq_dimlen(id_, dim, &len), "reading a dimension length");
  return len;
}

std::vector<int> NcFile::var_dims(int var) const {
  int n = 0;
  check(nc_inq_varndims(id_, var, &n), "reading a variable's dimensions");
  std::vector<int> dims(static_cast<std::size_t>(n));
  check(nc_inq_vardimid(id_, var, dims.data()), "reading a variable's dimensions");
  return dims;
}

int NcFile::nvars() const {
  int n = 0;
  check(nc_inq_nvars(id_, &n), "counting the variables");
  return n;
}

int NcFile::find_var(const std::string& name) const {
  int var = -1;
  return nc_inq_varid(id_, name.c_str(), &var) == NC_NOERR ? var : -1;
}

bool NcFile::has_att(int var, const char* name) const {
  int att = -1;
  return nc_inq_attid(id_, var, name, &att) == NC_NOERR;
}

std::string NcFile::get_text(int var, const char* name) const {
  nc_type type = NC_NAT;
  std::size_t len = 0;
  if (nc_inq_att(id_, var, name, &type, &len) != NC_NOERR || type != NC_CHAR) return {};
  std::string text(len, '\0');
  check(nc_get_att_text(id_, var, name, text.data()), std::string("reading attribute ") + name);
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

std::vector<double> NcFile::get_doubles(int var, const char* name) const {
  nc_type type = NC_NAT;
  std::size_t len = 0;
  if (nc_inq_att(id_, var, name, &type, &len) != NC_NOERR || type == NC_CHAR || type == NC_STRING)
    return {};
  std::vector<double> v(len);
  check(nc_get_att_double(id_, var, name, v.data()), std::string("reading attribute ") + name);
  return v;
}

}  // namespace fld::tool
