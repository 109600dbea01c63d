// The Python module's C++ half: the reader, the writer and the dataset description of the
// library, with numpy arrays for values. Faults come back as values (a dict), which the Python
// half raises as FieldFileError; nothing here prints, ends the interpreter or holds the GIL while
// it reads or writes.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <pillar/cf.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>

#include <pillar/dataset.h>
#include <pillar/fieldfile.h>

namespace py = pybind11;

namespace {

// Pairs whose values the module has read, for callers that check what a selection costs.
std::atomic<std::int64_t> pairs_read{0};

py::dict fault_dict(const pillar::Fault& f) {
  py::dict d;
  d["kind"] = pillar::kind_name(f.kind);
  d["file"] = f.file;
  d["record"] = f.record;
  d["offset"] = f.offset;
  d["message"] = f.message;
  d["what"] = f.what;
  d["about"] = f.about;
  d["data"] = f.data;
  return d;
}

// The three spellings are exact and case-sensitive. An unknown one throws ValueError, and since
// callers convert the order while building the options, that happens before the library is asked
// to open, create or describe anything.
pillar::ByteOrder order_of(const std::string& order) {
  if (order == "host") return pillar::ByteOrder::host;
  if (order == "big_endian") return pillar::ByteOrder::big_endian;
  if (order == "environment") return pillar::ByteOrder::from_environment;
  throw py::value_error("order is 'environment', 'host' or 'big_endian', not '" + order + "'");
}

// Codes are bytes, not UTF-8: each byte is the character of its value, so that any code reads.
py::str latin1(const std::string& text) {
  return py::reinterpret_steal<py::str>(
      PyUnicode_DecodeLatin1(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr));
}

py::tuple label_tuple(const pillar::Label& L) {
  return py::make_tuple(latin1(L.kind), L.step, latin1(L.name), L.level, L.ilg, L.jlat, L.word7,
                        L.density);
}

// A code from Python: a str of characters of at most 255, each the byte of its value.
std::string code_of(const py::handle& h) {
  if (!py::isinstance<py::str>(h)) return h.cast<std::string>();
  const auto bytes = py::reinterpret_steal<py::object>(PyUnicode_AsLatin1String(h.ptr()));
  if (!bytes) {
    PyErr_Clear();
    throw py::value_error("a code holds characters of at most 255, one byte each: " +
                          h.cast<std::string>());
  }
  return bytes.cast<std::string>();
}

pillar::Label label_of(const py::tuple& t) {
  if (t.size() != 8) throw py::value_error("a label has 8 words");
  return {code_of(t[0]),
          t[1].cast<std::int64_t>(),
          code_of(t[2]),
          t[3].cast<std::int64_t>(),
          t[4].cast<std::int64_t>(),
          t[5].cast<std::int64_t>(),
          t[6].cast<std::int64_t>(),
          t[7].cast<std::int64_t>()};
}

// One pair as Python sees it: ("pair", label, offset, set, values or None, text bytes or None),
// ("end",) or ("fault", dict).
py::tuple pair_tuple(const pillar::Pair& p, bool decoded) {
  py::object values = py::none(), text = py::none();
  const bool is_text = p.label.holds_text();
  if (is_text) {
    if (decoded) text = py::bytes(p.text.data(), p.text.size());
  } else if (decoded) {
    py::array_t<double> a(static_cast<py::ssize_t>(p.values.size()));
    if (!p.values.empty())
      std::memcpy(a.mutable_data(), p.values.data(), p.values.size() * sizeof(double));
    values = std::move(a);
  }
  return py::make_tuple("pair", label_tuple(p.label), p.offset, p.set, values, text);
}

// One object's lock, taken with the GIL released, so that a thread waiting for it never holds
// the GIL the thread holding it needs back: the module's objects serialise their callers, as a
// Python file object does, while the library's own objects are one thread's each.
class Held {
 public:
  explicit Held(std::mutex& m) : lock_(m, std::defer_lock) {
    py::gil_scoped_release unlocked;
    lock_.lock();
  }

