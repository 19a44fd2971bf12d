// The subcommands' output: a buffered descriptor stream and the record
// writer of the three formats. Numbers and hex are formatted by hand: a
// register of 100,000 certificates must not cost a printf per field.
#include "app/command_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/hex_text.h"

namespace {

// Output passes through two buffers: RecordWriter builds one record in line_, with used_ as its
// fill mark, and end_record hands it to an OutStream; FdStream is such a stream and gathers what
// it is given in buffer_ until that is full or finish is called. Each value method puts its bytes
// between field_start, which writes separators and the JSON name, and field_end, which pads or
// drops the value in the table and moves column_ on. Values are matched to columns by call order
// alone, so a record needs one call per column. begin opens the document and end closes it.
bool is_control(std::uint8_t c) { return c < 0x20 || c == 0x7F; }

}  // namespace

void FdStream::write(const char* data, std::size_t n) {
  while (n > 0 && !failed_) {
    // A full buffer is drained only when more bytes arrive: 70,000 bytes into an empty buffer copy
    // 65,536, drain, then leave 4,464 waiting for a later write or finish.
    if (used_ == sizeof buffer_) drain();
    std::size_t take = sizeof buffer_ - used_;
    if (take > n) take = n;
    std::memcpy(buffer_ + used_, data, take);
    used_ += take;
    data += take;
    n -= take;
  }
}

void FdStream::drain() {
  std::size_t done = 0;
  // The system call may take fewer bytes than it was offered, so the loop goes on from done until
  // the buffer is out.
  while (done < used_ && !failed_) {
    const ssize_t n = ::write(fd_, buffer_ + done, used_ - done);
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 sets no errno, so EIO stands in for it; treating it as a failure also keeps
    // the loop from spinning without progress.
    if (n <= 0) {
      failed_ = true;
      error_ = n < 0 ? errno : EIO;
    } else {
      done += static_cast<std::size_t>(n);
    }
  }
  // The buffer is emptied after a failure too, which drops the unwritten rest; failed_ stays set,
  // so no later drain reaches the descriptor.
  used_ = 0;
}

bool FdStream::finish() {
  // Calling this again writes nothing twice, because drain leaves used_ at 0; the destructor
  // relies on that after an explicit finish.
  if (used_ > 0) drain();
  return !failed_;
}

bool parse_output_format(const char* text, OutputFormat& format) {
  if (std::strcmp(text, "text") == 0) {
    format = OutputFormat::kText;
  } else if (std::strcmp(text, "json") == 0) {
    format = OutputFormat::kJson;
  } else if (std::strcmp(text, "csv") == 0) {
    format = OutputFormat::kCsv;
  } else {
    // format keeps its former value here.
    return false;
  }
  return true;
}

int utf8_sequence_length(const std::uint8_t* b, std::size_t n) {
  if (n == 0) return 0;
  const std::uint8_t c = b[0];
  if (c < 0x80) return 1;
  int length;
  std::uint8_t low = 0x80;   // bounds of the second byte, which rule out
  std::uint8_t high = 0xBF;  // overlong forms, surrogates and > U+10FFFF
  // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    // E0 A0 80 is U+0800, the first code point that needs three bytes; ED 9F BF is U+D7FF, the
    // last before the surrogates.
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // This must come before b[1] is read, since a sequence may be cut off at the end of the input.
  if (n < static_cast<std::size_t>(length)) return 0;
  if (b[1] < low || b[1] > high) return 0;
  for (int i = 2; i < length; ++i)
    if (b[i] < 0x80 || b[i] > 0xBF) return 0;
  return length;
}

void RecordWriter::put(const char* text, std::size_t n) {
  // What does not fit is dropped, so used_ never passes sizeof line_ and this subtraction cannot
  // wrap.
  if (n > sizeof line_ - used_) n = sizeof line_ - used_;
  std::memcpy(line_ + used_, text, n);
  used_ += n;
}

void RecordWriter::put(char c) {
  if (used_ < sizeof line_) line_[used_++] = c;
}

void RecordWriter::put(const char* zero_terminated) { put(zero_terminated, std::strlen(zero_terminated)); }

void RecordWriter::pad_to(std::size_t start) {
  const Column& column = columns_[column_];
  if (column.width <= 0) return;
  // A value of 4 bytes in a column of width 6 gets two spaces; one longer than the width is left
  // whole.
  for (std::size_t written = used_ - start; written < static_cast<std::size_t>(column.width); ++written) put(' ');
}

RecordWriter::RecordWriter(OutStream& out, OutputFormat format, const Column* columns, int column_count)
    : out_(out), format_(format), columns_(columns), column_count_(column_count) {
  for (int i = 0; i < column_count; ++i)
    if (columns[i].heading != nullptr) last_shown_ = i;
}

void RecordWriter::begin(const char* json_preamble) {
  used_ = 0;
  switch (format_) {
    case OutputFormat::kJson:
      put("{\"format_version\":1,");
      if (json_preamble != nullptr) put(json_preamble);
      put("\"records\":[");
      break;
    case OutputFormat::kCsv:
      for (int i = 0; i < column_count_; ++i) {
        if (i > 0) put(',');
        put(columns_[i].name);
      }
      put("\r\n");
      break;
    case OutputFormat::kText:
      // The loop runs on column_ itself because pad_to takes the width from it; begin_record sets
      // it back to 0.
      for (column_ = 0; column_ < column_count_; ++column_) {
        if (columns_[column_].heading == nullptr) continue;
        const std::size_t start = used_;
        put(columns_[column_].heading);
        if (column_ != last_shown_) {
          pad_to(start);
          put("  ");
        }
      }
      put('\n');
      break;
  }
  out_.write(line_, used_);
  used_ = 0;
}

