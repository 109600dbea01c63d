#include "api/common.h"

#include <cstdlib>
#include <cstring>

#include "runtime/runtime.h"

namespace pillar::detail {

bool convert_for(ByteOrder order, fld::Convert& convert, Fault& fault) {
  convert = fld::Convert{};
  if (order == ByteOrder::host) return true;
  std::string why;
  if (order == ByteOrder::big_endian) return convert.parse("big_endian", why);
  const char* value = std::getenv("GFORTRAN_CONVERT_UNIT");
  if (value == nullptr || convert.parse(value, why)) return true;
  fault = {};
  fault.kind = Fault::Kind::open;
  fault.message = "GFORTRAN_CONVERT_UNIT=\"" + std::string(value) + "\": " + why;
  fault.what = fault.message;
  return false;
}

std::string fault_line(std::string_view file, std::int64_t record, std::int64_t offset,
                       std::string_view what) {
  std::string line(file);
  if (record >= 1) line += ": record " + std::to_string(record) + " at";
  line += (record >= 1 ? " byte offset " : ": byte offset ") + std::to_string(offset) + ": ";
  line += what;
  return line;
}

namespace {
std::string code(std::int64_t word) {
  char bytes[8];
  std::memcpy(bytes, &word, 8);
  return {bytes, 4};
}
}  // namespace

void to_words(const Label& label, std::span<std::int64_t> IBUF) {
  IBUF[0] = fld::NC4TO8(label.kind);
  IBUF[1] = label.step;
  IBUF[2] = fld::NC4TO8(label.name);
  IBUF[3] = label.level;
  IBUF[4] = label.ilg;
  IBUF[5] = label.jlat;
  IBUF[6] = label.word7;
  IBUF[7] = label.density;
}

Label from_words(std::span<const std::int64_t> IBUF) {
  return {code(IBUF[0]), IBUF[1], code(IBUF[2]), IBUF[3], IBUF[4], IBUF[5], IBUF[6], IBUF[7]};
}

}  // namespace pillar::detail