 private:
  std::unique_lock<std::mutex> lock_;
};

class PyReader {
 public:
  PyReader(const std::string& path, const std::string& order, bool strict, bool decode,
           std::int64_t max_words)
      : path_(path), decode_(decode) {
    opened_ = reader_.open(
        path,
        {.order = order_of(order), .strict = strict, .max_words = max_words, .decode = decode});
  }
  PyReader(int fd, const std::string& name, const std::string& order, bool strict, bool decode,
           std::int64_t max_words)
      : path_(name), decode_(decode) {
    opened_ = reader_.open_fd(
        fd, name,
        {.order = order_of(order), .strict = strict, .max_words = max_words, .decode = decode});
  }
  py::object open_fault() {
    const Held held(mutex_);
    return opened_ ? py::object(py::none()) : py::object(fault_dict(reader_.fault()));
  }
  py::tuple next() {
    const Held held(mutex_);
    pillar::Outcome o;
    {
      py::gil_scoped_release unlocked;
      o = reader_.next(pair_);
    }
    return outcome(o);
  }
  py::tuple read_at(std::int64_t offset) {
    const Held held(mutex_);
    pillar::Outcome o;
    {
      py::gil_scoped_release unlocked;
      o = reader_.read_at(offset, pair_);
    }
    return outcome(o);
  }
  // The values of the pairs at `offsets` into `out`, a C-contiguous float64 or float32 array of
  // one row per offset: the first `take` values of each run of `stride` (a grid's rows without a
  // repeated last column), or all of them. A row whose offset is -1 holds no pair. With `mask`, a
  // value that is NaN or equal to `fill` in out's type, and every value of a row with no pair, is
  // NaN, as a netCDF reader masks export's file; without, each of those is `fill`, as export
  // writes it.
  py::object read_into(const py::array_t<std::int64_t, py::array::c_style>& offsets, py::array& out,
                       std::int64_t stride, std::int64_t take, double fill, bool mask) {
    const bool wide = py::isinstance<py::array_t<double>>(out);
    if (!wide && !py::isinstance<py::array_t<float>>(out))
      throw py::value_error("out holds float64 or float32 values");
    if (!(out.flags() & py::array::c_style) || !out.writeable())
      throw py::value_error("out is a writable C-contiguous array");
    if (out.ndim() != 2 || out.shape(0) != offsets.size())
      throw py::value_error("out holds one row per offset");
    const Held held(mutex_);
    std::optional<pillar::Fault> fault;
    std::string wrong;
    {
      py::gil_scoped_release unlocked;
      if (wide)
        read_rows(offsets.data(), offsets.size(), static_cast<double*>(out.mutable_data()),
                  out.shape(1), stride, take, fill, mask, fault, wrong);
      else
        read_rows(offsets.data(), offsets.size(), static_cast<float*>(out.mutable_data()),
                  out.shape(1), stride, take, static_cast<float>(fill), mask, fault, wrong);
    }
    if (fault) return fault_dict(*fault);
    if (!wrong.empty()) throw py::value_error(wrong);
    return py::none();
  }
  void close() {
    const Held held(mutex_);
    py::gil_scoped_release unlocked;
    reader_.close();
  }

