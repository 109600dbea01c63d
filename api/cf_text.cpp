// The text of version 2 metadata: lines of KEY=VALUE, in which a key names what it describes
// with its parts separated by '/':
//
//   variable=ta                  the netCDF variable the field name's pairs hold
//   steps=0,6,12                 label word 2 of each of its time indexes
//   levels=1000,850              label word 4 of each of its level indexes
//   rows=north_first             its rows run north first in the netCDF file
//   axes=0,1,2,3                 where time, level, latitude and longitude lie in its dimensions
//   dim/time=3,unlimited         a dimension and its size
//   var/ta=float32:time,plev,lat,lon   a variable, its type and dimensions
//   att/ta/units=text:K          an attribute of a variable (of the file, with no variable)
//   val/lat=-87.5,-82.5          a variable's values (a char variable's text)
//   order=time,lat,lon,ta        the variables in the order of the file (with the file's
//                                attributes, in the metadata of the first field name)
//
// A line whose key ends in '+' continues the value of the line before it, so that no line
// grows beyond what a pair holds; a list of numbers broken so ends its first part with a comma.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <limits>

#include <pillar/cf.h>
#include <pillar/metadata.h>

#include "api/cf_internal.h"
#include "api/text_escape.h"

namespace pillar {
namespace {

using detail::escaped;
using detail::number;
using detail::parse_number;
using detail::unescaped;

// Numbers and bytes of text on one line, so that a line stays within a few kilobytes.
constexpr std::size_t kNumbersPerLine = 256;
// Counted before escaping, so a line of text full of escapes comes out longer than this.
constexpr std::size_t kTextPerLine = 2048;

// Keys are cut at '/' before their parts are unescaped, so a separator inside a name has to be
// escaped here. The last argument asks `escaped` for that stricter form.
std::string key_part(std::string_view name) {
  std::string out;
  escaped(name, out, true);
  return out;
}

// A list of names, each escaped as a key part, with commas escaped too.
std::string name_list(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (k) out += ',';
    for (const char c : key_part(names[k])) {
      // parse_names cuts at commas before it unescapes, so a comma within a name must not appear
      // as itself: the names "a,b" and "c" become a\x2cb,c.
      if (c == ',')
        out += "\\x2c";
      else
        out += c;
    }
  }
  return out;
}

// Writes `text` under `key` in pieces of kTextPerLine bytes: 5000 bytes give a line KEY= and two
// lines KEY+=, starting at bytes 0, 2048 and 4096. The prefix stands on the first line alone,
// since add_metadata joins the pieces before it reads the type.
void text_lines(std::string& out, const std::string& key, std::string_view prefix,
                std::string_view text) {
  out += key;
  out += '=';
  out += prefix;
  std::size_t at = 0;
  // The body runs before the test so that an empty text still gets its line and its newline; the
  // reader can then tell an empty value from an absent one.
  do {
    if (at) out += key + "+=";
    escaped(text.substr(at, kTextPerLine), out);
    out += '\n';
    at += kTextPerLine;
  } while (at < text.size());
}

// Writes the numbers with commas between them, breaking after every 256: 300 numbers give a line
// of 256 that ends in a comma and a KEY+= line of 44. An empty list leaves nothing after the
// prefix, which parse_numbers reads back as an empty list.
void number_lines(std::string& out, const std::string& key, std::string_view prefix,
                  const std::vector<double>& v, bool single) {
  out += key;
  out += '=';
  out += prefix;
  for (std::size_t k = 0; k < v.size(); ++k) {
    if (k && k % kNumbersPerLine == 0)
      out += ",\n" + key + "+=";
    else if (k)
      out += ',';
    out += number(v[k], single);
  }
  out += '\n';
}

// An attribute of the file comes with an empty `var`, which gives a key such as att//title;
// add_metadata takes the empty middle part to mean the file.
void attribute_lines(std::string& out, const std::string& var, const Attribute& a) {
  const std::string key = "att/" + key_part(var) + "/" + key_part(a.name);
  const std::string prefix = std::string(type_name(a.type)) + ":";
  if (is_text(a.type))
    text_lines(out, key, prefix, a.text);
  else
    number_lines(out, key, prefix, a.numbers, a.type == Attribute::Type::float32);
}

// Attributes in the order of their names: netCDF gives their order no meaning, and a Dataset that
// went through xarray has another than the file it was read from.
std::vector<Attribute> by_name(std::vector<Attribute> atts) {
  // The vector was passed by value, so sorting leaves the dataset's own order alone; stable, so
  // attributes of equal name keep their order.
  std::stable_sort(atts.begin(), atts.end(),
                   [](const Attribute& a, const Attribute& b) { return a.name < b.name; });
  return atts;
}

std::string integers(const std::vector<std::int64_t>& v) {
  std::string out;
  for (std::size_t k = 0; k < v.size(); ++k) {
    if (k) out += ',';
    out += std::to_string(v[k]);
  }
  return out;
}

// The reverse of name_list. An empty text is an empty list, as for a variable without dimensions,
// but an empty name within a list, as in "a,,b" or "a,", fails the whole list.
std::optional<std::vector<std::string>> parse_names(std::string_view text) {
  std::vector<std::string> names;
  if (text.empty()) return names;
  for (;;) {
    // Without a further comma this is npos, and substr(0, npos) takes all that remains as the last
    // name.
    const std::size_t comma = text.find(',');
    auto name = unescaped(text.substr(0, comma));
    if (!name || name->empty()) return std::nullopt;
    names.push_back(std::move(*name));
    if (comma == std::string_view::npos) return names;
    text.remove_prefix(comma + 1);
  }
}

// With `single`, each number is read as a float and then widened, so that the double holds exactly
// the float's value; 0.1 read straight as a double would be a slightly different number.
std::optional<std::vector<double>> parse_numbers(std::string_view text, bool single) {
  std::vector<double> v;
  if (text.empty()) return v;
  for (;;) {
    const std::size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    double x = 0.0;
    if (single) {
      float f = 0.0f;
      if (!parse_number(item, f)) return std::nullopt;
      x = f;
    } else if (!parse_number(item, x)) {
      return std::nullopt;
    }
    v.push_back(x);
    if (comma == std::string_view::npos) return v;
    text.remove_prefix(comma + 1);
  }
}

// Fails as a whole at the first item that is no integer; an empty text gives an empty list.
std::optional<std::vector<std::int64_t>> parse_integers(std::string_view text) {
  std::vector<std::int64_t> v;
  if (text.empty()) return v;
  for (;;) {
    const std::size_t comma = text.find(',');
    std::int64_t x = 0;
    if (!parse_number(text.substr(0, comma), x)) return std::nullopt;
    v.push_back(x);
    if (comma == std::string_view::npos) return v;
    text.remove_prefix(comma + 1);
  }
}

// "TYPE:REST" into its type and the rest.
std::optional<std::pair<Attribute::Type, std::string_view>> typed(std::string_view value) {
  // Only the first colon separates, so text:a:b has the rest a:b. The rest is a view into `value`
  // and must not outlive it.
  const std::size_t colon = value.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto type = type_named(value.substr(0, colon));
  if (!type) return std::nullopt;
  return std::pair{*type, value.substr(colon + 1)};
}

// Gives at least one part, even for an empty key, so a caller may read parts[0] unasked. Empty
// parts are kept: att//title gives "att", "" and "title". The parts are views into `key`, still
// escaped.
std::vector<std::string_view> split_key(std::string_view key) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t slash = key.find('/');
    parts.push_back(key.substr(0, slash));
    if (slash == std::string_view::npos) return parts;
    key.remove_prefix(slash + 1);
  }
}

