// The minutes of a ceremony: three passes over journal.log under its shared
// lock (which entries the range covers, what the heading says of them, then
// the rows), after the verifier's own pass over the whole journal. Every text
// taken from the journal is shown with its bytes outside printable ASCII as
// \xNN and its backslashes doubled, in either format, so that no file name
// can pass for another or reach the page as markup; in HTML the five
// characters that markup gives meaning to are escaped besides.
#include "app/minutes.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "app/journal_verify.h"
#include "base/calendar.h"
#include "base/hex_text.h"
#include "crypto/sha256.h"
#include "storage/file_io.h"
#include "storage/journal.h"
#include "storage/journal_events.h"
#include "storage/journal_fields.h"
#include "storage/journal_reader.h"
#include "storage/store_table.h"

namespace {

constexpr std::size_t kBlock = 64 * 1024;
constexpr std::size_t kDigestHex = 2 * kSha256Size;
// Text lines: facts indented past the seq and labelled in a column, so that
// a digest fits beside its label on a line of a line printer.
constexpr int kFactIndent = 8;
constexpr int kLabelWidth = 22;
constexpr int kHeadingWidth = 20;
constexpr int kTextWidth = 96;
// Values the heading lists when they differ between entries (RID, host, ...).
constexpr int kDistinctShown = 4;
constexpr std::size_t kShortText = 96;
constexpr int kMaxParticipants = 64;
constexpr int kCaKeyIndexes = 256;
// A key's custodian count as the journal gives it is only believed this far.
constexpr long long kMaxCustodiansImplied = 16;

// The journal is read in blocks; a line must fit whole beside a block.
char g_text[kJournalLineMax + 1 + kBlock];
// The line being read: large, so kept here rather than on the stack.
JournalLine g_parsed;

// ------------------------------------------------------------ output

// CaptureStream keeps the first bytes written to it (the verifier's lines).
class CaptureStream : public OutStream {
 public:
  void write(const char* data, std::size_t n) override {
    const std::size_t room = sizeof text_ - 1 - used_;
    const std::size_t take = n < room ? n : room;
    std::memcpy(text_ + used_, data, take);
    used_ += take;
    text_[used_] = '\0';
  }
  const char* text() const { return text_; }

 private:
  char text_[4096] = {};
  std::size_t used_ = 0;
};

// Page writes the minutes in their format: the program's own words as they
// are, anything from the journal through plain or json_text.
class Page {
 public:
  Page(OutStream& out, MinutesFormat format) : out_(out), html_(format == MinutesFormat::kHtml) {}
  bool html() const { return html_; }

  void raw(const char* text) { out_.write(text, std::strlen(text)); }
  void raw(std::string_view text) { out_.write(text.data(), text.size()); }
  void rawf(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    std::va_list args;
    va_start(args, format);
    out_vprintf(out_, format, args);
    va_end(args);
  }
  void spaces(int n) {
    for (; n > 0; --n) out_.write(" ", 1);
  }

  // plain writes printable ASCII, escaped for HTML.
  void plain(std::string_view text) {
    if (!html_) {
      raw(text);
      return;
    }
    std::size_t from = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char* entity = html_entity(text[i]);
      if (entity == nullptr) continue;
      out_.write(text.data() + from, i - from);
      raw(entity);
      from = i + 1;
    }
    out_.write(text.data() + from, text.size() - from);
  }

  // json_text writes a JSON string's text (as it stands between the quotes)
  // decoded, each byte outside printable ASCII as \xNN and a backslash
  // doubled. A \u escape beyond one byte, which the program never writes,
  // stays as it was written.
  void json_text(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      unsigned value = static_cast<unsigned char>(text[i]);
      if (value == '\\' && i + 1 < text.size()) {
        const char e = text[++i];
        switch (e) {
          case 'b': value = '\b'; break;
          case 'f': value = '\f'; break;
          case 'n': value = '\n'; break;
          case 'r': value = '\r'; break;
          case 't': value = '\t'; break;
          case 'u': {
            unsigned code = 0;
            bool hex = i + 4 < text.size();
            for (std::size_t k = 1; hex && k <= 4; ++k) {
              const char c = text[i + k];
              hex = is_hex_digit(c);
              code = code * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
            }
            if (!hex || code > 0xFF) {
              plain("\\u");
              continue;
            }
            value = code;
            i += 4;
            break;
          }
          default: value = static_cast<unsigned char>(e); break;
        }
      }
      byte(value);
    }
  }

 private:
  static const char* html_entity(char c) {
    switch (c) {
      case '&': return "&amp;";
      case '<': return "&lt;";
      case '>': return "&gt;";
      case '"': return "&quot;";
      case '\'': return "&#39;";
      default: return nullptr;
    }
  }
  void byte(unsigned value) {
    if (value == '\\') {
      raw("\\\\");
    } else if (value >= 0x20 && value < 0x7F) {
      const char c = static_cast<char>(value);
      plain(std::string_view(&c, 1));
    } else {
      rawf("\\x%02X", value);
    }
  }

  OutStream& out_;
  bool html_;
};

// ------------------------------------------------------------ reading

// JournalLines hands out journal.log's lines in order from a descriptor
// the caller has locked.
class JournalLines {
 public:
  enum class Got {
    kLine,    // a whole line, in place until the next call
    kBroken,  // bytes that cannot be an entry: too long, or last without a line feed
    kEnd,
    kFailed,
  };
  explicit JournalLines(int fd) : fd_(fd) {}

