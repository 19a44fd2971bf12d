// Fuzzes the certificates subcommand's JSON and CSV over arbitrary
// certif.bin contents (the fuzzer's bytes), and reads both documents back
// with parsers of its own: the JSON must be one valid document and the CSV
// valid RFC 4180, both must hold the same records with the same fields and
// values (a CSV empty field for JSON's null), and the records must come
// from the store: their serial numbers in store order, each one's CA index
// and the SHA-256 of its issuer modulus as the record's bytes give them.
// The text listing must hold a heading and one line per record, each
// starting with the record's serial number.
#include <mbedtls/sha256.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "app/command_output.h"
#include "app/command_line.h"
#include "app/commands.h"
#include "certstore/certificate_record.h"
#include "certstore/certificate_store.h"
#include "fuzz_support.h"
#include "storage/record_frame.h"
#include "support/hex.h"

namespace {

bool fixed_rid(const char*, Rid& rid) {
  rid = Rid{0xA0, 0x00, 0x00, 0x09, 0x99};
  return true;
}

[[noreturn]] void fail() { std::abort(); }

// A record as field name and value text: a string decoded, a number or
// true/false as written, "" for null.
using Fields = std::vector<std::pair<std::string, std::string>>;

// Json reads the subcommand's document: an object whose "records" member is
// an array of flat objects. Anything else aborts.
class Json {
 public:
  explicit Json(const std::string& text) : s_(text) {}

  std::vector<Fields> document() {
    std::vector<Fields> records;
    expect('{');
    bool first = true;
    while (!take('}')) {
      if (!first) expect(',');
      first = false;
      const std::string name = string();
      expect(':');
      if (name == "records") {
        expect('[');
        bool first_record = true;
        while (!take(']')) {
          if (!first_record) expect(',');
          first_record = false;
          records.push_back(object());
        }
      } else {
        scalar();
      }
    }
    blank();
    if (at_ != s_.size()) fail();
    return records;
  }

 private:
  void blank() {
    while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\n' || s_[at_] == '\r' || s_[at_] == '\t')) ++at_;
  }
  bool take(char c) {
    blank();
    if (at_ < s_.size() && s_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  void expect(char c) {
    if (!take(c)) fail();
  }
  Fields object() {
    Fields fields;
    expect('{');
    bool first = true;
    while (!take('}')) {
      if (!first) expect(',');
      first = false;
      std::string name = string();
      expect(':');
      fields.emplace_back(std::move(name), scalar());
    }
    return fields;
  }
  std::string scalar() {
    blank();
    if (at_ < s_.size() && s_[at_] == '"') return string();
    for (const char* word : {"true", "false"}) {
      if (s_.compare(at_, std::strlen(word), word) == 0) {
        at_ += std::strlen(word);
        return word;
      }
    }
    if (s_.compare(at_, 4, "null") == 0) {
      at_ += 4;
      return "";
    }
    const std::size_t start = at_;
    if (at_ < s_.size() && s_[at_] == '-') ++at_;
    while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') ++at_;
    if (at_ == start || s_[at_ - 1] == '-') fail();
    return s_.substr(start, at_ - start);
  }
  unsigned hex4() {
    if (at_ + 4 > s_.size()) fail();
    unsigned v = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = s_[at_++];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') v |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v |= static_cast<unsigned>(c - 'A' + 10);
      else fail();
    }
    return v;
  }
  static void utf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | cp >> 6);
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | cp >> 12);
      out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  std::string string() {
    expect('"');
    std::string out;
    for (;;) {
      if (at_ >= s_.size()) fail();
      const unsigned char c = static_cast<unsigned char>(s_[at_++]);
      if (c == '"') return out;
      if (c < 0x20) fail();  // a control character must be escaped
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      if (at_ >= s_.size()) fail();
      const char e = s_[at_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          const unsigned cp = hex4();
          if (cp >= 0xD800 && cp < 0xE000) fail();  // no record text needs a surrogate
          utf8(out, cp);
          break;
        }
        default: fail();
      }
    }
  }
  const std::string& s_;
  std::size_t at_ = 0;
};

