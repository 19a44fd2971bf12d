// Issuer key input files (.SIP, .INP with a self-signed block; text for any
// other extension). The files come from outside: a reader takes only a
// regular file, at most what a valid file needs plus a little, parses it
// through a bounds-checked cursor and answers 0, 14 or 15 whatever the
// bytes are, at once whatever the name leads to.
#include "issuer/issuer_key_file.h"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/byte_cursor.h"
#include "base/hex_text.h"
#include "crypto/rsa_raw.h"
#include "crypto/sha256.h"
#include "issuer/certificate_layout.h"
#include "storage/file_names.h"

namespace {

using issuer_key_limits::kMaxExponentBytes;
using issuer_key_limits::kMaxModulusBytes;
using issuer_key_limits::valid_exponent_length;
using issuer_key_limits::valid_modulus_length;

constexpr int kMaxTextLine = 1023;  // a longer line arrives in pieces, as with fgets
// The digits of the longest value, a 248-byte modulus. One more is collected,
// so that a longer value is refused rather than cut to its first 248 bytes.
constexpr int kMaxTextDigits = 2 * static_cast<int>(kMaxModulusBytes);
constexpr int kCollectedDigits = kMaxTextDigits + 1;

// A text file is read whole, and a larger one is no issuer key file: a
// valid one needs three short lines, and this leaves room for any comments.
constexpr std::size_t kTextReadLimit = 64 * 1024;

// Bytes after the self-signed block are never looked at, so nothing beyond
// the longest valid binary file is read.
constexpr std::size_t kBinaryReadLimit = 512;
static_assert(sip_input::end(kMaxModulusBytes, kMaxExponentBytes) <= kBinaryReadLimit);
static_assert(inp_input::end(kMaxModulusBytes, kMaxExponentBytes) <= kBinaryReadLimit);

// Why a text file is refused, when the caller wants to know: the line
// being read and room for the reason.
struct TextRefusal {
  int line = 0;
  char* text = nullptr;  // kRefusalSize bytes, or none
};

// refuse writes the reason, after the line number when it names a value,
// and gives 15.
ResultCode refuse(const TextRefusal& refusal, const char* format, ...) __attribute__((format(printf, 2, 3)));
ResultCode refuse(const TextRefusal& refusal, const char* format, ...) {
  if (refusal.text != nullptr) {
    int used = refusal.line > 0 ? std::snprintf(refusal.text, kRefusalSize, "line %d: ", refusal.line) : 0;
    if (used < 0) used = 0;
    std::va_list args;
    va_start(args, format);
    std::vsnprintf(refusal.text + used, kRefusalSize - static_cast<std::size_t>(used), format, args);
    va_end(args);
  }
  return ResultCode::kInputFileInvalid;
}

// Digits counted, as a refusal says them: a value longer than the longest
// field is not counted to its end.
struct CountText {
  char text[24];
  explicit CountText(int count) {
    if (count > kMaxTextDigits) {
      std::snprintf(text, sizeof text, "more than %d", kMaxTextDigits);
    } else {
      std::snprintf(text, sizeof text, "%d", count);
    }
  }
};

// text_key_line handles one line of a text file, NUL-terminated in line (its
// text ends at the first NUL, as a C string does): 0 or 15.
ResultCode text_key_line(char* line, CertificateRecord& record, const TextRefusal& refusal) {
  for (char* p = line; *p != '\0'; ++p) {
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 32);
  }
  if (line[0] == ';') return ResultCode::kSuccess;
  if (char* comment = std::strchr(line, ';'); comment != nullptr) *comment = '\0';