  bool rewind() {
    used_ = next_ = 0;
    end_ = false;
    number_ = 0;
    return ::lseek(fd_, 0, SEEK_SET) == 0;
  }
  long long number() const { return number_; }

  // next gives the next line (without its line feed); for kBroken, size is
  // how many bytes there were and line is nullptr.
  Got next(const char*& line, std::size_t& size) {
    bool skipping = false;
    std::size_t skipped = 0;
    for (;;) {
      const void* found = std::memchr(g_text + next_, '\n', used_ - next_);
      if (found != nullptr) {
        const auto at = static_cast<std::size_t>(static_cast<const char*>(found) - g_text);
        line = skipping ? nullptr : g_text + next_;
        size = skipped + (at - next_);
        next_ = at + 1;
        if (!skipping) ++number_;
        return skipping ? Got::kBroken : Got::kLine;
      }
      if (end_) {
        if (!skipping && next_ == used_) return Got::kEnd;
        if (!skipping) ++number_;
        line = nullptr;
        size = skipped + (used_ - next_);
        next_ = used_;
        return Got::kBroken;
      }
      if (used_ - next_ > kJournalLineMax) {
        if (!skipping) ++number_;
        skipping = true;
        skipped += used_ - next_;
        next_ = used_;
      }
      std::memmove(g_text, g_text + next_, used_ - next_);
      used_ -= next_;
      next_ = 0;
      ssize_t n;
      do {
        n = ::read(fd_, g_text + used_, sizeof g_text - used_);
      } while (n < 0 && errno == EINTR);
      if (n < 0) return Got::kFailed;
      if (n == 0) end_ = true;
      used_ += static_cast<std::size_t>(n);
    }
  }

 private:
  int fd_;
  std::size_t used_ = 0;
  std::size_t next_ = 0;
  bool end_ = false;
  long long number_ = 0;
};

// Field is an own field of the entry being read, by name: nullptr when
// absent or named twice.
const JsonValue* field(std::string_view name) { return g_parsed.find(name); }

bool number_field(std::string_view name, long long& out) {
  const JsonValue* value = field(name);
  return value != nullptr && json_integer(*value, out);
}

// ca_key_index reads an entry's "index" (two hexadecimal digits).
bool ca_key_index(int& index) {
  const JsonValue* value = field("index");
  std::uint8_t byte = 0;
  char text[3] = {};
  if (value == nullptr || value->kind != JsonKind::kString || value->text.size() != 2) return false;
  std::memcpy(text, value->text.data(), 2);
  if (!parse_hex_text(text, &byte, 1)) return false;
  index = byte;
  return true;
}

// Distinct keeps the different values one common field takes (as written).
struct Distinct {
  char values[kDistinctShown][kShortText] = {};
  int count = 0;
  bool more = false;
  void add(const JsonValue* value) {
    if (value == nullptr || value->kind != JsonKind::kString) return;
    const std::size_t n = value->text.size() < kShortText - 1 ? value->text.size() : kShortText - 1;
    for (int i = 0; i < count; ++i)
      if (std::string_view(values[i]) == value->text.substr(0, n)) return;
    if (count == kDistinctShown) {
      more = true;
      return;
    }
    std::memcpy(values[count], value->text.data(), n);
    values[count][n] = '\0';
    ++count;
  }
};

// A custodian who took part: number 0 stands for all the custodians of a
// key whose number the journal does not give.
struct Participant {
  int index = -1;  // the CA key's, -1 when the entry names none
  long long number = 0;
  char label[kShortText] = {};  // as written, empty when unknown
};

struct Participants {
  Participant list[kMaxParticipants];
  int count = 0;
  bool more = false;

  void add(int index, long long number, const JsonValue* label) {
    Participant* p = nullptr;
    for (int i = 0; i < count && p == nullptr; ++i)
      if (list[i].index == index && list[i].number == number) p = &list[i];
    if (p == nullptr) {
      if (count == kMaxParticipants) {
        more = true;
        return;
      }
      p = &list[count++];
      p->index = index;
      p->number = number;
    }
    if (label != nullptr && label->kind == JsonKind::kString && !label->text.empty()) {
      const std::size_t n = label->text.size() < kShortText - 1 ? label->text.size() : kShortText - 1;
      std::memcpy(p->label, label->text.data(), n);
      p->label[n] = '\0';
    }
  }
};

// What the whole journal and the range hold, from the first two passes.
struct Survey {
  long long last_seq = 0;
  long long last_start = 0;   // at or before range.to
  long long first_since = 0;  // the first entry on or after range.since
  int custodians[kCaKeyIndexes] = {};  // of each CA key the journal created

  long long from = 0;
  long long to = LLONG_MAX;
  long long entries = 0;
  long long broken_lines = 0;
  long long first_seq = 0, last = 0;
  char first_time[24] = {}, last_time[24] = {};
  char first_event[kShortText] = {}, last_event[kShortText] = {};
  Sha256Digest head_before{};
  Sha256Digest head_after{};
  Distinct rid, host, user, version;
  Participants participants;
};

void copy_text(char (&to)[kShortText], std::string_view text) {
  const std::size_t n = text.size() < kShortText - 1 ? text.size() : kShortText - 1;
  std::memcpy(to, text.data(), n);
  to[n] = '\0';
}