// The first of `numbers` that type `t` does not hold, or nullptr: an integer type holds whole
// numbers within its range, its largest 64-bit values as a double rounds them (2^63, 2^64).
const double* not_held(Attribute::Type t, const std::vector<double>& numbers) {
  using T = Attribute::Type;
  // The unsigned types set only `hi` and rely on the 0 given to `lo` here.
  double lo = 0, hi = 0;
  switch (t) {
    case T::int8: lo = -128, hi = 127; break;
    case T::uint8: hi = 255; break;
    case T::int16: lo = -32768, hi = 32767; break;
    case T::uint16: hi = 65535; break;
    case T::int32: lo = -2147483648.0, hi = 2147483647.0; break;
    case T::uint32: hi = 4294967295.0; break;
    case T::int64: lo = -0x1p63, hi = 0x1p63; break;
    case T::uint64: hi = 0x1p64; break;
    // Floating-point and text types are not checked, so NaN and infinities pass for them.
    default: return nullptr;
  }
  // For int8, 127 passes, while 128 is out of range and 1.5 differs from its truncation. NaN would
  // pass both range comparisons, hence isfinite. The pointer returned leads into `numbers`, so
  // callers use it before they move the vector away.
  for (const double& x : numbers)
    if (!std::isfinite(x) || x < lo || x > hi || x != std::trunc(x)) return &x;
  return nullptr;
}