  auto& bytes = record.bytes;
  char digits[kCollectedDigits];
  if (const char* keyword = std::strstr(line, "BIN"); keyword != nullptr) {
    int count = filter_hex_digits(keyword + 3, kCollectedDigits, digits);
    if (count < 3 || count > 8) return refuse(refusal, "BIN takes 3 to 8 hexadecimal digits, not %s", CountText(count).text);
    for (; count < 8; ++count) digits[count] = 'F';
    hex_decode(&bytes[cert::kIssuerId], digits, static_cast<int>(cert::kIssuerIdSize));
    return ResultCode::kSuccess;
  }
  if (const char* keyword = std::strstr(line, "MOD"); keyword != nullptr) {
    const int count = filter_hex_digits(keyword + 3, kCollectedDigits, digits);
    if (count > kMaxTextDigits || count % 2 != 0 || !valid_modulus_length(static_cast<std::size_t>(count / 2))) {
      return refuse(refusal, "MOD takes 128 to 496 hexadecimal digits in steps of 16, not %s",
                    CountText(count).text);
    }
    // A repeated keyword replaces the whole earlier value, tail included.
    std::memset(&bytes[cert::kModulus], 0, cert::kModulusSize);
    hex_decode(&bytes[cert::kModulus], digits, count / 2);
    set_cert_field16(record, cert::kIssuerBits, count / 2 * 8);
    return ResultCode::kSuccess;
  }
  if (const char* keyword = std::strstr(line, "EXP"); keyword != nullptr) {
    // A 4-byte field is read as given, as the binary formats read it: the
    // screening then refuses it with a reason the operator can act on.
    const int count = filter_hex_digits(keyword + 3, kCollectedDigits, digits);
    if (count % 2 != 0 || !valid_exponent_length(static_cast<std::size_t>(count / 2)))
      return refuse(refusal, "EXP takes 2, 4, 6 or 8 hexadecimal digits, not %s", CountText(count).text);
    std::memset(&bytes[cert::kExponent], 0, cert::kExponentSize);
    hex_decode(&bytes[cert::kExponent], digits, count / 2);
    set_cert_field16(record, cert::kExponentLength, count / 2);
  }
  return ResultCode::kSuccess;
}

// parse_text_lines cuts what next_byte delivers (a byte, or -1 at the end)
// into lines of at most 1023 bytes, each ending after its line feed, and
// handles them in order; then checks that the three values were given.
template <class NextByte>
ResultCode parse_text_lines(NextByte next_byte, CertificateRecord& record, char* refusal_text) {
  char line[kMaxTextLine + 1];
  bool at_end = false;
  TextRefusal refusal{0, refusal_text};
  bool line_ended = true;
  while (!at_end) {
    int length = 0;
    while (length < kMaxTextLine) {
      const int b = next_byte();
      if (b < 0) {
        at_end = true;
        break;
      }
      line[length++] = static_cast<char>(b);
      if (b == '\n') break;
    }
    if (length == 0 && at_end) break;
    // A line longer than the buffer arrives in pieces, all of one line.
    if (line_ended) ++refusal.line;
    line_ended = line[length - 1] == '\n';
    line[length] = '\0';
    if (const ResultCode rc = text_key_line(line, record, refusal); rc != ResultCode::kSuccess) return rc;
  }
  refusal.line = 0;
  if (record.bytes[cert::kIssuerId] == 0) return refuse(refusal, "no BIN line with an issuer identifier");
  if (cert_field16(record, cert::kIssuerBits) == 0) return refuse(refusal, "no MOD line");
  if (cert_field16(record, cert::kExponentLength) == 0) return refuse(refusal, "no EXP line");
  return ResultCode::kSuccess;
}

// read_key_file reads the named file into buffer: 0 with size set, 14 when
// it cannot be opened, 15 when it is no regular file (a FIFO or a device
// could block or feed without end) or, when whole is set, holds more than
// the buffer. Without whole the bytes beyond the buffer are never needed.
ResultCode read_key_file(const char* name, std::uint8_t* buffer, std::size_t capacity, bool whole,
                         std::size_t& size, IssuerKeySource* source) {
  switch (read_input_file(name, buffer, capacity, size)) {
    case InputRead::kRead:
      // Only a file read whole has a digest that names it.
      if (source != nullptr) {
        source->sha256 = sha256(buffer, size);
        source->read = true;
      }
      return ResultCode::kSuccess;
    case InputRead::kMissing:
    case InputRead::kCannotOpen: return ResultCode::kInputFileNotFound;
    case InputRead::kNotRegular: return ResultCode::kInputFileInvalid;
    case InputRead::kTooLarge: return whole ? ResultCode::kInputFileInvalid : ResultCode::kSuccess;
  }
  return ResultCode::kInputFileInvalid;
}