 private:
  // Float64 rows that take a pair's values whole are decoded in place and masked while they are
  // in cache; other rows are copied from the reader's buffer and masked on the way.
  template <typename T>
  void read_rows(const std::int64_t* at, py::ssize_t n, T* to, std::int64_t row,
                 std::int64_t stride, std::int64_t take, T fill, bool mask,
                 std::optional<pillar::Fault>& fault, std::string& wrong) {
    const T none = mask ? std::numeric_limits<T>::quiet_NaN() : fill;
    // Selects without branches, so that the loops vectorise; x != x only for NaN.
    const auto masked = [&](T* dst, const double* src, std::int64_t count) {
      if (mask)
        for (std::int64_t m = 0; m < count; ++m) {
          const T x = static_cast<T>(src[m]);
          dst[m] = x != x || x == fill ? none : x;
        }
      else
        for (std::int64_t m = 0; m < count; ++m) {
          const T x = static_cast<T>(src[m]);
          dst[m] = x != x ? none : x;
        }
    };
    constexpr bool wide = std::is_same_v<T, double>;
    for (py::ssize_t k = 0; k < n; ++k) {
      T* dst = to + k * row;
      if (at[k] < 0) {
        std::fill(dst, dst + row, none);
        continue;
      }
      const bool in_place = wide && stride == 0;
      const pillar::Outcome o =
          in_place
              ? reader_.read_at(at[k], pair_,
                                {reinterpret_cast<double*>(dst), static_cast<std::size_t>(row)})
              : reader_.read_at(at[k], pair_);
      if (o == pillar::Outcome::end) {
        // The file ends where the description put a pair: it was cut since it was opened.
        pillar::Fault f;
        f.kind = pillar::Fault::Kind::position;
        f.file = path_;
        f.offset = at[k];
        f.what =
            "no pair begins here: the file ends there; it was cut or replaced since it was opened";
        f.message = path_ + ": byte offset " + std::to_string(at[k]) + ": " + f.what;
        fault = f;
        return;
      }
      if (o != pillar::Outcome::pair) {
        fault = reader_.fault();
        return;
      }
      ++pairs_read;
      const std::span<const double> v = pair_.values;
      const std::int64_t runs = stride > 0 ? static_cast<std::int64_t>(v.size()) / stride : 1;
      const std::int64_t each = stride > 0 ? take : static_cast<std::int64_t>(v.size());
      if (runs * each != row) {
        wrong = "the pair at byte offset " + std::to_string(at[k]) + " holds " +
                std::to_string(v.size()) + " values, not the " + std::to_string(row) +
                " its variable takes";
        return;
      }
      for (std::int64_t r = 0; r < runs; ++r)
        masked(dst + r * each, v.data() + (stride > 0 ? r * stride : 0), each);
    }
  }
  py::tuple outcome(pillar::Outcome o) {
    if (o == pillar::Outcome::end) return py::make_tuple("end");
    if (o == pillar::Outcome::fault) return py::make_tuple("fault", fault_dict(reader_.fault()));
    if (decode_) ++pairs_read;
    return pair_tuple(pair_, decode_);
  }
  std::mutex mutex_;
  std::string path_;  // as messages name it
  pillar::Reader reader_;
  pillar::Pair pair_;
  bool decode_;
  bool opened_ = false;
};

class PyWriter {
 public:
  PyWriter(const std::string& path, const std::string& order) {
    opened_ = writer_.create(path, {.order = order_of(order)});
  }
  py::object open_fault() {
    const Held held(mutex_);
    return opened_ ? py::object(py::none()) : py::object(fault_dict(writer_.fault()));
  }
  py::object write(const py::tuple& label,
                   const py::array_t<double, py::array::c_style | py::array::forcecast>& values) {
    const pillar::Label L = label_of(label);
    const std::span<const double> v(values.data(), static_cast<std::size_t>(values.size()));
    const Held held(mutex_);
    bool ok;
    {
      py::gil_scoped_release unlocked;
      ok = writer_.write(L, v);
    }
    return ok ? py::object(py::none()) : py::object(fault_dict(writer_.fault()));
  }
  py::object write_text(const py::tuple& label, const py::bytes& text) {
    const pillar::Label L = label_of(label);
    const std::string t = text;
    const Held held(mutex_);
    return writer_.write_text(L, t) ? py::object(py::none())
                                    : py::object(fault_dict(writer_.fault()));
  }
  py::object close() {
    const Held held(mutex_);
    bool ok;
    {
      py::gil_scoped_release unlocked;
      ok = writer_.close();
    }
    return ok ? py::object(py::none()) : py::object(fault_dict(writer_.fault()));
  }

