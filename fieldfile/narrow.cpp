// Narrowing works on the lines of the metadata text as docs/format.md lays them out: a line it
// does not narrow is kept as it was written, and the numbers it keeps are the same text, so that
// nothing is rounded on the way.
#include "fieldfile/narrow.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string_view>

#include <pillar/cf.h>
#include <pillar/dataset.h>

namespace fld::tool {
namespace {

// The numbers on one line of a list, as the library writes them.
constexpr std::size_t kPerLine = 256;

using Keep = std::map<std::string, std::vector<std::size_t>>;  // kept indexes, by dimension

// A name that a key holds as it is: no byte of it is escaped.
bool plain(std::string_view name) {
  return std::none_of(name.begin(), name.end(), [](char c) {
    // The cast matters where char is signed: a byte of a UTF-8 letter would be negative there and
    // pass for a control character, while as unsigned 0xC3 is 195 and is let through.
    const auto u = static_cast<unsigned char>(c);
    return c == '\\' || c == '=' || c == '/' || c == ',' || u < 0x20 || u == 0x7f;
  });
}

// Cuts a list at its commas without copying: the views point into the storage behind `list`, which
// must outlive them. An empty list gives no tokens and "1,,2" gives three, the middle one empty,
// but a comma at the very end adds none.
std::vector<std::string_view> tokens(std::string_view list) {
  std::vector<std::string_view> out;
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    out.push_back(list.substr(0, comma));
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return out;
}

// The values of a variable kept at the indexes `keep` gives for its dimensions, in C order;
// nothing when their count is not that of its dimensions.
std::optional<std::vector<std::string_view>> kept_values(const std::vector<std::string_view>& all,
                                                         const pillar::CfVariable& v,
                                                         const pillar::CfDataset& d,
                                                         const Keep& keep) {
  std::vector<std::vector<std::size_t>> at;
  std::vector<std::size_t> stride(v.dims.size(), 1);
  std::size_t total = 1;
  // Runs from the last dimension to the first, since in C order the last one varies fastest: sizes
  // 2 and 3 give strides 3 and 1 and a total of 6.
  for (std::size_t k = v.dims.size(); k-- > 0;) {
    stride[k] = total;
    total *= static_cast<std::size_t>(d.size_of(v.dims[k]));
  }
  if (total != all.size()) return std::nullopt;
  for (const std::string& dim : v.dims) {
    const auto narrowed = keep.find(dim);
    std::vector<std::size_t> indexes;
    if (narrowed != keep.end()) {
      indexes = narrowed->second;
    } else {
      // A dimension that is not narrowed keeps its whole range, so the walk below treats both
      // kinds alike.
      indexes.resize(static_cast<std::size_t>(d.size_of(dim)));
      for (std::size_t k = 0; k < indexes.size(); ++k) indexes[k] = k;
    }
    at.push_back(std::move(indexes));
  }
  std::vector<std::string_view> out;
  // With an empty index list the walk would read past its end on the first value, so the empty
  // result is returned here.
  if (std::any_of(at.begin(), at.end(), [](const auto& x) { return x.empty(); })) return out;
  std::vector<std::size_t> place(at.size(), 0);
  // Counts `place` up like an odometer, last dimension first, carrying into the one before when a
  // digit runs out; a carry out of the first ends the walk. For sizes 2 and 3 with indexes {1} and
  // {0, 2} kept, it takes the values at 1*3+0=3 and 1*3+2=5.
  for (;;) {
    std::size_t flat = 0;
    for (std::size_t k = 0; k < at.size(); ++k) flat += at[k][place[k]] * stride[k];
    out.push_back(all[flat]);
    std::size_t k = at.size();
    while (k > 0 && ++place[k - 1] == at[k - 1].size()) place[--k] = 0;
    if (k == 0) return out;
  }
}

// Writes a list in the form lines_of joins again. The comma stays at the end of the broken line,
// so appending the next value text restores the list: 300 values give 256 after "key=" and 44
// after "key+=".
std::string number_lines(const std::string& key, const std::vector<std::string_view>& values) {
  std::string out = key + "=";
  for (std::size_t k = 0; k < values.size(); ++k) {
    if (k && k % kPerLine == 0)
      out += ",\n" + key + "+=";
    else if (k)
      out += ',';
    out += values[k];
  }
  return out + "\n";
}

// The lines of a text, each continued one joined to the line it continues: (key, value, the
// lines as written).
struct Line {
  std::string key, value, written;
};
std::vector<Line> lines_of(std::string_view text) {
  std::vector<Line> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const std::size_t eq = line.find('=');
    // A line without "=" becomes a key with an empty value.
    std::string key(line.substr(0, eq == std::string_view::npos ? line.size() : eq));
    const std::string value(eq == std::string_view::npos ? "" : line.substr(eq + 1));
    // Joins only a line whose key is that of the line before plus "+". The joined entry keeps the
    // key without the "+", so a third and fourth line join it too; a continuation that follows
    // some other key stays a line of its own.
    if (key.ends_with('+') && !lines.empty() && lines.back().key + "+" == key) {
      lines.back().value += value;
      lines.back().written += std::string(line) + "\n";
    } else {
      lines.push_back({std::move(key), value, std::string(line) + "\n"});
    }
  }
  return lines;
}

// The pairs of a field name's new metadata text, as the file's byte order writes them.
std::optional<std::string> pairs_of(const std::string& text, const pillar::Label& first) {
  // The library's writer works on a path, so it is given a file in memory through /proc, and the
  // finished bytes are read back from the same descriptor.
  const int fd = ::memfd_create("metadata", MFD_CLOEXEC);
  if (fd < 0) return std::nullopt;
  const std::vector<std::string> pieces = pillar::metadata_pieces(text);
  pillar::Writer writer;
  bool written = writer.create("/proc/self/fd/" + std::to_string(fd),
                               {.order = pillar::ByteOrder::from_environment});
  for (std::size_t k = 0; written && k < pieces.size(); ++k) {
    // Starts from the label of an existing pair, so that whatever is not set here carries over.
    // Pieces are numbered from 1, word7 holds their count, which narrowed_metadata checks on
    // reading, and ilg is the length in units of 8 bytes: 80 bytes give 10.
    pillar::Label label = first;
    label.level = static_cast<std::int64_t>(k) + 1;
    label.ilg = static_cast<std::int64_t>(pieces[k].size() / 8);
    label.jlat = 1;
    label.word7 = static_cast<std::int64_t>(pieces.size());
    label.density = 1;
    written = writer.write_text(label, pieces[k]);
  }
  // close() stands first so that it runs even after a failed write, and the size is taken only
  // after it.
  written = writer.close() && written;
  std::string bytes;
  const off_t size = ::lseek(fd, 0, SEEK_END);
  if (written && size > 0) {
    bytes.resize(static_cast<std::size_t>(size));
    written = ::pread(fd, bytes.data(), bytes.size(), 0) == size;
  }
  ::close(fd);
  // The test for empty bytes also catches a failed lseek, which leaves `written` true.
  if (!written || bytes.empty()) return std::nullopt;
  return bytes;
}

}  // namespace

