#include "fieldfile/netcdf_file.h"

#include <fcntl.h>
#include <netcdf.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace fld::tool {

Result<NcFile> NcFile::create(const std::string& shown, const Output& out, Format format) {
  int id = -1;
  // A fresh file is the library's own to create, and never one that is there already.
  const int mode = (out.fresh ? NC_NOCLOBBER : NC_CLOBBER) |
                   (format == Format::netcdf4 ? NC_NETCDF4 : NC_64BIT_OFFSET);
  // A netCDF-3 file is written in blocks of 256 KiB rather than the library's 8 KiB: a 32nd of the
  // calls, each from a buffer that stays in the cache. The bytes written are the same.
  std::size_t block = std::size_t{1} << 18;
  const int status = format == Format::classic
                         ? nc__create(out.opened.c_str(), mode, 0, &block, &id)
                         : nc_create(out.opened.c_str(), mode, &id);
  if (status != NC_NOERR && out.fresh)
    return failure("%s: cannot create %s beside it: %s", shown.c_str(), out.file.c_str(),
                   nc_strerror(status));
  if (status != NC_NOERR)
    return failure("%s: cannot create: %s", shown.c_str(), nc_strerror(status));
  NcFile file(shown, id, -1);
  if (out.fresh)
    if (Status named = out.created(); !named) return named.failure();
  // Values are all written; prefilling them first would write every byte twice.
  int old = 0;
  if (Status set = file.check(nc_set_fill(id, NC_NOFILL, &old), "setting the fill mode"); !set)
    return set.failure();
  return file;
}

// The library rewrites some names (a leading blank or control character goes, a backslash is a
// separator), so it is handed the name of a descriptor opened on the file as named. `first` looks
// at that same file before the library does.
Result<NcFile> NcFile::open(const std::string& path, const std::function<Status(int)>& first) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failure("%s: cannot open: %s", path.c_str(), std::strerror(errno));
  if (first) {
    if (Status looked = first(fd); !looked) {
      ::close(fd);
      return looked.failure();
    }
  }
  int id = -1;
  if (const int status = nc_open(by_descriptor(fd, path).c_str(), NC_NOWRITE, &id);
      status != NC_NOERR) {
    // A field file given where a netCDF file belongs is named as such, with the command that
    // takes it: its first record is a label record of 64 bytes, in either byte order.
    unsigned char head[72] = {};
    const bool field_file =
        status == NC_ENOTNC && ::pread(fd, head, sizeof head, 0) == sizeof head &&
        std::memcmp(head, head + 68, 4) == 0 &&
        (std::memcmp(head, "\x40\0\0\0", 4) == 0 || std::memcmp(head, "\0\0\0\x40", 4) == 0);
    ::close(fd);
    if (field_file)
      return failure(
          "%s is a field file, not a netCDF file; fieldfile export %s OUT.nc makes a netCDF file "
          "of it",
          pillar::shown_name(path).c_str(), pillar::shown_name(path).c_str());
    return failure("%s: cannot open: %s", path.c_str(), nc_strerror(status));
  }
  return NcFile(path, id, fd);
}

NcFile::NcFile(NcFile&& other) noexcept
    : path_(std::move(other.path_)),
      id_(std::exchange(other.id_, -1)),
      fd_(std::exchange(other.fd_, -1)) {}

NcFile::~NcFile() {
  // Reached with an id only when close() was not called. The library gives the file up before the
  // descriptor is closed.
  if (id_ >= 0 && nc_abort(id_) != NC_NOERR) skip_exit_handlers = true;
  if (fd_ >= 0) ::close(fd_);
}

Status NcFile::close() {
  // The id is given up before the call, so the destructor will not abort a file whose close
  // failed.
  const int id = std::exchange(id_, -1);
  // Cleared so that check sees only an errno set by nc_close, not an old one. It is kept in `err`
  // and put back below because closing the descriptor may change it.
  errno = 0;
  const int status = nc_close(id);
  const int err = errno;
  if (status != NC_NOERR) skip_exit_handlers = true;
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  errno = err;
  return check(status, "closing");
}

// HDF5 tells a write the disk refused only as an HDF error; errno still says why.
Status NcFile::check(int status, std::string_view what) const {
  if (status == NC_NOERR) return {};
  const int err = errno;
  const bool refused =
      status == NC_EHDFERR && (err == ENOSPC || err == EDQUOT || err == EFBIG || err == EIO);
  return failure("%s: %.*s: %s", path_.c_str(), static_cast<int>(what.size()), what.data(),
                 refused ? std::strerror(err) : nc_strerror(status));
}