void copy_time(char (&to)[24], std::string_view text) {
  const std::size_t n = text.size() < sizeof to - 1 ? text.size() : sizeof to - 1;
  std::memcpy(to, text.data(), n);
  to[n] = '\0';
}

// Operations that the custodians of their CA key unlock (or, creating it,
// enrol): every custodian of a key types at each of them.
bool custodians_type(std::string_view event) {
  return event == kCreateCaKeyEvent || event == kVerifyCaKeyEvent || event == kSignCertificateEvent ||
         event == kRevokeCertificateEvent;
}

// note_custodians adds the custodians an entry shows to have taken part:
// those it names (a "custodian" number, or a list "custodians" or
// "unlocked" of numbers or of objects with a "custodian" or "number" and a
// "label"), else every custodian of the key a successful operation used.
void note_custodians(Survey& s, std::string_view event) {
  int index = -1;
  const bool has_index = ca_key_index(index);
  bool named = false;
  long long number = 0;
  if (number_field("custodian", number)) {
    const JsonValue* label = field("label");
    if (label == nullptr) label = field("custodian_label");
    s.participants.add(index, number, label);
    named = true;
  }
  for (const char* list_name : {"custodians", "unlocked"}) {
    const JsonValue* list = field(list_name);
    if (list == nullptr || list->kind != JsonKind::kArray) continue;
    JsonItems items(*list);
    JsonMember item;
    while (items.next(item)) {
      long long n = 0;
      JsonValue label;
      bool labelled = false;
      if (item.value.kind == JsonKind::kObject) {
        JsonItems members(item.value);
        JsonMember m;
        while (members.next(m)) {
          if ((m.name == "custodian" || m.name == "number") && !json_integer(m.value, n)) n = 0;
          if (m.name == "label" || m.name == "custodian_label") labelled = (label = m.value, true);
        }
      } else if (!json_integer(item.value, n)) {
        continue;
      }
      if (n > 0) s.participants.add(index, n, labelled ? &label : nullptr);
      named = true;
    }
  }
  if (named || !has_index || !custodians_type(event) || !entry_succeeded(g_parsed)) return;
  long long count = s.custodians[index];
  if (event == kCreateCaKeyEvent) number_field("custodians", count);
  if (count <= 0) {
    s.participants.add(index, 0, nullptr);
    return;
  }
  for (long long k = 1; k <= count && k <= kMaxCustodiansImplied; ++k) s.participants.add(index, k, nullptr);
}

// ------------------------------------------------------------ wording

struct Title {
  std::string_view event;
  const char* title;
};

// What each event of the catalogue is called in the minutes; any other
// event (one added after this was written) is shown by its own name.
constexpr Title kTitles[] = {
    {kJournalOpenedEvent, "Journal opened"},
    {kJournalTornLineEvent, "Torn line named"},
    {kRecordFoundEvent, "Record found without its entry"},
    {kJournalStartEvent, "Program started"},
    {kJournalExitEvent, "Program ended"},
    {kListCaKeysEvent, "CA keys listed"},
    {kCreateCaKeyEvent, "CA key created"},
    {kVerifyCaKeyEvent, "CA key verified"},
    {kExportCaPublicKeysEvent, "CA public keys exported"},
    {kListCertificatesEvent, "Certificates listed"},
    {kSignCertificateEvent, "Certificate signed"},
    {kIssuerKeyRefusedEvent, "Issuer key refused"},
    {kExportCertificateEvent, "Certificate exported"},
    {kRevokeCertificateEvent, "Certificate revoked"},
    {kExportRevocationListEvent, "Revocation list exported"},
    {kListRevocationsEvent, "Revocations listed"},
    {kReportExpiryEvent, "Expiry report"},
    {kPassphraseRejectedEvent, "Passphrase not recognized"},
    {kPinRejectedEvent, "PIN not recognized"},
};

struct Label {
  std::string_view field;
  const char* label;
};

// The facts' labels, by field name, whichever event carries them; a field
// not here is labelled by its own name.
constexpr Label kLabels[] = {
    {"index", "CA key index"},
    {"bits", "key length (bits)"},
    {"exponent", "public exponent"},
    {"expiry", "expiry (MMYY)"},
    {"custodians", "custodians"},
    {"needed", "custodians needed"},
    {"custodian", "custodian"},
    {"held", "held in"},
    {"capk_checksum", "CAPK checksum"},
    {"store", "store"},
    {"offset", "record offset"},
    {"record_sha256", "record SHA-256"},
    {"file", "request file"},
    {"file_sha256", "request file SHA-256"},
    {"issuer", "issuer identifier"},
    {"issuer_bits", "issuer key bits"},
    {"issuer_modulus_sha256", "issuer modulus SHA-256"},
    {"warnings", "warnings accepted"},
    {"serial", "serial number"},
    {"reason", "reason"},
    {"date", "date (YYYYMMDD)"},
    {"count", "records"},
    {"files", "file"},
    {"question", "cancelled at"},
    {"command", "subcommand"},
    {"pkcs11_module", "PKCS#11 module"},
    {"pkcs11_token", "PKCS#11 token"},
    {"stores", "store"},
    {"torn_offset", "torn bytes at offset"},
    {"torn_length", "torn bytes, length"},
    {"torn_sha256", "torn bytes SHA-256"},
};

