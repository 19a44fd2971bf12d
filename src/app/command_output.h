// What the subcommands write for scripts and for people: a buffered stream
// onto a file descriptor, and one writer of records in three formats (JSON,
// CSV, a plain table) that builds each record in a fixed buffer, so a
// register of any size is written one record at a time.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/out_stream.h"

// FdStream writes to a file descriptor through a 64 KiB buffer: one system
// call per buffer, not per field. A failed write is kept and reported by
// finish(); everything after it is dropped.
class FdStream : public OutStream {
 public:
  explicit FdStream(int fd) : fd_(fd) {}
  ~FdStream() override { finish(); }
  FdStream(const FdStream&) = delete;
  FdStream& operator=(const FdStream&) = delete;
  void write(const char* data, std::size_t n) override;
  // finish writes what is buffered: true when every byte reached the descriptor.
  bool finish();
  // error is the errno of the first failed write (0 when none failed).
  int error() const { return error_; }

 private:
  void drain();
  int fd_;
  int error_ = 0;
  bool failed_ = false;
  std::size_t used_ = 0;
  char buffer_[64 * 1024];
};

enum class OutputFormat { kText, kJson, kCsv };

// parse_output_format reads "text", "json" or "csv"; false for anything else.
bool parse_output_format(const char* text, OutputFormat& format);

// A column of a document: its field name (JSON member, CSV header) and, for
// the text table, its heading (nullptr: not in the table) and width.
struct Column {
  const char* name;
  const char* heading;
  int width;
};

// RecordWriter writes one document: begin, then per record begin_record,
// one value per column in the columns' order, end_record; then end. The
// JSON document is {"format_version":1,<preamble>"records":[...]} with one
// record per line; CSV is RFC 4180 with a header row and CR LF line ends;
// text is a table with a heading line. Byte strings are upper-case hex.
class RecordWriter {
 public:
  RecordWriter(OutStream& out, OutputFormat format, const Column* columns, int column_count);
  RecordWriter(const RecordWriter&) = delete;
  RecordWriter& operator=(const RecordWriter&) = delete;

  // begin writes what comes before the first record; json_preamble (JSON
  // only, may be nullptr) is further top-level members, each followed by a comma.
  void begin(const char* json_preamble = nullptr);
  void begin_record();
  // text writes a string field: UTF-8 sequences as they are, any other byte
  // read as Latin-1; in the table, control characters show as '?'.
  void text(const std::uint8_t* bytes, std::size_t n);
  void text(const char* zero_terminated);
  void text(std::string_view text) { this->text(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()); }
  void hex(const std::uint8_t* bytes, std::size_t n);
  void hex(std::span<const std::uint8_t> bytes) { hex(bytes.data(), bytes.size()); }
  // digest writes a digest the program computed for integrity in lower
  // case, as sha256sum, openssl and the journal write them; EMV data keep
  // the upper case of hex.
  void digest(std::span<const std::uint8_t> bytes);
  void number(long long value);
  // boolean is true or false; yes or no in the table.
  void boolean(bool value);
  // none is a value that cannot be known: null, an empty CSV field, "?".
  void none();
  void end_record();
  void end();

 private:
  void field_start();
  void field_end();
  void put(const char* text, std::size_t n);
  void put(char c);
  void put(const char* zero_terminated);
  void pad_to(std::size_t start);
  OutStream& out_;
  OutputFormat format_;
  const Column* columns_;
  int column_count_;
  int last_shown_ = 0;  // the table's last column, which is not padded
  int column_ = 0;
  long long records_ = 0;
  std::size_t field_begin_ = 0;
  std::size_t used_ = 0;
  // Several times the longest record, so nothing is ever cut: a 248-byte
  // modulus as hex is 496 characters, a 32-byte description escaped 192.
  char line_[4096];
};

// utf8_sequence_length is the length (1 to 4) of the valid UTF-8 sequence
// that starts bytes[0] of n, or 0 when none does (a stray continuation byte,
// an overlong form, a surrogate, a code point above U+10FFFF, a cut sequence).
int utf8_sequence_length(const std::uint8_t* bytes, std::size_t n);
