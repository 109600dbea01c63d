/*
 * Reads the header of a netCDF file into the dataset that the CF mapping works on, then the values
 * of the variables that pillar::cf_support picks from it. Dimensions come first because variables
 * refer to them by id, then the file's attributes, then each variable with its own; values wait
 * until all variables are known. Types pass through type_of, and what has no counterpart is noted
 * in the header's lists and left out, while a failed library call on an object ends the read.
 * nc_type_of maps the types the other way.
 */
#include "fieldfile/netcdf_cf.h"

#include <netcdf.h>

#include <optional>

namespace fld::tool {
namespace {

using Type = pillar::Attribute::Type;

// Gives nothing for the types a netCDF-4 file defines itself, such as compound or enum; the
// callers then note the object and go on. NC_CHAR and NC_STRING stay apart, as text and string,
// because they are read by different calls and stored differently.
std::optional<Type> type_of(nc_type t) {
  switch (t) {
    case NC_BYTE: return Type::int8;
    case NC_UBYTE: return Type::uint8;
    case NC_CHAR: return Type::text;
    case NC_SHORT: return Type::int16;
    case NC_USHORT: return Type::uint16;
    case NC_INT: return Type::int32;
    case NC_UINT: return Type::uint32;
    case NC_INT64: return Type::int64;
    case NC_UINT64: return Type::uint64;
    case NC_FLOAT: return Type::float32;
    case NC_DOUBLE: return Type::float64;
    case NC_STRING: return Type::string;
    default: return std::nullopt;
  }
}

// The attributes of `var` (NC_GLOBAL for the file's).
Status read_attributes(const NcFile& nc, int var, const std::string& of,
                       std::vector<pillar::Attribute>& atts, std::vector<std::string>& dropped) {
  int natts = 0;
  const int status =
      var == NC_GLOBAL ? nc_inq_natts(nc.id(), &natts) : nc_inq_varnatts(nc.id(), var, &natts);
  if (Status s = nc.check(status, "reading the attributes of " + of); !s) return s;
  for (int k = 0; k < natts; ++k) {
    // NC_MAX_NAME does not count the ending NUL, hence the extra byte.
    char name[NC_MAX_NAME + 1] = {};
    if (Status s =
            nc.check(nc_inq_attname(nc.id(), var, k, name), "reading an attribute name of " + of);
        !s)
      return s;
    nc_type t = NC_NAT;
    std::size_t len = 0;
    if (Status s = nc.check(nc_inq_att(nc.id(), var, name, &t, &len),
                            std::string("reading attribute ") + name);
        !s)
      return s;
    const std::optional<Type> type = type_of(t);
    if (!type) {
      dropped.push_back(std::string("attribute ") + name + " of " + of +
                        " (of a type of the file's own)");
      continue;
    }
    pillar::Attribute a;
    a.name = name;
    a.type = *type;
    if (*type == Type::text) {
      // The length comes from the file and need not include a NUL; NULs that a writer did store at
      // the end are stripped after reading.
      a.text.resize(len);
      if (len > 0)
        if (Status s = nc.check(nc_get_att_text(nc.id(), var, name, a.text.data()),
                                std::string("reading attribute ") + name);
            !s)
          return s;
      while (!a.text.empty() && a.text.back() == '\0') a.text.pop_back();
    } else if (*type == Type::string) {
      std::vector<char*> strings(len, nullptr);
      if (Status s = nc.check(nc_get_att_string(nc.id(), var, name, strings.data()),
                              std::string("reading attribute ") + name);
          !s)
        return s;
      // The library allocates the strings, so the first is copied before nc_free_string releases
      // them all. An attribute here holds one string, and the loss of any others is noted in
      // `dropped`.
      if (len > 0 && strings[0]) a.text = strings[0];
      if (len > 1)
        dropped.push_back(std::string("all but the first string of attribute ") + name + " of " +
                          of);
      nc_free_string(len, strings.data());
    } else {
      // Numbers of every type are read as double, converted by the library; a.type still tells the
      // type in the file.
      a.numbers.resize(len);
      if (len > 0)
        if (Status s = nc.check(nc_get_att_double(nc.id(), var, name, a.numbers.data()),
                                std::string("reading attribute ") + name);
            !s)
          return s;
    }
    atts.push_back(std::move(a));
  }
  return {};
}

}  // namespace

int nc_type_of(pillar::Attribute::Type type) {
  switch (type) {
    case Type::int8: return NC_BYTE;
    case Type::uint8: return NC_UBYTE;
    case Type::text: return NC_CHAR;
    case Type::int16: return NC_SHORT;
    case Type::uint16: return NC_USHORT;
    case Type::int32: return NC_INT;
    case Type::uint32: return NC_UINT;
    case Type::int64: return NC_INT64;
    case Type::uint64: return NC_UINT64;
    case Type::float32: return NC_FLOAT;
    case Type::float64: return NC_DOUBLE;
    case Type::string: return NC_STRING;
  }
  // The switch covers every type that type_of can give, so this is reached only by a value outside
  // them.
  return NC_DOUBLE;
}

Result<NcHeader> read_header(const NcFile& nc, const pillar::CfOptions& o) {
  NcHeader h;
  pillar::CfDataset& d = h.dataset;
  int ndims = 0, nvars = 0, unlimited = -1;
  if (Status s =
          nc.check(nc_inq(nc.id(), &ndims, &nvars, nullptr, &unlimited), "reading the header");
      !s)
    return s.failure();
  std::vector<int> dim_ids(static_cast<std::size_t>(ndims));
  if (Status s =
          nc.check(nc_inq_dimids(nc.id(), &ndims, dim_ids.data(), 0), "reading the dimensions");
      !s)
    return s.failure();
  std::vector<int> unlimited_ids(static_cast<std::size_t>(ndims));
  int nunlimited = 0;
  // A failure here does not end the read: the one unlimited dimension that nc_inq reported is
  // still marked below. The list is needed because a netCDF-4 file may have several.
  if (nc_inq_unlimdims(nc.id(), &nunlimited, unlimited_ids.data()) != NC_NOERR) nunlimited = 0;
  // Indexed by dimension id, not by position in d.dimensions, since variables list their
  // dimensions by id; it grows below when an id lies beyond the count.
  std::vector<std::string> dim_names(static_cast<std::size_t>(ndims + 1));
  for (const int id : dim_ids) {
    Result<std::string> name = nc.dim_name(id);
    if (!name) return name.failure();
    Result<std::size_t> len = nc.dim_len(id);
    if (!len) return len.failure();
    bool grows = id == unlimited;
    for (int k = 0; k < nunlimited; ++k)
      grows = grows || unlimited_ids[static_cast<std::size_t>(k)] == id;
    // For an unlimited dimension this is its current length, the number of records written so far.
    d.dimensions.push_back({*name, static_cast<std::int64_t>(*len), grows});
    if (static_cast<std::size_t>(id) >= dim_names.size())
      dim_names.resize(static_cast<std::size_t>(id) + 1);
    dim_names[static_cast<std::size_t>(id)] = *name;
  }
  if (Status s = read_attributes(nc, NC_GLOBAL, "the file", d.attributes, h.dropped); !s)
    return s.failure();
  for (int id = 0; id < nvars; ++id) {
    pillar::CfVariable v;
    Result<std::string> name = nc.var_name(id);
    if (!name) return name.failure();
    v.name = *name;
    Result<std::vector<int>> dims = nc.var_dims(id);
    if (!dims) return dims.failure();
    for (const int dim : *dims) v.dims.push_back(dim_names[static_cast<std::size_t>(dim)]);
    nc_type t = NC_NAT;
    if (Status s = nc.check(nc_inq_vartype(nc.id(), id, &t), "reading the type of " + v.name); !s)
      return s.failure();
    const std::optional<Type> type = type_of(t);
    if (!type) {
      h.unreadable.push_back(
          "variable " + pillar::shown_name(v.name) +
          ": it holds values of a type of the file's own, which a field file cannot carry");
      continue;
    }
    v.type = *type;
    if (Status s = read_attributes(nc, id, v.name, v.attributes, h.dropped); !s) return s.failure();
    d.variables.push_back(std::move(v));
    // Pushed together with the variable, so that ids[k] belongs to d.variables[k]. The two
    // numberings part once a variable is skipped: if id 1 of 0, 1, 2 is unreadable, ids is {0, 2}
    // and index 1 stands for id 2.
    h.ids.push_back(id);
  }
  // The indexes are positions in d.variables, turned into netCDF ids through h.ids.
  for (const std::size_t k : pillar::cf_support(d, o)) {
    pillar::CfVariable& v = d.variables[k];
    const std::int64_t n = [&] {
      // Starting from 1 gives a variable without dimensions its single value. A dimension of
      // length 0 makes the count 0; the library is then not called, yet the variable is still
      // marked as having its values.
      std::int64_t count = 1;
      for (const std::string& dim : v.dims) count *= d.size_of(dim);
      return count;
    }();
    const int id = h.ids[k];
    if (v.type == Type::text) {
      // Every character is kept, trailing NULs too, so the text still matches the product of the
      // dimensions.
      v.text.resize(static_cast<std::size_t>(n));
      if (n > 0)
        if (Status s = nc.check(nc_get_var_text(nc.id(), id, v.text.data()), "reading " + v.name);
            !s)
          return s.failure();
    } else if (v.type == Type::string) {
      // Strings are kept one after another, each ended by a NUL.
      std::vector<char*> strings(static_cast<std::size_t>(n), nullptr);
      if (n > 0)
        if (Status s =
                nc.check(nc_get_var_string(nc.id(), id, strings.data()), "reading " + v.name);
            !s)
          return s.failure();
      for (char* text : strings) {
        // A null pointer counts as an empty string and still gets its NUL, so the number of NULs
        // added equals the number of strings: "ab", null and "c" are stored as ab, NUL, NUL, c,
        // NUL.
        v.text += text ? text : "";
        v.text += '\0';
      }
      if (n > 0) nc_free_string(strings.size(), strings.data());
    } else {
      v.values.resize(static_cast<std::size_t>(n));
      if (n > 0)
        if (Status s =
                nc.check(nc_get_var_double(nc.id(), id, v.values.data()), "reading " + v.name);
            !s)
          return s.failure();
    }
    v.has_values = true;
  }
  return h;
}

}  // namespace fld::tool