void sha1_of(std::uint8_t digest[kSha1Size], const std::uint8_t* a, std::size_t a_size, const std::uint8_t* b = nullptr,
             std::size_t b_size = 0, const std::uint8_t* c = nullptr, std::size_t c_size = 0) {
  Sha1Context context;
  sha1_init(context);
  sha1_update(context, a, a_size);
  if (b_size != 0) sha1_update(context, b, b_size);
  if (c_size != 0) sha1_update(context, c, c_size);
  sha1_final(digest, context);
}

}  // namespace

ResultCode parse_text_key(const std::uint8_t* bytes, std::size_t size, CertificateRecord& record, char* refusal) {
  if (refusal != nullptr) refusal[0] = '\0';
  ByteCursor in(bytes, size);
  return parse_text_lines([&in] { return in.next_byte(); }, record, refusal);
}

ResultCode parse_sip_key(const std::uint8_t* bytes, std::size_t size, CertificateRecord& record) {
  namespace file = sip_input;
  namespace block = sip_recovered;
  ByteCursor in(bytes, size);
  const std::uint8_t* header = nullptr;
  if (!in.take(file::kHeaderSize, header)) return ResultCode::kInputFileInvalid;
  const std::size_t n = header[file::kModulusLength];
  const std::size_t e = header[file::kExponentLength];
  if (!valid_modulus_length(n) || !valid_exponent_length(e)) return ResultCode::kInputFileInvalid;

  auto& r = record.bytes;
  set_cert_field16(record, cert::kExponentLength, static_cast<int>(e));
  set_cert_field16(record, cert::kIssuerBits, static_cast<int>(n * 8));
  std::memcpy(&r[cert::kIssuerId], header + file::kIssuerId, file::kIssuerIdSize);
  std::memcpy(&r[cert::kSerial], header + file::kSerial, file::kSerialSize);

  std::uint8_t* modulus = &r[cert::kModulus];
  std::uint8_t* exponent = &r[cert::kExponent];
  std::array<std::uint8_t, kMaxModulusBytes> signed_block{};
  if (!in.copy_to(n, modulus) || !in.copy_to(e, exponent) || !in.copy_to(n, signed_block.data())) {
    return ResultCode::kInputFileInvalid;
  }

  std::array<std::uint8_t, kMaxModulusBytes> recovered{};
  if (rsa_raw(signed_block.data(), modulus, static_cast<int>(n), exponent, static_cast<int>(e), recovered.data()) !=
      RsaRawResult::kOk) {
    return ResultCode::kInputFileInvalid;
  }
  if (std::memcmp(&recovered[block::kIssuerId], header + file::kIssuerId, block::kIssuerIdSize) != 0 ||
      std::memcmp(&recovered[block::kSerial], header + file::kSerial, block::kSerialSize) != 0 ||
      recovered[block::kExponentLength] != e || recovered[block::kModulusLength] != n ||
      std::memcmp(&recovered[block::kKeyField], modulus, block::key_field_size(n)) != 0) {
    return ResultCode::kInputFileInvalid;
  }
  std::uint8_t digest[kSha1Size];
  sha1_of(digest, &recovered[block::kHashedFrom], block::kHashedSize, modulus, n, exponent, e);
  if (std::memcmp(digest, &recovered[block::hash(n)], kSha1Size) != 0) return ResultCode::kInputFileInvalid;

  std::memcpy(&r[cert::kIssuerId], &recovered[block::kIssuerId], block::kIssuerIdSize);
  r[cert::kExpiryMonth] = recovered[block::kExpiryMonth];
  r[cert::kExpiryYear] = recovered[block::kExpiryYear];
  return ResultCode::kSuccess;
}