 private:
  std::mutex mutex_;
  pillar::Writer writer_;
  bool opened_ = false;
};

py::object attribute_value(const pillar::Attribute& a) {
  using T = pillar::Attribute::Type;
  if (pillar::is_text(a.type)) return py::str(a.text);
  const bool integer = a.type != T::float32 && a.type != T::float64;
  if (a.numbers.size() == 1) {
    if (integer) return py::int_(static_cast<std::int64_t>(a.numbers[0]));
    return py::float_(a.numbers[0]);
  }
  return py::cast(a.numbers);
}

py::list attributes(const std::vector<pillar::Attribute>& atts) {
  py::list out;
  for (const pillar::Attribute& a : atts)
    out.append(py::make_tuple(a.name, pillar::type_name(a.type), attribute_value(a)));
  return out;
}

// The dataset of a field file as plain Python values; ("fault", dict) when it cannot be had.
py::tuple describe(const std::string& path, const std::string& order,
                   std::optional<std::string> grid, bool north_first, bool keep_cyclic,
                   bool as_float, const std::string& time_units, const std::string& level_units,
                   std::optional<double> level_scale,
                   const std::vector<std::pair<std::string, std::string>>& origin_texts,
                   const std::string& origin_file) {
  pillar::DatasetOptions o;
  // The places, times and levels of columns, from the metadata of the file they were made from.
  if (!origin_texts.empty()) {
    pillar::CfMetadata kept;
    for (const auto& [code, text] : origin_texts) pillar::add_metadata(kept, code, text);
    auto origins =
        std::make_shared<std::map<std::string, pillar::ColumnOrigin>>(pillar::cf_origins(kept));
    o.origins = [origins](std::map<std::string, pillar::ColumnOrigin>& into, pillar::Fault&) {
      into = *origins;
      return true;
    };
    o.origin_file = origin_file;
  }
  o.order = order_of(order);
  if (grid) {
    if (*grid == "index")
      o.grid = pillar::GridKind::index;
    else if (*grid == "gaussian")
      o.grid = pillar::GridKind::gaussian;
    else if (*grid == "regular")
      o.grid = pillar::GridKind::regular;
    else
      throw py::value_error("grid is 'index', 'gaussian' or 'regular', not '" + *grid + "'");
  }
  o.north_first = north_first;
  o.keep_cyclic = keep_cyclic;
  o.as_float = as_float;
  o.time_units = time_units;
  o.level_units = level_units;
  o.level_scale = level_scale;
  o.decode = false;
  pillar::Dataset d;
  pillar::Fault fault;
  bool ok;
  {
    py::gil_scoped_release unlocked;
    ok = pillar::describe(path, o, d, fault);
  }
  if (!ok) return py::make_tuple("fault", fault_dict(fault));
  py::list dims, vars, notes;
  for (const pillar::Dimension& dim : d.dimensions) dims.append(py::make_tuple(dim.name, dim.size));
  for (const pillar::Variable& v : d.variables) {
    py::dict var;
    py::list vdims;
    for (const std::size_t k : v.dims) vdims.append(d.dimensions[k].name);
    var["name"] = v.name;
    var["dims"] = vdims;
    var["attributes"] = attributes(v.attributes);
    var["as_float"] = v.as_float;
    var["type"] = v.type ? py::object(py::str(pillar::type_name(*v.type))) : py::object(py::none());
    var["field"] = v.field;
    var["kept"] = v.kept;
    if (v.kept) {
      var["axes"] = py::make_tuple(v.t_axis, v.z_axis, v.y_axis, v.x_axis);
      var["north_first"] = v.north_first;
      var["scale"] = v.scale;
      var["offset"] = v.offset;
      var["fill"] = v.fill;
    }
    if (!v.field && v.type && pillar::is_text(*v.type)) var["text"] = py::bytes(v.text);
    if (v.column && v.type) {
      // Columns written as the variable they came from was: packed, with its fill value.
      var["scale"] = v.scale;
      var["offset"] = v.offset;
      var["fill"] = v.fill;
    }
    if (v.field) {
      var["column"] = v.column;
      var["code"] = v.code;
      var["kind"] = v.kind;
      var["ilg"] = v.ilg;
      var["nlon"] = v.nlon;
      py::array_t<std::int64_t> offsets(static_cast<py::ssize_t>(v.offsets.size()));
      if (!v.offsets.empty())
        std::memcpy(offsets.mutable_data(), v.offsets.data(),
                    v.offsets.size() * sizeof(std::int64_t));
      var["offsets"] = offsets;
    } else {
      py::array_t<double> values(static_cast<py::ssize_t>(v.values.size()));
      if (!v.values.empty())
        std::memcpy(values.mutable_data(), v.values.data(), v.values.size() * sizeof(double));
      var["values"] = values;
    }
    vars.append(var);
  }
  for (const std::string& n : d.notes) notes.append(n);
  py::dict out;
  out["attributes"] = attributes(d.attributes);
  out["dimensions"] = dims;
  out["variables"] = vars;
  out["notes"] = notes;
  out["pairs"] = d.pairs;
  return py::make_tuple("dataset", out);
}

// Attributes from Python: (name, type, value) with value a str, or a number or list of numbers.
std::vector<pillar::Attribute> attributes_of(const py::list& atts) {
  std::vector<pillar::Attribute> out;
  for (const py::handle h : atts) {
    const auto t = h.cast<py::tuple>();
    pillar::Attribute a;
    a.name = t[0].cast<std::string>();
    const auto type = pillar::type_named(t[1].cast<std::string>());
    if (!type) throw py::value_error("attribute " + a.name + " has no type of netCDF's");
    a.type = *type;
    if (pillar::is_text(a.type))
      a.text = t[2].cast<std::string>();
    else
      a.numbers = t[2].cast<std::vector<double>>();
    out.push_back(std::move(a));
  }
  return out;
}

// The dataset's header as the mapping takes it: dimensions (name, size, unlimited), variables
// {name, dims, type, attributes, and values or text where the mapping keeps them whole}, and
// the file's attributes.
pillar::CfDataset dataset_of(const py::list& dims, const py::list& vars, const py::list& atts) {
  pillar::CfDataset d;
  for (const py::handle h : dims) {
    const auto t = h.cast<py::tuple>();
    d.dimensions.push_back(
        {t[0].cast<std::string>(), t[1].cast<std::int64_t>(), t[2].cast<bool>()});
  }
  for (const py::handle h : vars) {
    const auto v = h.cast<py::dict>();
    pillar::CfVariable cv;
    cv.name = v["name"].cast<std::string>();
    cv.dims = v["dims"].cast<std::vector<std::string>>();
    const auto type = pillar::type_named(v["type"].cast<std::string>());
    if (!type) throw py::value_error("variable " + cv.name + " has no type of netCDF's");
    cv.type = *type;
    cv.attributes = attributes_of(v["attributes"].cast<py::list>());
    if (v.contains("text") && !v["text"].is_none()) {
      cv.text = v["text"].cast<std::string>();
      cv.has_values = true;
    } else if (v.contains("values") && !v["values"].is_none()) {
      const auto a =
          v["values"].cast<py::array_t<double, py::array::c_style | py::array::forcecast>>();
      cv.values.assign(a.data(), a.data() + a.size());
      cv.has_values = true;
    }
    d.variables.push_back(std::move(cv));
  }
  d.attributes = attributes_of(atts);
  return d;
}

// The mapping of a dataset to field pairs, for to_fieldfile: the same plan import makes.
class PyPlan {
 public:
  PyPlan(const py::list& dims, const py::list& vars, const py::list& atts,
         const std::vector<std::string>& only, const std::vector<std::string>& names,
         const std::vector<std::string>& skip, bool only_mappable, const std::string& step_from,
         std::optional<double> level_scale, const std::string& in)
      : dataset_(dataset_of(dims, vars, atts)) {
    options_.vars = only;
    options_.names = names;
    options_.skip = skip;
    options_.only_mappable = only_mappable;
    options_.step_from = step_from == "index"   ? pillar::CfOptions::StepFrom::index
                         : step_from == "value" ? pillar::CfOptions::StepFrom::value
                                                : pillar::CfOptions::StepFrom::automatic;
    options_.level_scale = level_scale;
    options_.in = in;
    planned_ = pillar::cf_plan(dataset_, options_, plan_, error_);
  }
  // The variables whose values the mapping needs, by index into the variables given.
  static std::vector<std::size_t> support(const py::list& dims, const py::list& vars,
                                          const py::list& atts) {
    return pillar::cf_support(dataset_of(dims, vars, atts), {});
  }
  std::string error() const { return planned_ ? std::string() : error_; }
  const std::vector<std::string>& refused() const { return plan_.refused; }
  const std::vector<std::string>& skipped() const { return plan_.skipped; }
  const std::vector<std::string>& notes() const { return plan_.notes; }
  const std::vector<std::string>& warnings() const { return plan_.warnings; }
  std::size_t times() const { return plan_.times; }
  py::list texts() const {
    py::list out;
    for (const auto& [kind, text] : plan_.texts) out.append(py::make_tuple(kind, py::bytes(text)));
    return out;
  }
  py::list fields() const {
    py::list out;
    for (const pillar::CfField& f : plan_.fields) {
      py::dict d;
      d["name"] = f.name;
      d["code"] = f.code;
      d["axes"] = py::make_tuple(f.t, f.z, f.y, f.x);
      d["nt"] = f.t >= 0 ? f.nt : 1;
      d["nz"] = f.nz;
      d["ny"] = f.ny;
      d["nx"] = f.nx;
      d["north_first"] = f.north_first;
      d["first_version"] = py::bytes(f.first_version);
      py::list pieces;
      if (!f.exported) {
        const std::vector<std::string> texts = pillar::metadata_pieces(f.metadata);
        for (std::size_t k = 0; k < texts.size(); ++k) {
          pillar::Label L =
              pillar::metadata_label(f, k, texts.size(), f.steps.empty() ? 0 : f.steps[0]);
          L.ilg = static_cast<std::int64_t>(texts[k].size() / 8);
          pieces.append(py::make_tuple(label_tuple(L), py::bytes(texts[k])));
        }
      }
      d["metadata"] = pieces;
      d["text"] = py::bytes(f.metadata);
      out.append(d);
    }
    return out;
  }
  py::tuple label(std::size_t f, std::size_t t, std::size_t z, const std::string& kind,
                  std::int64_t density) const {
    return label_tuple(pillar::cf_label(plan_.fields.at(f), t, z, kind, density));
  }
  // The values of field f's pair at time index t from its raw values (in the order of the
  // variable's dimensions, the others taken at index 0): ("data", values), ("absent", None), or
  // ("missing" or "infinite", (row, column)).
  py::tuple values(std::size_t f, std::size_t t,
                   const py::array_t<double, py::array::c_style | py::array::forcecast>& raw,
                   std::optional<double> fill, std::int64_t density, bool skip_missing) const {
    const pillar::CfField& field = plan_.fields.at(f);
    if (raw.size() != field.nx * field.ny)
      throw py::value_error("a field of " + field.name + " holds ILG x JLAT values");
    py::array_t<double> out({field.ny, field.nx});
    const bool absent_ok = skip_missing && (!field.absent || (*field.absent)[t]);
    const pillar::CfValues got = pillar::cf_field_values(
        field, std::span<const double>(raw.data(), static_cast<std::size_t>(raw.size())),
        std::span<double>(out.mutable_data(), static_cast<std::size_t>(out.size())), fill, density,
        absent_ok);
    using K = pillar::CfValues::Kind;
    if (got.kind == K::data) return py::make_tuple("data", out);
    if (got.kind == K::absent) return py::make_tuple("absent", py::none());
    return py::make_tuple(got.kind == K::missing ? "missing" : "infinite",
                          py::make_tuple(got.row, got.column));
  }