const char* title_of(std::string_view event) {
  for (const Title& t : kTitles)
    if (t.event == event) return t.title;
  return nullptr;
}

const char* label_of(std::string_view name) {
  for (const Label& l : kLabels)
    if (l.field == name) return l.label;
  return nullptr;
}

// ------------------------------------------------------------ rendering

class Minutes {
 public:
  Minutes(Page& page, const Survey& survey) : p_(page), s_(survey) {}

  void begin(const char* verdict_out, const char* verdict_err, bool holds);
  void entry(const JournalEntry& entry, const JsonValue& time);
  void broken(long long line_number, std::size_t size);
  void end();

 private:
  void heading_row(const char* label);
  void heading_end();
  void wrapped(std::string_view line);
  void distinct(const Distinct& d);
  void head_box(const char* label, long long seq, const Sha256Digest& head);
  void digest(const Sha256Digest& d);
  void fact_begin(std::string_view name, bool json_name);
  void fact_end();
  void value(const JsonValue& v);
  void object_inline(const JsonValue& v);
  void member(const JsonMember& m);
  void signature(const char* who, const Participant* custodian);

  Page& p_;
  const Survey& s_;
  std::string_view event_;  // of the entry being written
};

void Minutes::heading_row(const char* label) {
  if (p_.html()) {
    p_.rawf("<tr><th>%s</th><td>", label);
  } else {
    p_.rawf("%-*s", kHeadingWidth, label);
  }
}

// wrapped writes one of the verifier's lines in the heading: whole in HTML,
// where the page wraps it; in text broken at spaces to kTextWidth, each
// line in the heading's value column.
void Minutes::wrapped(std::string_view line) {
  if (p_.html()) {
    p_.plain(line);
    p_.raw("\n");
    return;
  }
  constexpr std::size_t kRoom = kTextWidth - kHeadingWidth;
  while (!line.empty()) {
    std::size_t n = line.size();
    if (n > kRoom) {
      const std::size_t space = line.rfind(' ', kRoom);
      n = space != std::string_view::npos && space > 0 ? space : kRoom;
    }
    p_.spaces(kHeadingWidth);
    p_.plain(line.substr(0, n));
    p_.raw("\n");
    line.remove_prefix(n);
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  }
}

void Minutes::heading_end() { p_.raw(p_.html() ? "</td></tr>\n" : "\n"); }

void Minutes::distinct(const Distinct& d) {
  if (d.count == 0) p_.raw("unknown");
  for (int i = 0; i < d.count; ++i) {
    if (i > 0) p_.raw(", ");
    p_.json_text(d.values[i]);
  }
  if (d.more) p_.raw(", and others");
}

void Minutes::digest(const Sha256Digest& d) {
  char hex[kDigestHex + 1];
  write_digest_hex(hex, d);
  hex[kDigestHex] = '\0';
  p_.raw(hex);
}

void Minutes::head_box(const char* label, long long seq, const Sha256Digest& head) {
  if (p_.html()) {
    p_.rawf("<div class=\"label\">%s%s", label, label[0] != '\0' ? ": " : "");
  } else {
    p_.rawf("%-*s", kHeadingWidth, label);
  }
  if (seq > 0) {
    p_.rawf("journal entry %lld, head", seq);
  } else {
    p_.raw("before the journal's first entry");
  }
  p_.raw(p_.html() ? "</div><div class=\"hex\">" : "\n");
  if (!p_.html()) p_.spaces(kHeadingWidth);
  digest(head);
  p_.raw(p_.html() ? "</div>\n" : "\n");
}