ResultCode parse_inp_key(const std::uint8_t* bytes, std::size_t size, CertificateRecord& record) {
  namespace file = inp_input;
  namespace block = inp_recovered;
  ByteCursor in(bytes, size);
  const std::uint8_t* head = nullptr;
  if (!in.take(file::kHeadSize, head)) return ResultCode::kInputFileInvalid;
  const std::size_t n = head[file::kModulusLength];
  if (!valid_modulus_length(n)) return ResultCode::kInputFileInvalid;

  auto& r = record.bytes;
  std::uint8_t* modulus = &r[cert::kModulus];
  set_cert_field16(record, cert::kIssuerBits, static_cast<int>(n * 8));
  if (!in.copy_to(n, modulus)) return ResultCode::kInputFileInvalid;

  std::uint8_t e_byte = 0;
  if (!in.take_u8(e_byte) || !valid_exponent_length(e_byte)) return ResultCode::kInputFileInvalid;
  const std::size_t e = e_byte;
  std::uint8_t* exponent = &r[cert::kExponent];
  set_cert_field16(record, cert::kExponentLength, static_cast<int>(e));
  if (!in.copy_to(e, exponent)) return ResultCode::kInputFileInvalid;

  std::uint8_t* serial = &r[cert::kSerial];
  std::array<std::uint8_t, kMaxModulusBytes> signed_block{};
  if (!in.copy_to(file::kSerialSize, serial) || !in.copy_to(n, signed_block.data())) return ResultCode::kInputFileInvalid;

  std::array<std::uint8_t, kMaxModulusBytes> recovered{};
  if (rsa_raw(signed_block.data(), modulus, static_cast<int>(n), exponent, static_cast<int>(e), recovered.data()) !=
      RsaRawResult::kOk) {
    return ResultCode::kInputFileInvalid;
  }
  if (std::memcmp(&recovered[block::kSerial], serial, block::kSerialSize) != 0 ||
      recovered[block::kExponentLength] != e || recovered[block::kModulusLength] != n ||
      std::memcmp(&recovered[block::kKeyField], modulus, block::key_field_size(n, e)) != 0 ||
      std::memcmp(&recovered[block::exponent(n, e)], exponent, e) != 0) {
    return ResultCode::kInputFileInvalid;
  }
  std::uint8_t digest[kSha1Size];
  sha1_of(digest, recovered.data(), block::hash(n));
  if (std::memcmp(digest, &recovered[block::hash(n)], kSha1Size) != 0) return ResultCode::kInputFileInvalid;

  std::memcpy(&r[cert::kIssuerId], &recovered[block::kIssuerId], block::kIssuerIdSize);
  r[cert::kExpiryMonth] = recovered[block::kExpiryMonth];
  r[cert::kExpiryYear] = recovered[block::kExpiryYear];
  return ResultCode::kSuccess;
}

ResultCode read_text_key_file(const char* name, CertificateRecord& record, IssuerKeySource* source) {
  std::array<std::uint8_t, kTextReadLimit> text{};
  std::size_t size = 0;
  if (const ResultCode rc = read_key_file(name, text.data(), text.size(), true, size, source); rc != ResultCode::kSuccess) return rc;
  return parse_text_key(text.data(), size, record, source != nullptr ? source->refusal : nullptr);
}

ResultCode read_sip_key_file(const char* name, CertificateRecord& record, IssuerKeySource* source) {
  std::array<std::uint8_t, kBinaryReadLimit> buffer{};
  std::size_t size = 0;
  if (const ResultCode rc = read_key_file(name, buffer.data(), buffer.size(), false, size, source); rc != ResultCode::kSuccess) return rc;
  return parse_sip_key(buffer.data(), size, record);
}

ResultCode read_inp_key_file(const char* name, CertificateRecord& record, IssuerKeySource* source) {
  std::array<std::uint8_t, kBinaryReadLimit> buffer{};
  std::size_t size = 0;
  if (const ResultCode rc = read_key_file(name, buffer.data(), buffer.size(), false, size, source); rc != ResultCode::kSuccess) return rc;
  return parse_inp_key(buffer.data(), size, record);
}

ResultCode read_issuer_key_file_named(const char* name, CertificateRecord& record, IssuerKeySource* source) {
  record.bytes.fill(0);
  if (source != nullptr) std::snprintf(source->name, sizeof source->name, "%s", name);
  char extension[kIssuerKeyNameSize] = {};
  file_extension(name, extension);
  if (std::strcmp(extension, "SIP") == 0) return read_sip_key_file(name, record, source);
  if (std::strcmp(extension, "INP") == 0) return read_inp_key_file(name, record, source);
  return read_text_key_file(name, record, source);
}
