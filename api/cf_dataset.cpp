/*
 * Names the attribute types in both directions, finds attributes, dimensions and variables by
 * exact name, and derives the number that marks a missing value. The lookups scan in order and
 * return a pointer into the owner's vector, null when nothing matches, so a pointer is good only
 * until that vector changes. The text and size helpers built on them turn null into an empty
 * string and 0, which a caller cannot tell from an empty attribute or a dimension of length 0.
 */
#include <pillar/cf.h>
#include <pillar/dataset.h>

#include <array>
#include <limits>

namespace pillar {
namespace {

using Type = Attribute::Type;

constexpr std::array<std::pair<Type, const char*>, 12> kTypes = {{
    {Type::text, "text"},
    {Type::string, "string"},
    {Type::int8, "int8"},
    {Type::uint8, "uint8"},
    {Type::int16, "int16"},
    {Type::uint16, "uint16"},
    {Type::int32, "int32"},
    {Type::uint32, "uint32"},
    {Type::int64, "int64"},
    {Type::uint64, "uint64"},
    {Type::float32, "float32"},
    {Type::float64, "float64"},
}};

}  // namespace

const char* type_name(Attribute::Type type) {
  for (const auto& [t, name] : kTypes)
    if (t == type) return name;
  return "float64";
}

std::optional<Attribute::Type> type_named(std::string_view name) {
  for (const auto& [t, n] : kTypes)
    if (name == n) return t;
  return std::nullopt;
}

bool is_text(Attribute::Type type) { return type == Type::text || type == Type::string; }

const Attribute* CfVariable::attribute(std::string_view name) const {
  for (const Attribute& a : attributes)
    if (a.name == name) return &a;
  return nullptr;
}

std::string CfVariable::text_attribute(std::string_view name) const {
  const Attribute* a = attribute(name);
  return a && is_text(a->type) ? a->text : std::string();
}

const CfDimension* CfDataset::dimension(std::string_view name) const {
  for (const CfDimension& d : dimensions)
    if (d.name == name) return &d;
  return nullptr;
}

const CfVariable* CfDataset::variable(std::string_view name) const {
  for (const CfVariable& v : variables)
    if (v.name == name) return &v;
  return nullptr;
}

// A numeric attribute wins over the type's default, _FillValue before missing_value; one that is
// text or holds no number is passed over.
double fill_of(const CfVariable& v) {
  for (const char* name : {"_FillValue", "missing_value"})
    if (const Attribute* a = v.attribute(name); a && !is_text(a->type) && !a->numbers.empty())
      return a->numbers[0];
  switch (v.type) {
    case Type::int8: return -127.0;
    case Type::uint8: return 255.0;
    case Type::int16: return -32767.0;
    case Type::uint16: return 65535.0;
    case Type::int32: return -2147483647.0;
    case Type::uint32: return 4294967295.0;
    case Type::int64: return -9223372036854775806.0;
    case Type::uint64: return 18446744073709551614.0;
    // Floating-point types without such an attribute get NaN, which compares unequal to itself, so
    // callers must test for it with isnan.
    default: return std::numeric_limits<double>::quiet_NaN();
  }
}

std::int64_t CfDataset::size_of(std::string_view dim) const {
  const CfDimension* d = dimension(dim);
  return d ? d->size : 0;
}

}  // namespace pillar