void Minutes::begin(const char* verdict_out, const char* verdict_err, bool holds) {
  if (p_.html()) {
    p_.raw("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n");
    p_.rawf("<title>Minutes of a ceremony: journal entries %lld to %lld</title>\n", s_.first_seq, s_.last);
    p_.raw(
        "<style>\n"
        "@page { margin: 16mm 16mm 18mm 16mm;\n"
        "  @bottom-right { content: \"Page \" counter(page) \" of \" counter(pages); font: 8pt sans-serif; }\n"
        "  @bottom-left { content: \"Minutes of a ceremony, journal entries ");
    p_.rawf("%lld to %lld", s_.first_seq, s_.last);
    p_.raw(
        "\"; font: 8pt sans-serif; } }\n"
        "html { font: 10pt/1.35 \"DejaVu Sans\", \"Liberation Sans\", Arial, sans-serif; color: #000; }\n"
        "body { margin: 0; }\n"
        "@media screen { body { max-width: 180mm; margin: 1em auto; } }\n"
        "h1 { font-size: 16pt; margin: 0 0 2mm; }\n"
        "h2 { font-size: 12pt; margin: 6mm 0 2mm; border-bottom: 0.5pt solid #000; break-after: avoid; }\n"
        "table { border-collapse: collapse; }\n"
        "th { text-align: left; font-weight: normal; color: #333; padding: 0 4mm 0 0; vertical-align: top;\n"
        "  white-space: nowrap; }\n"
        "td { padding: 0; vertical-align: top; overflow-wrap: anywhere; }\n"
        ".hex, .mono, pre { font-family: \"DejaVu Sans Mono\", \"Liberation Mono\", monospace; font-size: 8.5pt; }\n"
        ".heading th { width: 30mm; }\n"
        ".head { border: 1pt solid #000; padding: 2mm 3mm; margin: 2mm 0; break-inside: avoid; }\n"
        ".head .label { font-size: 9pt; }\n"
        ".head .hex { font-size: 10pt; font-weight: bold; margin-bottom: 1mm; }\n"
        "pre { margin: 1mm 0; white-space: pre-wrap; overflow-wrap: anywhere; }\n"
        ".faults { font-weight: bold; }\n"
        ".op { break-inside: avoid; border-top: 0.5pt solid #999; padding: 1.5mm 0; }\n"
        ".op .line { font-weight: bold; }\n"
        ".op .seq { display: inline-block; min-width: 12mm; }\n"
        ".op .time { font-weight: normal; font-family: \"DejaVu Sans Mono\", monospace; font-size: 8.5pt;\n"
        "  margin-right: 3mm; }\n"
        ".op .failed { font-style: italic; }\n"
        ".op table { margin: 1mm 0 0 12mm; }\n"
        ".op th { font-size: 9pt; min-width: 42mm; }\n"
        ".op td { font-size: 9pt; }\n"
        ".closing { break-inside: avoid; }\n"
        ".sign { break-inside: avoid; margin: 7mm 0 0; }\n"
        ".sign .who { font-weight: bold; }\n"
        ".sign .lines { display: flex; gap: 6mm; margin-top: 9mm; }\n"
        ".sign .lines div { border-top: 0.5pt solid #000; padding-top: 0.5mm; font-size: 8pt; color: #333; }\n"
        ".sign .name { flex: 5; } .sign .signature { flex: 5; } .sign .date { flex: 2; }\n"
        "</style>\n</head>\n<body>\n"
        "<h1>Minutes of a ceremony</h1>\n<table class=\"heading\">\n");
  } else {
    p_.raw("MINUTES OF A CEREMONY\n=====================\n\n");
  }
  heading_row("Installation RID");
  distinct(s_.rid);
  heading_end();
  heading_row("Host");
  distinct(s_.host);
  heading_end();
  heading_row("User");
  distinct(s_.user);
  heading_end();
  heading_row("Program version");
  distinct(s_.version);
  heading_end();
  heading_row("Entries");
  p_.rawf("%lld to %lld (%lld %s", s_.first_seq, s_.last, s_.entries, s_.entries == 1 ? "entry" : "entries");
  if (s_.broken_lines > 0)
    p_.rawf(", and %lld %s that %s no entry", s_.broken_lines, s_.broken_lines == 1 ? "line" : "lines",
            s_.broken_lines == 1 ? "is" : "are");
  p_.raw(")");
  heading_end();
  heading_row("First entry");
  p_.rawf("%lld, %s, ", s_.first_seq, s_.first_time);
  p_.json_text(s_.first_event);
  heading_end();
  heading_row("Last entry");
  p_.rawf("%lld, %s, ", s_.last, s_.last_time);
  p_.json_text(s_.last_event);
  heading_end();
  if (p_.html()) p_.raw("</table>\n<div class=\"head\">\n");
  head_box("Head before", s_.first_seq - 1, s_.head_before);
  head_box("Head after", s_.last, s_.head_after);
  if (p_.html()) p_.raw("</div>\n<table class=\"heading\">\n");
  heading_row("Journal verdict");
  if (p_.html()) p_.raw(holds ? "<span>" : "<span class=\"faults\">");
  p_.raw(holds ? "the whole journal holds: every line an entry, the chain unbroken,"
               : "FAULTS FOUND in the whole journal by sigilmaker --verify-journal:");
  if (holds) {
    p_.raw(p_.html() ? " " : "\n");
    if (!p_.html()) p_.spaces(kHeadingWidth);
    p_.raw("every record of the stores accounted for");
  }
  if (p_.html()) p_.raw("</span><pre>");
  if (!p_.html()) p_.raw("\n");
  for (const char* text : {verdict_err, verdict_out}) {
    for (const char* line = text; *line != '\0';) {
      const char* end = std::strchr(line, '\n');
      const std::size_t n = end != nullptr ? static_cast<std::size_t>(end - line) : std::strlen(line);
      wrapped(std::string_view(line, n));
      line += n + (end != nullptr ? 1 : 0);
    }
  }
  p_.raw(p_.html() ? "</pre></td></tr>\n</table>\n<h2>Operations</h2>\n" : "\nOPERATIONS\n----------\n");
}

void Minutes::fact_begin(std::string_view name, bool json_name) {
  const char* label = label_of(name);
  // Only a certificate signed has accepted its warnings; a refusal lists them.
  if (name == "warnings" && event_ != kSignCertificateEvent) label = "warnings";
  if (p_.html()) {
    p_.raw("<tr><th>");
  } else {
    p_.spaces(kFactIndent);
  }
  if (label != nullptr) {
    p_.raw(label);
  } else if (json_name) {
    p_.json_text(name);
  } else {
    p_.raw(name);
  }
  if (p_.html()) {
    p_.raw("</th><td>");
  } else {
    const int width = label != nullptr ? static_cast<int>(std::strlen(label)) : static_cast<int>(name.size());
    p_.spaces(width < kLabelWidth ? kLabelWidth - width + 2 : 2);
  }
}

void Minutes::fact_end() { p_.raw(p_.html() ? "</td></tr>\n" : "\n"); }

