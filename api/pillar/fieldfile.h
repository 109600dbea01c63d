// Reading and writing field files from any program: objects the caller owns, outcomes the caller
// checks. Nothing here ends the process, prints, enables a floating-point trap or shares state
// with another object, so readers and writers on different threads never meet. One object is one
// thread's at a time: callers that share one serialise their calls, as the Python module does.
//
// A field file is a sequence of label and data record pairs, each record framed as a gfortran
// unformatted sequential record. The label's eight words are kind, step, name, level, the two
// dimensions, a kind-dependent word and the packing density; the data record holds the values in
// the form the density names (0 host words, 1 IEEE binary64 words, 2 ... 32 quantized).
#pragma once

#if __cplusplus < 202002L
#error "pillar/fieldfile.h needs C++20 (-std=c++20)"
#endif

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

// What the library exports: the library is built with hidden visibility, so that nothing of the
// layers beneath the API is seen by a program it is linked to.
#define PILLAR_API __attribute__((visibility("default")))

namespace pillar {

// The byte order of a file's markers and words: the host's unless asked otherwise.
// from_environment reads GFORTRAN_CONVERT_UNIT as it applies to unit 1, as the command-line tools
// do, when the file is opened.
enum class ByteOrder { from_environment, host, big_endian };

// The character word of a code (label words 1 and 3): its first 4 characters, filled with blanks
// to 4, then four blanks, as the word whose 8 bytes in memory read in that order.
PILLAR_API std::int64_t code_word(std::string_view code);
// The 4 characters at the head of a character word, as they are.
PILLAR_API std::string word_code(std::int64_t word);

struct PILLAR_API Label {
  std::string kind;  // 4 characters: "GRID", "ZONL", "SPEC", "FOUR", "LABL", "CHAR", ...
  std::int64_t step = 0;
  std::string name;  // 4 characters, blank-filled
  std::int64_t level = 0;
  std::int64_t ilg = 0;
  std::int64_t jlat = 0;
  std::int64_t word7 = 0;
  std::int64_t density = 1;

  // The kind and the name without their blank fill ("U" for "U   "); the members keep all 4.
  std::string_view kind_code() const { return unfilled(kind); }
  std::string_view name_code() const { return unfilled(name); }
  // A "LABL" or "CHAR" label: its pair holds text, not values.
  bool holds_text() const;
  // The eight words of the label in host form, kind and name as character words, and back.
  std::array<std::int64_t, 8> words() const;
  static Label from_words(std::span<const std::int64_t, 8> words);

 private:
  static std::string_view unfilled(std::string_view code) {
    return code.substr(0, code.find_last_not_of(' ') + 1);
  }
};

// What went wrong, in the words the command-line tools use.
struct Fault {
  enum class Kind {
    none,
    // the file cannot be opened, created or positioned, or GFORTRAN_CONVERT_UNIT is malformed
    open,
    framing,      // record markers broken, or the file ends inside a record
    short_label,  // a label record shorter than 64 bytes
    no_data,      // a label record with no data record behind it
    short_data,   // a data record shorter than its label calls for
    long_label,   // strict: a label record that is not 64 bytes
    long_data,    // strict: a data record longer than its label calls for
    density,      // a packing density outside -32 ... 32
    too_large,    // a pair larger than the reader's cap, or than the caller's span
    unsized,      // label dimensions that give no size: negative, or past the 64-bit range
    range,        // a packed record whose range words cannot be unpacked
    write,        // a record, or what was buffered, could not be written
    // the values or text given cannot be written as the label says: not as many as it calls
    // for, negative dimensions, values or text where the kind holds the other, or, at density 2
    // and more, a value that is not finite or a range too wide to quantize
    values,
    closed,    // no file is open
    position,  // an offset outside the file, or a file that cannot be positioned (a pipe)
    layout,    // sets that make no dataset (pillar/dataset.h): a kind or shape it cannot take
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

// The name of a kind of fault, as the Python module gives it: "framing", "short_data", ...
PILLAR_API const char* kind_name(Fault::Kind kind);

// A fault a program finds itself at byte `offset` of `file` (in no record it can number), its
// message worded as the library words its own.
PILLAR_API Fault fault_at(Fault::Kind kind, const std::string& file, std::int64_t offset,
                          std::string what, std::string about = {});

enum class Outcome { pair, end, fault };

// What ByteOrder::from_environment stands for while GFORTRAN_CONVERT_UNIT holds what it holds now:
// host or big_endian. False, with a fault of kind `open` that quotes the setting, when it is
// malformed; a reader or writer asked for from_environment then refuses to open with that fault.
PILLAR_API bool environment_order(ByteOrder& order, Fault& fault);

// A name as the library's messages show it: control characters (below 0x20, and 0x7f) as \n, \t,
// \r or \xHH, so that no name can start a line of its own or drive a terminal; every other byte,
// UTF-8 included, as it is.
PILLAR_API std::string shown_name(std::string_view name);

struct ReaderOptions {
  ByteOrder order = ByteOrder::host;
  bool strict = false;  // refuse what `fieldfile check` refuses beyond the reader
  // The largest data record read, in words (as pillar's --max-words); 0 for no cap but memory.
  std::int64_t max_words = 0;
  // false: fields come with their labels and offsets, their values undecoded; text pairs still
  // give their text.
  bool decode = true;
  // Without decoding: a field's data record is passed over unread but for the range words of a
  // packed one, which are checked, its size told by its markers. A pass over the labels of a file
  // of large pairs then reads little more than the labels, and takes the data as sound.
  bool skim = false;
};

// One pair as read. values and text stay valid until the next call on the reader.
struct Pair {
  Label label;
  // The label record's words as read, in host form: kind and name are character words, which may
  // hold more than `label` shows (bytes past the code's 4).
  std::array<std::int64_t, 8> words{};
  std::int64_t offset = 0;         // byte offset of the label record, for Reader::read_at
  std::span<const double> values;  // the decoded values of a field
  std::string_view text;           // the text of a "LABL" or "CHAR" pair
  // The set it belongs to, 1, 2, ... in the file, as pillar's set reader groups pairs: a field
  // continues the set of the field before it when no text pair came between, it has that set's
  // first name and another level than that set's first level. A text pair takes the number of
  // the last set before it (0 when there is none). 0 after Reader::read_at, which does not know
  // the pairs before.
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
  // next() gives the same fault.
  Outcome next(Pair& pair);
  Outcome next(Pair& pair, std::span<double> into);
  // The pair whose label record begins at byte `offset` (a Pair's offset), as next() reads it;
  // next() then goes on after it. A fault met before is forgotten, so a reader goes on after a
  // damaged pair. Faults name no record number, and sets are not numbered (0), from here on. A
  // file that cannot be positioned (a pipe) or an offset past its end is a fault of kind
  // `position`.
  Outcome read_at(std::int64_t offset, Pair& pair);
  Outcome read_at(std::int64_t offset, Pair& pair, std::span<double> into);
  const Fault& fault() const;
  void close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

struct WriterOptions {
  ByteOrder order = ByteOrder::host;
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