void RecordWriter::begin_record() {
  used_ = 0;
  column_ = 0;
  // The comma goes before every record but the first, so no record needs to know whether another
  // follows.
  if (format_ == OutputFormat::kJson) put(records_ == 0 ? "\n{" : ",\n{");
}

void RecordWriter::field_start() {
  if (format_ == OutputFormat::kJson) {
    if (column_ > 0) put(',');
    put('"');
    put(columns_[column_].name);
    put("\":");
  } else if (format_ == OutputFormat::kCsv) {
    if (column_ > 0) put(',');
  }
  // Marked after the separators, so that field_end measures or removes the value alone.
  field_begin_ = used_;
}

// field_end closes a value; the table pads it to its column, or drops it
// when the column is not in the table.
void RecordWriter::field_end() {
  if (format_ == OutputFormat::kText) {
    if (columns_[column_].heading == nullptr) {
      // Moving used_ back erases a value already written, so value methods need not know which
      // columns the table shows.
      used_ = field_begin_;
    } else if (column_ != last_shown_) {
      pad_to(field_begin_);
      put("  ");
    }
  }
  ++column_;
}

void RecordWriter::text(const std::uint8_t* b, std::size_t n) {
  field_start();
  // CSV quotes a field only when it holds a comma, a quote or a line end.
  bool quoted = false;
  if (format_ == OutputFormat::kCsv) {
    for (std::size_t i = 0; i < n && !quoted; ++i) quoted = b[i] == ',' || b[i] == '"' || b[i] == '\r' || b[i] == '\n';
  }
  if (format_ == OutputFormat::kJson || quoted) put('"');
  for (std::size_t i = 0; i < n;) {
    const std::uint8_t c = b[i];
    const int sequence = utf8_sequence_length(b + i, n - i);
    if (sequence > 1) {
      put(reinterpret_cast<const char*>(b + i), static_cast<std::size_t>(sequence));
      i += static_cast<std::size_t>(sequence);
      continue;
    }
    ++i;
    if (format_ == OutputFormat::kJson && (c == '"' || c == '\\')) {
      put('\\');
      put(static_cast<char>(c));
    } else if (format_ == OutputFormat::kJson && (is_control(c) || c >= 0x80)) {
      // A byte that starts no UTF-8 sequence is read as Latin-1: U+0080..U+00FF.
      char escape[6] = {'\\', 'u', '0', '0'};
      hex_encode(escape + 4, &c, 1);
      put(escape, sizeof escape);
    } else if (format_ == OutputFormat::kCsv && c == '"') {
      put("\"\"");
    } else if (format_ == OutputFormat::kText && is_control(c)) {
      put('?');
    } else if (c >= 0x80) {
      // The Latin-1 byte becomes two UTF-8 bytes: E9 gives C3 and A9.
      put(static_cast<char>(0xC0 | (c >> 6)));
      put(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      put(static_cast<char>(c));
    }
  }
  if (format_ == OutputFormat::kJson || quoted) put('"');
  field_end();
}

void RecordWriter::text(const char* zero_terminated) {
  text(reinterpret_cast<const std::uint8_t*>(zero_terminated), std::strlen(zero_terminated));
}

void RecordWriter::hex(const std::uint8_t* bytes, std::size_t n) {
  field_start();
  if (format_ == OutputFormat::kJson) put('"');
  // The digits go straight into line_, past the clamp in put, so room for all of them is checked
  // first; a value that does not fit is left out whole.
  if (2 * n <= sizeof line_ - used_) {
    hex_encode(line_ + used_, bytes, static_cast<int>(n));
    used_ += 2 * n;
  }
  if (format_ == OutputFormat::kJson) put('"');
  field_end();
}

void RecordWriter::digest(std::span<const std::uint8_t> bytes) {
  field_start();
  if (format_ == OutputFormat::kJson) put('"');
  if (2 * bytes.size() <= sizeof line_ - used_) {
    hex_encode_lower(line_ + used_, bytes.data(), static_cast<int>(bytes.size()));
    used_ += 2 * bytes.size();
  }
  if (format_ == OutputFormat::kJson) put('"');
  field_end();
}

void RecordWriter::number(long long value) {
  field_start();
  char digits[24];
  int n = 0;
  // Negating as unsigned also covers the lowest long long, whose magnitude has no signed form.
  unsigned long long magnitude =
      value < 0 ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
  // Digits come out last first, 507 as 7, 0, 5, and are put in reverse below; the body runs once
  // even for 0, which gives "0".
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) put('-');
  while (n > 0) put(digits[--n]);
  field_end();
}

void RecordWriter::boolean(bool value) {
  field_start();
  if (format_ == OutputFormat::kText) {
    put(value ? "yes" : "no");
  } else {
    put(value ? "true" : "false");
  }
  field_end();
}

void RecordWriter::none() {
  // The field is opened and closed even when CSV writes nothing between, so the separator stays
  // and later values keep their columns.
  field_start();
  if (format_ == OutputFormat::kJson) put("null");
  if (format_ == OutputFormat::kText) put('?');
  field_end();
}

void RecordWriter::end_record() {
  switch (format_) {
    case OutputFormat::kJson: put('}'); break;
    case OutputFormat::kCsv: put("\r\n"); break;
    case OutputFormat::kText: put('\n'); break;
  }
  out_.write(line_, used_);
  used_ = 0;
  ++records_;
}

void RecordWriter::end() {
  // With no records the array closes on the same line as "[]"; otherwise a line end follows the
  // last record. The stream is not flushed here: with an FdStream, finish does that.
  if (format_ == OutputFormat::kJson) out_.write(records_ == 0 ? "]}\n" : "\n]}\n", records_ == 0 ? 3 : 4);
}