// object_inline writes an object's members as "name value, name value";
// a list within it by its length only.
void Minutes::object_inline(const JsonValue& v) {
  JsonItems members(v);
  JsonMember m;
  bool first = true;
  while (members.next(m)) {
    if (!first) p_.raw(", ");
    first = false;
    // A store is named by its name alone: "cak.bin, size 1024".
    if (m.name != "store") {
      p_.json_text(m.name);
      p_.raw(" ");
    }
    if (m.value.kind == JsonKind::kArray) {
      JsonItems items(m.value);
      JsonMember item;
      int n = 0;
      while (items.next(item)) ++n;
      p_.rawf("(a list of %d)", n);
    } else if (m.value.kind == JsonKind::kObject) {
      p_.raw("(");
      object_inline(m.value);
      p_.raw(")");
    } else {
      value(m.value);
    }
  }
}

void Minutes::value(const JsonValue& v) {
  const bool digest = v.kind == JsonKind::kString && v.text.size() == kDigestHex;
  if (digest && p_.html()) p_.raw("<span class=\"mono\">");
  switch (v.kind) {
    case JsonKind::kString: p_.json_text(v.text); break;
    case JsonKind::kObject: object_inline(v); break;
    case JsonKind::kArray: {
      JsonItems items(v);
      JsonMember item;
      bool first = true;
      while (items.next(item)) {
        if (!first) p_.raw("; ");
        first = false;
        value(item.value);
      }
      if (first) p_.raw("none");
      break;
    }
    default: p_.plain(v.text); break;
  }
  if (digest && p_.html()) p_.raw("</span>");
}

// member writes one own field of an entry as a fact, a list of objects as
// one fact per object: a file written (name and sha256) as two.
void Minutes::member(const JsonMember& m) {
  if (m.value.kind == JsonKind::kArray) {
    JsonItems items(m.value);
    JsonMember item;
    bool objects = false;
    while (items.next(item)) {
      if (item.value.kind != JsonKind::kObject) continue;
      objects = true;
      JsonItems members(item.value);
      JsonMember name, sha256, other;
      bool has_name = false, has_sha256 = false, has_other = false;
      while (members.next(other)) {
        if (other.name == "name" && other.value.kind == JsonKind::kString) {
          has_name = (name = other, true);
        } else if (other.name == "sha256" && other.value.kind == JsonKind::kString) {
          has_sha256 = (sha256 = other, true);
        } else {
          has_other = true;
        }
      }
      if (has_name && has_sha256 && !has_other) {
        fact_begin(m.name, true);
        value(name.value);
        fact_end();
        fact_begin("SHA-256", false);
        value(sha256.value);
        fact_end();
      } else {
        fact_begin(m.name, true);
        object_inline(item.value);
        fact_end();
      }
    }
    if (objects) return;
  }
  fact_begin(m.name, true);
  value(m.value);
  // A key whose entry says nothing of a quorum needs every custodian.
  if (m.name == "custodians" && m.value.kind == JsonKind::kNumber && field("needed") == nullptr)
    p_.raw(", every one needed at each use");
  fact_end();
}

void Minutes::entry(const JournalEntry& entry, const JsonValue& time) {
  event_ = entry.event;
  const char* title = title_of(entry.event);
  std::string_view result_name = "unknown";
  long long code = -1;
  if (const JsonValue* result = field("result"); result != nullptr && result->kind == JsonKind::kObject) {
    JsonItems members(*result);
    JsonMember m;
    while (members.next(m)) {
      if (m.name == "name" && m.value.kind == JsonKind::kString) result_name = m.value.text;
      if (m.name == "code" && !json_integer(m.value, code)) code = -1;
    }
  }
  const bool success = code == 0;
  if (p_.html()) {
    p_.rawf("<div class=\"op\"><div class=\"line\"><span class=\"seq\">%lld</span><span class=\"time\">", entry.seq);
    p_.plain(time.text);
    p_.raw("</span>");
  } else {
    p_.rawf("\n%6lld  ", entry.seq);
    p_.plain(time.text);
    p_.raw("  ");
  }
  if (title != nullptr) {
    p_.raw(title);
  } else {
    p_.json_text(entry.event);
  }
  // What succeeded is said by the title alone; anything else says it was
  // not done, and why, in the result code's name and number.
  if (!success) {
    p_.raw(p_.html() ? "<span class=\"failed\">: not done, " : ": not done, ");
    p_.json_text(result_name);
    p_.rawf(" (%lld)", code);
    if (p_.html()) p_.raw("</span>");
  }
  p_.raw(p_.html() ? "</div>\n" : "\n");

  bool any = false;
  for (int i = kJournalLeadingCommon; i < g_parsed.count - 1; ++i) {
    if (!any && p_.html()) p_.raw("<table>\n");
    any = true;
    member(g_parsed.members[i]);
  }
  if (p_.html()) p_.raw(any ? "</table></div>\n" : "</div>\n");
}

void Minutes::broken(long long line_number, std::size_t size) {
  if (p_.html()) {
    p_.rawf("<div class=\"op\"><div class=\"line failed\">Line %lld of %s is no entry (%zu bytes)</div></div>\n",
            line_number, kJournalName, size);
  } else {
    p_.rawf("\n        LINE %lld OF %s IS NO ENTRY (%zu bytes)\n", line_number, kJournalName, size);
  }
}

