// Reading and writing field files from any program: objects the caller owns, outcomes the caller
// checks. Nothing here ends the process, prints, enables a floating-point trap or shares state
// with another object, so readers and writers on different threads never meet.
//
// A field file is a sequence of label and data record pairs, each record framed as a gfortran
// unformatted sequential record. The label's eight words are kind, step, name, level, the two
// dimensions, a kind-dependent word and the packing density; the data record holds the values in
// the form the density names (0 host words, 1 IEEE binary64 words, 2 ... 32 quantized).
#pragma once

#if __cplusplus < 202002L
#error "pillar/fieldfile.h needs C++20 (-std=c++20)"
#endif

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

// What the library exports: the library is built with hidden visibility, so that nothing of the
// layers beneath the API is seen by a program it is linked to.
#define PILLAR_API __attribute__((visibility("default")))

namespace pillar {

// The byte order of a file's markers and words. from_environment reads GFORTRAN_CONVERT_UNIT as
// it applies to unit 1, as the command-line tools do.
enum class ByteOrder { from_environment, host, big_endian };

struct Label {
  std::string kind;  // 4 characters: "GRID", "ZONL", "SPEC", "FOUR", "LABL", "CHAR", ...
  std::int64_t step = 0;
  std::string name;  // 4 characters, blank-filled
  std::int64_t level = 0;
  std::int64_t ilg = 0;
  std::int64_t jlat = 0;
  std::int64_t word7 = 0;
  std::int64_t density = 1;
};

// What went wrong, in the words the command-line tools use.
struct Fault {
  enum class Kind {
    none,
    open,         // the file cannot be opened or created
    framing,      // record markers broken, or the file ends inside a record
    short_label,  // a label record shorter than 64 bytes
    no_data,      // a label record with no data record behind it
    short_data,   // a data record shorter than its label calls for
    long_label,   // strict: a label record that is not 64 bytes
    long_data,    // strict: a data record longer than its label calls for
    density,      // a packing density outside -32 ... 32
    too_large,    // a pair larger than the reader's cap, or than the caller's span
    unsized,      // label dimensions whose size leaves the 64-bit range
    range,        // a packed record whose range words cannot be unpacked
    write,        // a record, or what was buffered, could not be written
    // the values or text given cannot be written as the label says: not as many as it calls
    // for, negative dimensions, values or text where the kind holds the other, or, at density 2
    // and more, a value that is not finite or a range too wide to quantize
    values,
    closed,       // no file is open
    position,     // an offset outside the file, or a file that cannot be positioned (a pipe)
    layout,       // sets that make no dataset (pillar/dataset.h): a kind or shape it cannot take
  };
  Kind kind = Kind::none;
  std::string file;
  std::int64_t record = 0;  // from 1; 0 when not known
  std::int64_t offset = 0;  // byte offset in the file
  // The whole line, "<file>: record R at byte offset O: <what>", then "; <about>" when `about`
  // is not empty.
  std::string message;
  // What the file seems to be when a read of it failed and it is no field file, or one in the
  // other byte order ("in.nc is a netCDF file, not a field file"); empty otherwise.
  std::string about;
  std::string what;   // the line's last part: what is wrong, without the place
  bool data = false;  // in a pair's data record; else in its label record, or in no record
};

enum class Outcome { pair, end, fault };

struct ReaderOptions {
  ByteOrder order = ByteOrder::from_environment;
  bool strict = false;           // refuse what `fieldfile check` refuses beyond the reader
  // The largest data record read, in words (as pillar's --max-words); 0 for no cap but memory.
  std::int64_t max_words = 0;
  bool decode = true;  // false: pairs come with their labels and offsets, their values undecoded
};

// One pair as read. values and text stay valid until the next call on the reader.
struct Pair {
  Label label;
  std::int64_t offset = 0;          // byte offset of the label record
  std::span<const double> values;   // the decoded values of a field
  std::string_view text;            // the text of a "LABL" or "CHAR" pair
  // The set it belongs to, 1, 2, ... in the file, as pillar's set reader groups pairs: a field
  // continues the set of the field before it when no text pair came between, it has that set's
  // first name and another level than that set's first level. A text pair takes the number of
  // the last set before it (0 when there is none).
  std::int64_t set = 0;
};

class PILLAR_API Reader {
 public:
  Reader();
  ~Reader();
  Reader(Reader&&) noexcept;
  Reader& operator=(Reader&&) noexcept;

  // Opens a file, or takes over a file descriptor (named `name` in messages); false with fault().
  [[nodiscard]] bool open(const std::string& path, const ReaderOptions& options = {});
  [[nodiscard]] bool open_fd(int fd, const std::string& name, const ReaderOptions& options = {});
  // The next pair, its values decoded into a buffer the reader owns (grown to the pair's size,
  // within max_words) or, with `into`, into the caller's span (a fault when it is too small).
  // End of file only where a label record would begin; anything else is a fault, and every later
  // call gives the same fault.
  Outcome next(Pair& pair);
  Outcome next(Pair& pair, std::span<double> into);
  // The pair whose label record begins at byte `offset` of a regular file, read as next() reads
  // it; reading then goes on after it, its sets counted as if the file began there. A fault of an
  // earlier read is forgotten.
  Outcome read_at(std::int64_t offset, Pair& pair);
  const Fault& fault() const;
  void close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

struct WriterOptions {
  ByteOrder order = ByteOrder::from_environment;
};

class PILLAR_API Writer {
 public:
  Writer();
  // Writes out what is buffered; never throws and never ends the process. Call close() to know
  // whether anything was lost.
  ~Writer();
  Writer(Writer&&) noexcept;
  Writer& operator=(Writer&&) noexcept;

  // Creates the file, or replaces what an existing one holds; false with fault().
  [[nodiscard]] bool create(const std::string& path, const WriterOptions& options = {});
  // One pair: the label (its density 0 to 4) and its values, the same bytes the record packer
  // and writer of the command-line tools give. A "LABL" or "CHAR" pair takes write_text, whose
  // text is filled with blanks to the label's words (10 for "LABL", ilg x jlat for "CHAR") and
  // written at density 1 when asked for more. A pair is written only when a Reader reads it
  // back as given: density 0 holds any words and density 1 any value (a negative zero reads
  // back as zero); densities 2 to 4 hold finite values whose range can be quantized, read back
  // within half a step. Any other pair is refused, with a fault of kind `values` naming the
  // value. A refused pair writes nothing and the writer goes on; a failed write ends its writing.
  [[nodiscard]] bool write(const Label& label, std::span<const double> values);
  [[nodiscard]] bool write_text(const Label& label, std::string_view text);
  // Writes out and closes; false with fault() when anything written was lost.
  [[nodiscard]] bool close();
  const Fault& fault() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pillar