// Works in three stages: joins and parses the metadata of each field name, turns the chosen steps
// and levels into indexes kept per dimension, then rewrites the lines that depend on those
// dimensions. It is all or nothing: an early return drops the replacements gathered so far, since
// dimensions may be shared between field names and half of them narrowed would disagree with the
// rest.
std::map<std::int64_t, std::string> narrowed_metadata(
    const std::vector<TextPiece>& pieces,
    const std::map<std::string, std::set<std::pair<std::int64_t, std::int64_t>>>& chosen) {
  // The pieces of each field name, by their number.
  std::map<std::string, std::map<std::int64_t, const TextPiece*>> of;
  // The map holds pointers into `pieces`, ordered by piece number whatever the order in the file;
  // of two pairs with the same name and number, the first is used.
  for (const TextPiece& p : pieces)
    if (p.label.kind == "CHAR" && pillar::metadata_body(p.text))
      of[p.label.name].try_emplace(p.label.level, &p);
  if (of.empty()) return {};
  pillar::CfMetadata m;
  std::map<std::string, std::string> text_of;
  for (const auto& [code, parts] : of) {
    const std::int64_t n = parts.begin()->second->label.word7;
    // The numbers are distinct, so a count of n with lowest 1 and highest n proves that 1 to n are
    // all there. With n = 3, pieces 1 and 3 alone fail on the count.
    if (static_cast<std::int64_t>(parts.size()) != n || parts.begin()->first != 1 ||
        parts.rbegin()->first != n)
      return {};
    std::string& text = text_of[code];
    for (const auto& [k, p] : parts) text += *pillar::metadata_body(p->text);
    pillar::add_metadata(m, code, text);
  }
  if (!m.notes.empty()) return {};
  // The indexes of time and level chosen, over the field names on each dimension.
  std::map<std::string, std::set<std::size_t>> wanted;
  for (const auto& [code, k] : m.fields) {
    const pillar::CfVariable* v = m.dataset.variable(k.name);
    const auto field = chosen.find(code);
    if (!v || field == chosen.end()) continue;
    // Collects positions, not values: with steps 0, 6, 12, 18, choosing 6 and 18 gives indexes 1
    // and 3. Field names on one dimension add to the same set, so it keeps what any of them needs.
    // A chosen step or level that the metadata does not list ends the narrowing; a negative k.t or
    // k.z means there is no such axis to look on.
    for (const auto& [step, level] : field->second) {
      const auto t = std::find(k.steps.begin(), k.steps.end(), step);
      const auto z = std::find(k.levels.begin(), k.levels.end(), level);
      if ((k.t >= 0 && t == k.steps.end()) || (k.z >= 0 && z == k.levels.end())) return {};
      if (k.t >= 0)
        wanted[v->dims[static_cast<std::size_t>(k.t)]].insert(
            static_cast<std::size_t>(t - k.steps.begin()));
      if (k.z >= 0)
        wanted[v->dims[static_cast<std::size_t>(k.z)]].insert(
            static_cast<std::size_t>(z - k.levels.begin()));
    }
  }
  // Holds only dimensions that really shrink, so being in `keep` is the test for "narrowed" from
  // here on. The indexes come from a set, hence ascending and without duplicates, and the original
  // order of the values survives.
  Keep keep;
  for (const auto& [dim, indexes] : wanted)
    if (static_cast<std::int64_t>(indexes.size()) < m.dataset.size_of(dim))
      keep[dim].assign(indexes.begin(), indexes.end());
  for (const pillar::CfVariable& v : m.dataset.variables) {
    const bool along = std::any_of(v.dims.begin(), v.dims.end(),
                                   [&](const std::string& d) { return keep.contains(d); });
    // The rewriting below finds a variable by comparing its name with the key as written, which an
    // escaped name would not match, and it cuts values at commas as lists of numbers.
    if (along && (!plain(v.name) || pillar::is_text(v.type))) return {};
  }
  for (const auto& [dim, indexes] : keep)
    if (!plain(dim)) return {};

  std::map<std::int64_t, std::string> replaced;
  for (const auto& [code, parts] : of) {
    const auto field = m.fields.find(code);
    const pillar::CfVariable* fv =
        field != m.fields.end() ? m.dataset.variable(field->second.name) : nullptr;
    const int t = fv ? field->second.t : -1, z = fv ? field->second.z : -1;
    // Gives the kept indexes of an axis of this field, or null when the field lacks the axis or
    // keeps it whole.
    const auto narrowed_axis = [&](int axis) -> const std::vector<std::size_t>* {
      if (!fv || axis < 0) return nullptr;
      const auto k = keep.find(fv->dims[static_cast<std::size_t>(axis)]);
      return k == keep.end() ? nullptr : &k->second;
    };
    const std::vector<Line> lines = lines_of(text_of[code]);
    // The metadata of a field name none of whose fields is copied goes too, where it defines
    // nothing but its own variable.
    if (fv && !chosen.contains(code) &&
        std::all_of(lines.begin(), lines.end(), [&](const Line& line) {
          // Any other key, such as a dim/ line or another variable's, may serve other field names.
          // Such a text stays and is narrowed below like those of the chosen names.
          const std::string& k = line.key;
          const std::string own = fv->name;
          return k.empty() || k == "variable" || k == "steps" || k == "levels" || k == "rows" ||
                 k == "axes" || k == "var/" + own || k == "val/" + own ||
                 k.starts_with("att/" + own + "/");
        })) {
      if (!plain(fv->name)) return {};
      for (const auto& [k, p] : parts) replaced[p->offset] = std::string();
      continue;
    }
    std::string text;
    bool changed = false;
    for (const Line& line : lines) {
      const std::vector<std::size_t>* axis = line.key == "steps"    ? narrowed_axis(t)
                                             : line.key == "levels" ? narrowed_axis(z)
                                                                    : nullptr;
      if (axis) {
        const std::vector<std::string_view> all = tokens(line.value);
        std::string list;
        for (const std::size_t k : *axis) {
          // The list on this line may be shorter than the dimension it belongs to; then nothing is
          // narrowed.
          if (k >= all.size()) return {};
          list += (list.empty() ? "" : ",") + std::string(all[k]);
        }
        text += line.key + "=" + list + "\n";
        changed = true;
      } else if (line.key.starts_with("dim/") && keep.contains(line.key.substr(4))) {
        // Only the size before the first comma changes and the rest of the value is carried over:
        // with two indexes kept, "4,rest" becomes "2,rest".
        const std::size_t comma = line.value.find(',');
        text += line.key + "=" + std::to_string(keep.at(line.key.substr(4)).size()) +
                (comma == std::string::npos ? "" : line.value.substr(comma)) + "\n";
        changed = true;
      } else if (const pillar::CfVariable* v = line.key.starts_with("val/")
                                                   ? m.dataset.variable(line.key.substr(4))
                                                   : nullptr;
                 v && std::any_of(v->dims.begin(), v->dims.end(),
                                  [&](const std::string& d) { return keep.contains(d); })) {
        const auto values = kept_values(tokens(line.value), *v, m.dataset, keep);
        if (!values) return {};
        text += number_lines(line.key, *values);
        changed = true;
      } else {
        // Takes the text as read, continuation lines and their breaks included.
        text += line.written;
      }
    }
    // No entry is made for an unchanged text, so its pairs are not replaced.
    if (!changed) continue;
    const auto bytes = pairs_of(text, parts.begin()->second->label);
    if (!bytes) return {};
    // The new text may need another number of pairs than the old, so they all go in at the place
    // of piece 1 and the other pieces become empty.
    for (const auto& [k, p] : parts) replaced[p->offset] = k == 1 ? *bytes : std::string();
  }
  return replaced;
}

}  // namespace fld::tool