// The value a call gave, or its failure.
template <class T>
Result<T> NcFile::checked(int status, std::string_view what, T value) const {
  if (Status s = check(status, what); !s) return s.failure();
  return value;
}

Result<int> NcFile::def_dim(const std::string& name, std::size_t len) {
  int dim = -1;
  // The call stands in its own statement because arguments are evaluated in no fixed order: placed
  // inside checked(), it might run after `dim` was copied as -1. The other methods that use
  // checked() do the same.
  const int status = nc_def_dim(id_, name.c_str(), len == 0 ? NC_UNLIMITED : len, &dim);
  return checked(status, "defining dimension " + name, dim);
}

Result<int> NcFile::def_var(const std::string& name, int type, const std::vector<int>& dims) {
  int var = -1;
  const int status =
      nc_def_var(id_, name.c_str(), type, static_cast<int>(dims.size()), dims.data(), &var);
  return checked(status, "defining variable " + name, var);
}

Status NcFile::put_text(int var, const std::string& name, std::string_view text) {
  return check(nc_put_att_text(id_, var, name.c_str(), text.size(), text.data()),
               "writing attribute " + name);
}

Status NcFile::put_double(int var, const std::string& name, double v) {
  return check(nc_put_att_double(id_, var, name.c_str(), NC_DOUBLE, 1, &v),
               "writing attribute " + name);
}

Status NcFile::put_int(int var, const std::string& name, int v) {
  return check(nc_put_att_int(id_, var, name.c_str(), NC_INT, 1, &v), "writing attribute " + name);
}

Status NcFile::end_def() { return check(nc_enddef(id_), "ending the definitions"); }

Result<std::string> NcFile::var_name(int var) const {
  // NC_MAX_NAME does not count the closing zero byte, hence one more.
  char name[NC_MAX_NAME + 1] = {};
  const int status = nc_inq_varname(id_, var, name);
  return checked(status, "reading a variable name", std::string(name));
}

Result<std::string> NcFile::dim_name(int dim) const {
  char name[NC_MAX_NAME + 1] = {};
  const int status = nc_inq_dimname(id_, dim, name);
  return checked(status, "reading a dimension name", std::string(name));
}

Result<std::size_t> NcFile::dim_len(int dim) const {
  std::size_t len = 0;
  const int status = nc_inq_dimlen(id_, dim, &len);
  return checked(status, "reading a dimension length", len);
}

Result<std::vector<int>> NcFile::var_dims(int var) const {
  int n = 0;
  if (Status s = check(nc_inq_varndims(id_, var, &n), "reading a variable's dimensions"); !s)
    return s.failure();
  std::vector<int> dims(static_cast<std::size_t>(n));
  const int status = nc_inq_vardimid(id_, var, dims.data());
  return checked(status, "reading a variable's dimensions", std::move(dims));
}

Result<int> NcFile::nvars() const {
  int n = 0;
  const int status = nc_inq_nvars(id_, &n);
  return checked(status, "counting the variables", n);
}

int NcFile::find_var(const std::string& name) const {
  int var = -1;
  // Any failure of the lookup counts as no such variable, and no message is made.
  return nc_inq_varid(id_, name.c_str(), &var) == NC_NOERR ? var : -1;
}

bool NcFile::has_att(int var, const char* name) const {
  int att = -1;
  return nc_inq_attid(id_, var, name, &att) == NC_NOERR;
}

Result<std::string> NcFile::get_text(int var, const char* name) const {
  nc_type type = NC_NAT;
  std::size_t len = 0;
  if (nc_inq_att(id_, var, name, &type, &len) != NC_NOERR || type != NC_CHAR) return std::string();
  std::string text(len, '\0');
  if (Status s = check(nc_get_att_text(id_, var, name, text.data()),
                       std::string("reading attribute ") + name);
      !s)
    return s.failure();
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

Result<std::vector<double>> NcFile::get_doubles(int var, const char* name) const {
  nc_type type = NC_NAT;
  std::size_t len = 0;
  // Text of either type gives an empty vector, as an absent attribute does; the library converts
  // the other numeric types to double.
  if (nc_inq_att(id_, var, name, &type, &len) != NC_NOERR || type == NC_CHAR || type == NC_STRING)
    return std::vector<double>();
  std::vector<double> v(len);
  const int status = nc_get_att_double(id_, var, name, v.data());
  return checked(status, std::string("reading attribute ") + name, std::move(v));
}

}  // namespace fld::tool