void Minutes::signature(const char* who, const Participant* custodian) {
  if (p_.html()) {
    p_.raw("<div class=\"sign\"><div class=\"who\">");
  } else {
    p_.raw("\n");
  }
  if (who != nullptr) {
    p_.raw(who);
  } else if (custodian->number == 0) {
    p_.rawf("The custodians of CA key %02X (the journal does not say how many)", custodian->index);
  } else {
    p_.rawf("Custodian #%lld", custodian->number);
    if (custodian->label[0] != '\0') {
      p_.raw(" (");
      p_.json_text(custodian->label);
      p_.raw(")");
    }
    if (custodian->index >= 0) p_.rawf(" of CA key %02X", custodian->index);
  }
  if (p_.html()) {
    p_.raw("</div><div class=\"lines\"><div class=\"name\">Name</div><div class=\"signature\">Signature</div>"
           "<div class=\"date\">Date</div></div></div>\n");
  } else {
    p_.raw("\n\n    Name       ______________________________________\n\n"
           "    Signature  ______________________________________   Date  ____________\n");
  }
}

void Minutes::end() {
  if (p_.html()) {
    p_.raw("<section class=\"closing\">\n<h2>Signatures</h2>\n<p>The journal's head after these minutes, read aloud and written down:</p>\n"
           "<div class=\"head\">\n");
  } else {
    p_.raw("\nSIGNATURES\n----------\n\nThe journal's head after these minutes, read aloud and written down:\n\n");
  }
  head_box("", s_.last, s_.head_after);
  if (p_.html()) p_.raw("</div>\n");
  signature("Ceremony administrator", nullptr);
  signature("Witness", nullptr);
  for (int i = 0; i < s_.participants.count; ++i) signature(nullptr, &s_.participants.list[i]);
  if (s_.participants.more) p_.raw(p_.html() ? "<p>And more custodians than these minutes list.</p>\n"
                                             : "\nAnd more custodians than these minutes list.\n");
  if (p_.html()) p_.raw("</section>\n</body>\n</html>\n");
}

// ------------------------------------------------------------ the passes

void error_line(OutStream& err, const char* format, ...) __attribute__((format(printf, 2, 3)));
void error_line(OutStream& err, const char* format, ...) {
  err.write("sigilmaker: minutes: ", 21);
  std::va_list args;
  va_start(args, format);
  out_vprintf(err, format, args);
  va_end(args);
  err.write("\n", 1);
}

// Visit is called with each entry (entry non-null) or each line that is no
// entry, in order; false when the journal could not be read to its end.
template <class Visit>
bool each_line(JournalLines& lines, Visit&& visit) {
  if (!lines.rewind()) return false;
  for (;;) {
    const char* line = nullptr;
    std::size_t size = 0;
    const JournalLines::Got got = lines.next(line, size);
    if (got == JournalLines::Got::kEnd) return true;
    if (got == JournalLines::Got::kFailed) return false;
    JournalEntry entry;
    if (got == JournalLines::Got::kLine && read_journal_entry(line, size, g_parsed, entry)) {
      visit(&entry, line, size, lines.number());
    } else {
      visit(static_cast<const JournalEntry*>(nullptr), line, size, lines.number());
    }
  }
}

// The stores' and the journal's shared locks, taken in the program's lock
// order (stores first), held while the minutes are made.
class Locks {
 public:
  Locks() {
    for (int i = 0; i < kStoreCount; ++i) {
      bool absent = false;
      stores_[i] = open_shared_locked(kStoreTable[i].file_name, absent);
    }
    journal_ = open_shared_locked(kJournalName, journal_absent_);
  }
  ~Locks() {
    for (int fd : stores_)
      if (fd >= 0) ::close(fd);
    if (journal_ >= 0) ::close(journal_);
  }
  Locks(const Locks&) = delete;
  Locks& operator=(const Locks&) = delete;
  int journal() const { return journal_; }
  bool journal_absent() const { return journal_absent_; }

 private:
  int stores_[kStoreCount] = {};
  int journal_ = -1;
  bool journal_absent_ = false;
};

Survey g_survey;

}  // namespace