 private:
  pillar::CfDataset dataset_;
  pillar::CfOptions options_;
  pillar::CfPlan plan_;
  std::string error_;
  bool planned_ = false;
};

// The metadata texts of the field names of a field file that keeps variables whole, each
// name's pieces joined: (name, text).
py::object kept_texts(const std::string& path, const std::string& order) {
  pillar::Reader reader;
  if (!reader.open(path, {.order = order_of(order), .decode = false, .skim = true}))
    return fault_dict(reader.fault());
  std::map<std::string, std::map<std::int64_t, std::string>> pieces;
  pillar::Pair pair;
  for (;;) {
    const pillar::Outcome next = reader.next(pair);
    if (next == pillar::Outcome::end) break;
    if (next == pillar::Outcome::fault) return fault_dict(reader.fault());
    if (pair.label.kind != "CHAR") continue;
    if (const auto body = pillar::metadata_body(pair.text))
      pieces[pair.label.name.substr(0, pair.label.name.find_last_not_of(' ') + 1)].try_emplace(
          pair.label.level, *body);
  }
  py::list out;
  for (const auto& [code, parts] : pieces) {
    std::string text;
    for (const auto& [k, body] : parts) text += body;
    out.append(py::make_tuple(code, py::bytes(text)));
  }
  return out;
}

// The values of pairs of a field kept whole, one pair a row of `pairs` (NaN where there is none),
// as the variable holds them: one row each of `out`.
void kept_values(const py::array_t<double, py::array::c_style>& pairs,
                 py::array_t<double, py::array::c_style>& out, std::int64_t ilg, int y_axis,
                 int x_axis, bool north_first, double scale, double offset, double fill,
                 const std::string& type) {
  if (pairs.ndim() != 2 || out.ndim() != 2 || pairs.shape(0) != out.shape(0) ||
      pairs.shape(1) != out.shape(1))
    throw py::value_error("out holds one row of as many values for each row of pairs");
  pillar::Variable v;
  v.ilg = ilg;
  v.y_axis = y_axis, v.x_axis = x_axis;
  v.north_first = north_first;
  v.scale = scale, v.offset = offset, v.fill = fill;
  v.type = pillar::type_named(type);
  const auto row = static_cast<std::size_t>(pairs.shape(1));
  py::gil_scoped_release unlocked;
  for (py::ssize_t k = 0; k < pairs.shape(0); ++k)
    pillar::kept_values(v, std::span<const double>(pairs.data() + k * pairs.shape(1), row),
                        std::span<double>(out.mutable_data() + k * out.shape(1), row));
}

}  // namespace