// The pointer holds only until a variable is added to the dataset, which may move the others in
// memory; add_metadata therefore looks the variable up anew for each line.
CfVariable* find_var(CfDataset& d, std::string_view name) {
  for (CfVariable& v : d.variables)
    if (v.name == name) return &v;
  return nullptr;
}

}  // namespace

namespace detail {

// `dims` and `vars` are indexes into the dataset's dimensions and variables. The order of lines
// matters: a var line has to come before the att and val lines of its variable, because
// add_metadata rejects those for a variable it does not know yet.
std::string cf_metadata_text(const CfDataset& d, const CfField& f,
                             const std::vector<std::size_t>& dims,
                             const std::vector<std::size_t>& vars, bool globals) {
  std::string out;
  text_lines(out, "variable", "", f.name);
  // A negative axis means the variable has no such dimension, and its labels are then not written.
  if (f.t >= 0) out += "steps=" + integers(f.steps) + "\n";
  if (f.z >= 0) out += "levels=" + integers(f.levels) + "\n";
  if (f.north_first) out += "rows=north_first\n";
  // Written even when time or level is absent, with -1 in its place: a field with time but no
  // levels may give axes=0,-1,1,2.
  out += "axes=" + integers({f.t, f.z, f.y, f.x}) + "\n";
  for (const std::size_t k : dims) {
    const CfDimension& dim = d.dimensions[k];
    out += "dim/" + key_part(dim.name) + "=" + std::to_string(dim.size) +
           (dim.unlimited ? ",unlimited\n" : "\n");
  }
  for (const std::size_t k : vars) {
    const CfVariable& v = d.variables[k];
    out += "var/" + key_part(v.name) + "=" + type_name(v.type) + ":" + name_list(v.dims) + "\n";
    for (const Attribute& a : by_name(v.attributes)) attribute_lines(out, v.name, a);
    // Without a val line the reader leaves has_values unset, which keeps "no values stored" apart
    // from an empty list of values.
    if (!v.has_values) continue;
    const std::string key = "val/" + key_part(v.name);
    if (is_text(v.type))
      text_lines(out, key, "", v.text);
    else
      number_lines(out, key, "", v.values, v.type == Attribute::Type::float32);
  }
  if (globals) {
    for (const Attribute& a : by_name(d.attributes)) attribute_lines(out, "", a);
    std::vector<std::string> order;
    // Names all variables of the dataset, not just those in `vars`.
    for (const CfVariable& v : d.variables) order.push_back(v.name);
    out += "order=" + name_list(order) + "\n";
  }
  return out;
}

}  // namespace detail

// Packs whole lines into pieces that each begin with the header and fill up to a multiple of 8
// bytes. A piece may open with a KEY+= line, so the bodies have to be joined in order before
// add_metadata can read them.
std::vector<std::string> metadata_pieces(const std::string& text) {
  std::vector<std::string> pieces;
  const std::string head = std::string(kMetadataHeader2) + "\n";
  std::size_t at = 0;
  // The second condition gives an empty text one piece, holding the header alone.
  while (at < text.size() || pieces.empty()) {
    std::string piece = head;
    while (at < text.size()) {
      std::size_t end = text.find('\n', at);
      end = end == std::string::npos ? text.size() : end + 1;
      // The 7 leaves room for the most padding that can follow. A line too long for any piece is
      // still taken when the piece holds only the header; otherwise `at` would never advance and
      // the loop would not end.
      if (piece.size() + (end - at) + 7 > kMetadataMaxBytes && piece.size() > head.size()) break;
      piece.append(text, at, end - at);
      at = end;
    }
    // Rounds the size up to a multiple of 8: 1001 becomes 1008, and 1000 stays. The filling is
    // spaces, which metadata_body strips again.
    piece.resize((piece.size() + 7) / 8 * 8, ' ');
    pieces.push_back(std::move(piece));
  }
  return pieces;
}