// csv reads RFC 4180 rows ending in CR LF: quoted fields may hold anything,
// with "" for a quote; unquoted ones hold no quote, comma, CR or LF.
std::vector<std::vector<std::string>> csv(const std::string& s) {
  std::vector<std::vector<std::string>> rows;
  std::size_t at = 0;
  while (at < s.size()) {
    std::vector<std::string> row;
    for (;;) {
      std::string field;
      if (at < s.size() && s[at] == '"') {
        ++at;
        for (;;) {
          if (at >= s.size()) fail();
          if (s[at] == '"') {
            if (at + 1 < s.size() && s[at + 1] == '"') {
              field += '"';
              at += 2;
              continue;
            }
            ++at;
            break;
          }
          field += s[at++];
        }
      } else {
        while (at < s.size() && s[at] != ',' && s[at] != '\r') {
          if (s[at] == '"' || s[at] == '\n') fail();
          field += s[at++];
        }
      }
      row.push_back(std::move(field));
      if (at < s.size() && s[at] == ',') {
        ++at;
        continue;
      }
      if (s.compare(at, 2, "\r\n") != 0) fail();
      at += 2;
      break;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

const std::string* field(const Fields& fields, const char* name) {
  for (const auto& [n, v] : fields)
    if (n == name) return &v;
  return nullptr;
}

std::string run(OutputFormat format) {
  Capture out, err;
  const CommandContext io{out, err, fixed_rid};
  const char* argv[] = {"sigilmaker", "certificates", "--format",
                        format == OutputFormat::kJson ? "json" : format == OutputFormat::kCsv ? "csv" : "text", nullptr};
  CommandLine line;
  const ParsedCommandLine parsed = parse_command_line(command_table(), 4, argv, line);
  const int status = run_command(io, parsed, line);
  if (status != 0 && status != 1) fail();
  return out.text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  enter_scratch_dir();
  put_store(kCertificateStoreName, data, size);
  const std::string json_text = run(OutputFormat::kJson);
  const std::string csv_text = run(OutputFormat::kCsv);
  const std::string text = run(OutputFormat::kText);
  remove_outputs();

  const std::vector<Fields> records = Json(json_text).document();
  const auto rows = csv(csv_text);
  if (rows.empty() || rows.size() != records.size() + 1) fail();
  for (std::size_t r = 0; r < records.size(); ++r) {
    const Fields& fields = records[r];
    if (fields.size() != rows[0].size() || rows[r + 1].size() != rows[0].size()) fail();
    for (std::size_t c = 0; c < fields.size(); ++c) {
      if (fields[c].first != rows[0][c] || fields[c].second != rows[r + 1][c]) fail();
    }
  }

  // The text: a heading, then one line per record, each starting with its serial number.
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos) fail();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  if (lines.size() != records.size() + 1) fail();
  for (std::size_t r = 0; r < records.size(); ++r) {
    const std::string* serial = field(records[r], "serial");
    if (serial == nullptr || lines[r + 1].compare(0, serial->size(), *serial) != 0) fail();
  }

  // The records listed, in the order of the store's records.
  std::size_t next = 0;
  for (const Fields& fields : records) {
    const std::string* serial = field(fields, "serial");
    const std::string* ca_index = field(fields, "ca_index");
    const std::string* digest = field(fields, "issuer_modulus_sha256");
    const std::string* bits = field(fields, "issuer_modulus_bits");
    if (serial == nullptr || ca_index == nullptr || digest == nullptr || bits == nullptr) fail();
    bool found = false;
    for (; !found && (next + 1) * kRecordSize <= size; ++next) {
      const std::uint8_t* record = data + next * kRecordSize;
      // A record not in use is never listed, whatever its serial number.
      if (record[cert::kInUse] == 0 || hex_of(record + cert::kSerial, cert::kSerialSize) != *serial) continue;
      found = true;
      if (hex_of(record + cert::kCapkIndex, 1) != *ca_index) fail();
      const int issuer_bits = record[cert::kIssuerBits] | record[cert::kIssuerBits + 1] << 8;
      if (!digest->empty() && issuer_bits % 8 == 0 && issuer_bits > 0 &&
          static_cast<std::size_t>(issuer_bits / 8) <= cert::kModulusSize && std::to_string(issuer_bits) == *bits) {
        std::uint8_t sha[32];
        mbedtls_sha256_ret(record + cert::kModulus, static_cast<std::size_t>(issuer_bits / 8), sha, 0);
        // Digests are written in lower case, as sha256sum writes them.
        std::string want = hex_of(sha, 32);
        for (char& c : want) c = static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
        if (want != *digest) fail();
      }
    }
    if (!found) fail();
  }
  return 0;
}