int write_minutes(OutStream& out, OutStream& err, const MinutesRange& range, MinutesFormat format) {
  Locks locks;
  if (locks.journal() < 0) {
    error_line(err, "%s %s", kJournalName,
               locks.journal_absent() ? "is not in the working directory"
                                      : "cannot be read: it is not a regular file, or this user may not read it");
    return kCommandFailed;
  }
  CaptureStream verdict_out, verdict_err;
  const bool holds = verify_journal(verdict_out, verdict_err, nullptr) == kVerifyOk;

  Survey& s = g_survey;
  s = Survey{};
  JournalLines lines(locks.journal());
  // Which entries: the last start at or before --to, the first entry of --since.
  const bool read = each_line(lines, [&](const JournalEntry* e, const char*, std::size_t, long long) {
    if (e == nullptr) return;
    s.last_seq = e->seq;
    if (e->event == kJournalStartEvent && (range.to == 0 || e->seq <= range.to)) s.last_start = e->seq;
    if (range.since >= 0 && s.first_since == 0 && e->time >= range.since) s.first_since = e->seq;
    int index = 0;
    long long custodians = 0;
    if (e->event == kCreateCaKeyEvent && entry_succeeded(g_parsed) && ca_key_index(index) &&
        number_field("custodians", custodians) && custodians > 0 && custodians <= kMaxCustodiansImplied)
      s.custodians[index] = static_cast<int>(custodians);
  });
  s.from = range.from > 0 ? range.from : range.since >= 0 ? s.first_since : s.last_start > 0 ? s.last_start : 1;
  s.to = range.to > 0 ? range.to : LLONG_MAX;

  // What the heading says of them.
  bool inside = false;  // the last entry read was in the range
  const bool surveyed = read && each_line(lines, [&](const JournalEntry* e, const char* line, std::size_t size,
                                                     long long) {
    if (e == nullptr) {
      if (inside) ++s.broken_lines;
      return;
    }
    inside = s.from > 0 && e->seq >= s.from && e->seq <= s.to;
    if (!inside) return;
    if (s.entries++ == 0) {
      s.first_seq = e->seq;
      s.head_before = e->prev;
      copy_time(s.first_time, g_parsed.members[1].value.text);
      copy_text(s.first_event, e->event);
    }
    s.last = e->seq;
    copy_time(s.last_time, g_parsed.members[1].value.text);
    copy_text(s.last_event, e->event);
    s.head_after = sha256(reinterpret_cast<const std::uint8_t*>(line), size);
    s.rid.add(field("rid"));
    s.user.add(field("user"));
    s.host.add(field("host"));
    s.version.add(field("version"));
    note_custodians(s, e->event);
  });
  if (!surveyed) {
    error_line(err, "%s: a read failed", kJournalName);
    return kCommandFailed;
  }
  if (s.entries == 0) {
    if (s.last_seq == 0) {
      error_line(err, "%s holds no entry", kJournalName);
    } else if (range.since >= 0 && s.first_since == 0) {
      error_line(err, "%s holds no entry written on or after the --since date", kJournalName);
    } else {
      error_line(err, "%s holds no entry in the range asked (its entries run from 1 to %lld)", kJournalName,
                 s.last_seq);
    }
    return kCommandFailed;
  }

  Page page(out, format);
  Minutes minutes(page, s);
  minutes.begin(verdict_out.text(), verdict_err.text(), holds);
  inside = false;
  const bool rendered = each_line(lines, [&](const JournalEntry* e, const char*, std::size_t size, long long number) {
    if (e == nullptr) {
      if (inside) minutes.broken(number, size);
      return;
    }
    inside = e->seq >= s.from && e->seq <= s.to;
    if (inside) minutes.entry(*e, g_parsed.members[1].value);
  });
  minutes.end();
  if (!rendered) {
    error_line(err, "%s: a read failed; the minutes stop there", kJournalName);
    return kCommandFailed;
  }
  if (holds) return kCommandOk;
  // A script that checks only the status and standard error learns it too.
  error_line(err, "the verifier finds faults in %s; the minutes' verdict names them", kJournalName);
  return kCommandFailed;
}

namespace {

int usage(const CommandContext& io, const char* what, const char* argument) {
  out_printf(io.err, "sigilmaker: minutes: %s \"%s\"; see sigilmaker minutes --help\n", what, argument);
  return kCommandUsage;
}

// parse_seq reads a seq: a decimal number from 1, of at most 18 digits.
bool parse_seq(const char* text, long long& seq) {
  const std::size_t n = std::strlen(text);
  if (n == 0 || n > 18) return false;
  seq = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    seq = seq * 10 + (text[i] - '0');
  }
  return seq > 0;
}

// parse_day reads YYYY-MM-DD, a day of the calendar, as its first second (UTC).
bool parse_day(const char* text, long long& seconds) {
  if (std::strlen(text) != 10 || text[4] != '-' || text[7] != '-') return false;
  for (int i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (text[i] < '0' || text[i] > '9') return false;
  const int year = (text[0] - '0') * 1000 + (text[1] - '0') * 100 + (text[2] - '0') * 10 + (text[3] - '0');
  const int month = (text[5] - '0') * 10 + (text[6] - '0');
  const int day = (text[8] - '0') * 10 + (text[9] - '0');
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return false;
  char stamp[21];
  std::snprintf(stamp, sizeof stamp, "%.10sT00:00:00Z", text);
  return parse_rfc3339(stamp, seconds);
}

}  // namespace

int run_minutes_command(const CommandContext& io, const CommandLine& line) {
  MinutesFormat format = MinutesFormat::kText;
  if (const char* text = line.value(Option::kFormat); text != nullptr) {
    if (std::strcmp(text, "html") == 0) {
      format = MinutesFormat::kHtml;
    } else if (std::strcmp(text, "text") != 0) {
      return usage(io, "--format is text or html, not", text);
    }
  }
  MinutesRange range;
  if (const char* text = line.value(Option::kFrom); text != nullptr && !parse_seq(text, range.from))
    return usage(io, "--from takes an entry's seq (a number from 1), not", text);
  if (const char* text = line.value(Option::kTo); text != nullptr && !parse_seq(text, range.to))
    return usage(io, "--to takes an entry's seq (a number from 1), not", text);
  if (const char* text = line.value(Option::kSince); text != nullptr) {
    if (!parse_day(text, range.since)) return usage(io, "--since takes a date YYYY-MM-DD, not", text);
    if (range.from > 0) return usage(io, "--since does not go with --from; give one of them, not", text);
  }
  if (range.from > 0 && range.to > 0 && range.to < range.from)
    return usage(io, "--to must not come before --from, not", line.value(Option::kTo));
  return write_minutes(io.out, io.err, range, format);
}