PYBIND11_MODULE(_pillar, m) {
  m.doc() = "Field files: the C++ library's reader, writer and dataset description";
  m.attr("__version__") = PILLAR_VERSION;
  py::class_<PyReader>(m, "Reader")
      .def(py::init<const std::string&, const std::string&, bool, bool, std::int64_t>(),
           py::arg("path"), py::arg("order"), py::arg("strict"), py::arg("decode"),
           py::arg("max_words"))
      .def(py::init<int, const std::string&, const std::string&, bool, bool, std::int64_t>(),
           py::arg("fd"), py::arg("name"), py::arg("order"), py::arg("strict"), py::arg("decode"),
           py::arg("max_words"))
      .def("open_fault", &PyReader::open_fault)
      .def("next", &PyReader::next)
      .def("read_at", &PyReader::read_at)
      .def("read_into", &PyReader::read_into)
      .def("close", &PyReader::close);
  py::class_<PyWriter>(m, "Writer")
      .def(py::init<const std::string&, const std::string&>(), py::arg("path"), py::arg("order"))
      .def("open_fault", &PyWriter::open_fault)
      .def("write", &PyWriter::write)
      .def("write_text", &PyWriter::write_text)
      .def("close", &PyWriter::close);
  // A fault the Python side finds, worded as the library's own. Its kind by name: one of the
  // library's, or one of the module's own ("changed"), worded as a fault at a byte offset.
  m.def("fault", [](const std::string& kind, const std::string& file, std::int64_t offset,
                    std::string what, std::string about) {
    auto K = pillar::Fault::Kind::position;
    for (int k = 0; k <= static_cast<int>(pillar::Fault::Kind::layout); ++k)
      if (kind == pillar::kind_name(static_cast<pillar::Fault::Kind>(k)))
        K = static_cast<pillar::Fault::Kind>(k);
    py::dict d = fault_dict(pillar::fault_at(K, file, offset, std::move(what), std::move(about)));
    d["kind"] = kind;
    return d;
  });
  m.def("describe", &describe);
  m.def("kept_values", &kept_values);
  m.def("kept_texts", &kept_texts);
  py::class_<PyPlan>(m, "Plan")
      .def(py::init<const py::list&, const py::list&, const py::list&,
                    const std::vector<std::string>&, const std::vector<std::string>&,
                    const std::vector<std::string>&, bool, const std::string&,
                    std::optional<double>, const std::string&>())
      .def_static("support", &PyPlan::support)
      .def("error", &PyPlan::error)
      .def("refused", &PyPlan::refused)
      .def("skipped", &PyPlan::skipped)
      .def("notes", &PyPlan::notes)
      .def("warnings", &PyPlan::warnings)
      .def("times", &PyPlan::times)
      .def("texts", &PyPlan::texts)
      .def("fields", &PyPlan::fields)
      .def("label", &PyPlan::label)
      .def("values", &PyPlan::values);
  m.def("pairs_read", [] { return pairs_read.load(); });
}
