// Writes a field of 8 x 4 values at density 2 (16 bits each) and reads it back: write_read FILE
#include <cmath>
#include <cstdio>
#include <vector>

#include <pillar/fieldfile.h>

int main(int argc, char** argv) {
  if (argc != 2) return std::fprintf(stderr, "usage: write_read FILE\n"), 2;
  // The extents 8 and 4 must agree with the 32 values allocated below.
  const pillar::Label label{"GRID", 0, "TEMP", 500, 8, 4, 0, 2};
  std::vector<double> field(8 * 4);
  // Values climb in steps of 0.5 from 250.0 to 265.5, the last being 250.0 + 0.5 * 31.
  for (std::size_t i = 0; i < field.size(); ++i) field[i] = 250.0 + 0.5 * static_cast<double>(i);

  pillar::Writer writer;
  // The chain stops at the first step that fails, so the fault printed is that step's. The file is
  // closed before the reader opens it.
  if (!writer.create(argv[1]) || !writer.write(label, field) || !writer.close())
    return std::fprintf(stderr, "write_read: %s\n", writer.fault().message.c_str()), 1;

  pillar::Reader reader;
  pillar::Pair pair;
  if (!reader.open(argv[1]) || reader.next(pair) != pillar::Outcome::pair)
    return std::fprintf(stderr, "write_read: %s\n", reader.fault().message.c_str()), 1;
  double worst = 0.0;
  // Packing may round values, so the largest distance from the original is kept rather than
  // testing for equality.
  for (std::size_t i = 0; i < field.size(); ++i)
    worst = std::fmax(worst, std::fabs(pair.values[i] - field[i]));
  std::printf("%s %s level %lld: %zu values, density %lld, largest error %.3g\n",
              pair.label.kind.c_str(), pair.label.name.c_str(),
              static_cast<long long>(pair.label.level), pair.values.size(),
              static_cast<long long>(pair.label.density), worst);
  return 0;
}