Label metadata_label(const CfField& f, std::size_t k, std::size_t n, std::int64_t step) {
  Label text;
  text.kind = "CHAR";
  text.step = step;
  text.name = f.code;
  // `k` counts from 0 and the label's level from 1.
  text.level = static_cast<std::int64_t>(k) + 1;
  text.jlat = 1;
  text.word7 = static_cast<std::int64_t>(n);
  text.density = 1;
  return text;
}

// The reverse of the framing in metadata_pieces; a piece with another header gives nullopt. Text
// from cf_metadata_text ends in a newline, which stops the stripping of spaces before it reaches a
// value. The result is a view into `piece`.
std::optional<std::string_view> metadata_body(std::string_view piece) {
  const std::string head = std::string(kMetadataHeader2) + "\n";
  if (!piece.starts_with(head)) return std::nullopt;
  piece.remove_prefix(head.size());
  while (!piece.empty() && piece.back() == ' ') piece.remove_suffix(1);
  return piece;
}

// Works in two passes: it joins continued lines, then reads them in order into the dataset that
// all field names share. Where field names describe the same variable, attribute or values, the
// first description stays. A failure adds one note and returns before `code` gets its entry in
// m.fields.
void add_metadata(CfMetadata& m, const std::string& code, std::string_view text) {
  // The lines, each continued one joined to the line it continues.
  std::vector<std::pair<std::string_view, std::string>> lines;
  const auto note = [&](const std::string& what) {
    m.notes.push_back("the metadata of " + code + " " + what + "; it is left out");
  };
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty()) continue;
    // The first '=' ends the key, so a value may hold further ones. A line without any is skipped.
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = line.substr(0, eq);
    const std::string_view value = line.substr(eq + 1);
    if (key.ends_with('+')) {
      key.remove_suffix(1);
      // A continuation must follow directly on a line of the same key, compared as written, before
      // unescaping.
      if (lines.empty() || lines.back().first != key)
        return note("holds a continued line that continues nothing");
      lines.back().second += value;
    } else {
      lines.emplace_back(key, std::string(value));
    }
  }
  // Filled line by line and handed to m.fields only after the checks at the end.
  CfKept kept;
  CfDataset& d = m.dataset;
  for (const auto& line : lines) {
    const std::string_view key = line.first;
    const std::string& raw = line.second;
    const std::vector<std::string_view> parts = split_key(key);
    // A kind not known below, or one with the wrong number of names after it, matches no branch
    // and is passed over without a note.
    const std::string_view kind = parts[0];
    std::vector<std::string> names;
    for (std::size_t k = 1; k < parts.size(); ++k) {
      auto name = unescaped(parts[k]);
      if (!name) return note("holds a key that does not parse");
      names.push_back(std::move(*name));
    }
    const auto bad = [&] { note("holds a line " + std::string(key) + " that does not parse"); };
    if (kind == "variable" && names.empty()) {
      auto name = unescaped(raw);
      if (!name || name->empty()) return bad();
      kept.name = std::move(*name);
    } else if ((kind == "steps" || kind == "levels") && names.empty()) {
      auto v = parse_integers(raw);
      if (!v) return bad();
      (kind == "steps" ? kept.steps : kept.levels) = std::move(*v);
    } else if (kind == "axes" && names.empty()) {
      auto v = parse_integers(raw);
      // Exactly four positions are required, -1 standing for an absent one; the upper bound makes
      // the casts to int below exact.
      if (!v || v->size() != 4 || std::any_of(v->begin(), v->end(), [](std::int64_t a) {
            return a < -1 || a > std::numeric_limits<int>::max();
          }))
        return bad();
      kept.t = static_cast<int>((*v)[0]), kept.z = static_cast<int>((*v)[1]);
      kept.y = static_cast<int>((*v)[2]), kept.x = static_cast<int>((*v)[3]);
    } else if (kind == "order" && names.empty()) {
      auto order = parse_names(raw);
      if (!order) return bad();
      // The first order read is kept, and later ones are parsed but not used.
      if (m.order.empty()) m.order = std::move(*order);
    } else if (kind == "rows" && names.empty()) {
      kept.north_first = raw == "north_first";
    } else if (kind == "dim" && names.size() == 1) {
      // For "3,unlimited" the comma is at 1 and the size is read from "3"; without a comma the
      // whole value is the size.
      const std::size_t comma = raw.find(',');
      CfDimension dim{names[0], 0,
                      comma != std::string::npos && raw.substr(comma + 1) == "unlimited"};
      if (!parse_number(std::string_view(raw).substr(0, comma), dim.size) || dim.size < 0)
        return bad();
      // Several field names may give the same dimension. A repeat has to equal the one already
      // there, since variables refer to dimensions by name.
      if (const CfDimension* there = d.dimension(dim.name)) {
        if (!(*there == dim))
          return note("gives dimension " + dim.name + " another size than before");
      } else {
        d.dimensions.push_back(std::move(dim));
      }
    } else if (kind == "var" && names.size() == 1) {
      const auto t = typed(raw);
      const auto dims = t ? parse_names(t->second) : std::nullopt;
      if (!dims) return bad();
      // Already defined, here or by an earlier field name; the first definition stands.
      if (find_var(d, names[0])) continue;
      CfVariable v;
      v.name = names[0];
      v.type = t->first;
      v.dims = *dims;
      d.variables.push_back(std::move(v));
    } else if (kind == "att" && names.size() == 2) {
      const auto t = typed(raw);
      if (!t) return bad();
      Attribute a;
      a.name = names[1];
      a.type = t->first;
      if (is_text(a.type)) {
        auto value = unescaped(t->second);
        if (!value) return bad();
        a.text = std::move(*value);
      } else {
        auto numbers = parse_numbers(t->second, a.type == Attribute::Type::float32);
        if (!numbers) return bad();
        if (const double* x = not_held(a.type, *numbers))
          return note("gives attribute " + a.name + (names[0].empty() ? "" : " of " + names[0]) +
                      " the value " + number(*x) + ", which " + type_name(a.type) +
                      " does not hold");
        a.numbers = std::move(*numbers);
      }
      std::vector<Attribute>* atts = &d.attributes;
      // An empty name means the attribute belongs to the file.
      if (!names[0].empty()) {
        CfVariable* v = find_var(d, names[0]);
        if (!v) return note("gives an attribute of " + names[0] + ", which it does not define");
        atts = &v->attributes;
      }
      // Repeated lines from other field names thus add no second attribute of one name.
      if (std::none_of(atts->begin(), atts->end(),
                       [&](const Attribute& b) { return b.name == a.name; }))
        atts->push_back(std::move(a));
    } else if (kind == "val" && names.size() == 1) {
      CfVariable* v = find_var(d, names[0]);
      if (!v) return note("gives the values of " + names[0] + ", which it does not define");
      // Values already read are kept, and the repeated ones are not even parsed.
      if (v->has_values) continue;
      if (is_text(v->type)) {
        auto value = unescaped(raw);
        if (!value) return bad();
        v->text = std::move(*value);
      } else {
        auto numbers = parse_numbers(raw, v->type == Attribute::Type::float32);
        if (!numbers) return bad();
        if (const double* x = not_held(v->type, *numbers))
          return note("gives " + v->name + " of type " + type_name(v->type) + " the value " +
                      number(*x) + ", which its type does not hold");
        v->values = std::move(*numbers);
      }
      // Set for an empty list too: the line was there, and it stops later ones from replacing it.
      v->has_values = true;
    }
  }
  if (kept.name.empty()) return note("names no variable");
  const CfVariable* v = d.variable(kept.name);
  // Accepts -1 for an absent axis, otherwise a position among the variable's dimensions. With no
  // such variable it accepts nothing.
  const auto within = [&](int axis) {
    return axis >= -1 && v && axis < static_cast<int>(v->dims.size());
  };
  // Latitude and longitude must exist, so -1, which `within` lets through, is refused for them;
  // time and level may be absent.
  if (!v || kept.y < 0 || kept.x < 0 || !within(kept.t) || !within(kept.z) || !within(kept.y) ||
      !within(kept.x))
    return note("does not place its fields in the variable " + kept.name);
  const int axes[] = {kept.t, kept.z, kept.y, kept.x};
  // Compares each axis with those before it, skipping absent ones, so two axes of -1 do not clash.
  // For 0,-1,1,1 the last axis finds its 1 already at index 2 and is refused.
  for (int a = 1; a < 4; ++a)
    if (axes[a] >= 0 && std::find(axes, axes + a, axes[a]) != axes + a)
      return note("places two of its axes (" + integers({kept.t, kept.z, kept.y, kept.x}) +
                  ") at one dimension of " + kept.name);
  // Does nothing if `code` already has an entry, so the first metadata read for a field name
  // stays.
  m.fields.try_emplace(code, std::move(kept));
}

}  // namespace pillar
