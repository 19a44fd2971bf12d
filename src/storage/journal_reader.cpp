// The journal's JSON reader: one pass over the line, values left in place.
#include "storage/journal_reader.h"

#include <bit>
#include <cstring>

namespace {

// The common fields, in the order every entry writes them; prev comes last.
constexpr std::string_view kCommonNames[] = {"seq", "time", "event", "result", "rid",
                                             "user", "host", "pid", "version"};
constexpr int kCommonCount = static_cast<int>(sizeof kCommonNames / sizeof kCommonNames[0]);
static_assert(kCommonCount == kJournalLeadingCommon, "the entries' own fields follow the common ones");

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// is_common_name tells whether name is one of the common fields' or prev:
// every own field of every line is asked, so the length picks the few to
// compare.
constexpr bool is_common_name(std::string_view name) {
  switch (name.size()) {
    case 3:
      return name == "seq" || name == "rid" || name == "pid";
    case 4:
      return name == "time" || name == "user" || name == "host" || name == "prev";
    case 5:
      return name == "event";
    case 6:
      return name == "result";
    case 7:
      return name == "version";
    default:
      return false;
  }
}

constexpr bool knows_every_common_name() {
  for (const std::string_view name : kCommonNames) {
    if (!is_common_name(name)) return false;
  }
  return is_common_name("prev");
}
static_assert(knows_every_common_name(), "is_common_name must know every common field's name");

// Tables for the loops that see most bytes: digests, strings and the
// blanks looked for before every token. A verification reads every line of
// a journal of hundreds of thousands.
struct CharTables {
  std::int8_t hex[256];
  bool plain[256];  // stands in a string as it is: printable ASCII, quote and backslash not
  bool blank[256];  // may stand between tokens
};

constexpr CharTables make_tables() {
  CharTables t{};
  for (int c = 0; c < 256; ++c) {
    t.hex[c] = -1;
    t.plain[c] = c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
    t.blank[c] = c == ' ' || c == '\t' || c == '\r';
  }
  for (int c = '0'; c <= '9'; ++c) t.hex[c] = static_cast<std::int8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) t.hex[c] = static_cast<std::int8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) t.hex[c] = static_cast<std::int8_t>(c - 'A' + 10);
  return t;
}
constexpr CharTables kTables = make_tables();

int hex_value(char c) { return kTables.hex[static_cast<unsigned char>(c)]; }

// plain_bytes counts the bytes at the start of eight that stand in a string
// as they are, eight at a time: most of a line is the text of its strings.
// Each test sets a byte's top bit where it finds a byte below 0x20, above
// 0x7E, a quote or a backslash. A borrow or carry marks more bytes only
// above a byte truly found: the word's answer is exact, and on a
// little-endian machine so is the lowest mark (elsewhere the bytes of a
// marked word are looked at one by one).
std::size_t plain_bytes(const char* at) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kTops = 0x8080808080808080ULL;
  std::uint64_t x;
  std::memcpy(&x, at, sizeof x);
  const std::uint64_t control = (x - kOnes * 0x20) & ~x;
  const std::uint64_t high = (x + kOnes) | x;  // top bit set from 0x7F on
  const std::uint64_t quote = x ^ (kOnes * '"');
  const std::uint64_t backslash = x ^ (kOnes * '\\');
  const std::uint64_t found =
      (control | high | ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash)) & kTops;
  if (found == 0) return 8;
  if constexpr (std::endian::native == std::endian::little) {
    return static_cast<std::size_t>(std::countr_zero(found)) / 8;
  }
  return 0;
}

// Parser walks JSON text between next and end; every step checks the end.
class Parser {
 public:
  Parser(const char* begin, const char* end) : next_(begin), end_(end) {}

  bool at_end() {
    skip_blanks();
    return next_ == end_;
  }
  bool take(char c) {
    skip_blanks();
    if (next_ == end_ || *next_ != c) return false;
    ++next_;
    return true;
  }
  // string reads a string and gives its text between the quotes.
  bool string(std::string_view& text);
  // value reads any value; depth is the nesting of the container holding it.
  bool value(JsonValue& out, int depth);
  // object_rest reads the members after "{", up to and including "}",
  // keeping them in top when it is not null.
  bool object_rest(int depth, JournalLine* top);
  bool array_rest(int depth);
  const char* position() const { return next_; }

 private:
  void skip_blanks() {
    while (next_ != end_ && kTables.blank[static_cast<unsigned char>(*next_)]) ++next_;
  }
  bool number();
  bool literal(std::string_view word);

  const char* next_;
  const char* end_;
};

bool Parser::string(std::string_view& text) {
  if (!take('"')) return false;
  const char* begin = next_;
  while (next_ != end_) {
    while (end_ - next_ >= 8) {
      const std::size_t plain = plain_bytes(next_);
      next_ += plain;
      if (plain < 8) break;
    }
    // At the byte that stopped the words, among the last seven, or within
    // a marked big-endian word: one at a time.
    while (next_ != end_ && kTables.plain[static_cast<unsigned char>(*next_)]) ++next_;
    if (next_ == end_) break;
    const auto c = static_cast<unsigned char>(*next_);
    if (c == '"') {
      text = std::string_view(begin, static_cast<std::size_t>(next_ - begin));
      ++next_;
      return true;
    }
    if (c < 0x20 || c >= 0x7F) return false;
    ++next_;
    if (c != '\\') continue;
    if (next_ == end_) return false;
    const char e = *next_++;
    if (e == 'u') {
      for (int i = 0; i < 4; ++i, ++next_) {
        if (next_ == end_ || hex_value(*next_) < 0) return false;
      }
    } else if (std::strchr("\"\\/bfnrt", e) == nullptr || e == '\0') {
      return false;
    }
  }
  return false;
}

bool Parser::number() {
  if (next_ != end_ && *next_ == '-') ++next_;
  if (next_ == end_ || !is_digit(*next_)) return false;
  if (*next_ == '0') {
    ++next_;
  } else {
    while (next_ != end_ && is_digit(*next_)) ++next_;
  }
  if (next_ != end_ && *next_ == '.') {
    ++next_;
    if (next_ == end_ || !is_digit(*next_)) return false;
    while (next_ != end_ && is_digit(*next_)) ++next_;
  }
  if (next_ != end_ && (*next_ == 'e' || *next_ == 'E')) {
    ++next_;
    if (next_ != end_ && (*next_ == '+' || *next_ == '-')) ++next_;
    if (next_ == end_ || !is_digit(*next_)) return false;
    while (next_ != end_ && is_digit(*next_)) ++next_;
  }
  return true;
}

bool Parser::literal(std::string_view word) {
  if (static_cast<std::size_t>(end_ - next_) < word.size() || std::memcmp(next_, word.data(), word.size()) != 0) {
    return false;
  }
  next_ += word.size();
  return true;
}

bool Parser::value(JsonValue& out, int depth) {
  skip_blanks();
  if (next_ == end_) return false;
  const char* begin = next_;
  const char c = *next_;
  bool ok;
  if (c == '"') {
    out.kind = JsonKind::kString;
    return string(out.text);
  }
  if (c == '{' || c == '[') {
    // The container sits one level below the one that holds it.
    if (depth + 1 > kJsonMaxDepth) return false;
    ++next_;
    out.kind = c == '{' ? JsonKind::kObject : JsonKind::kArray;
    ok = c == '{' ? object_rest(depth + 1, nullptr) : array_rest(depth + 1);
  } else if (c == 't') {
    out.kind = JsonKind::kTrue;
    ok = literal("true");
  } else if (c == 'f') {
    out.kind = JsonKind::kFalse;
    ok = literal("false");
  } else if (c == 'n') {
    out.kind = JsonKind::kNull;
    ok = literal("null");
  } else {
    out.kind = JsonKind::kNumber;
    ok = number();
  }
  if (ok) out.text = std::string_view(begin, static_cast<std::size_t>(next_ - begin));
  return ok;
}

bool Parser::object_rest(int depth, JournalLine* top) {
  if (take('}')) return true;
  for (;;) {
    JsonMember member;
    if (!string(member.name) || !take(':') || !value(member.value, depth)) return false;
    if (top != nullptr) {
      if (top->count == kJournalMaxMembers) return false;
      top->members[top->count++] = member;
    }
    if (take('}')) return true;
    if (!take(',')) return false;
  }
}

bool Parser::array_rest(int depth) {
  if (take(']')) return true;
  for (;;) {
    JsonValue item;
    if (!value(item, depth)) return false;
    if (take(']')) return true;
    if (!take(',')) return false;
  }
}

}  // namespace

const JsonValue* JournalLine::find(std::string_view name) const {
  const JsonValue* found = nullptr;
  for (int i = 0; i < count; ++i) {
    if (members[i].name != name) continue;
    if (found != nullptr) return nullptr;
    found = &members[i].value;
  }
  return found;
}

bool parse_journal_line(const char* line, std::size_t size, JournalLine& out) {
  out.count = 0;
  if (line == nullptr) return false;
  Parser parser(line, line + size);
  if (!parser.take('{') || !parser.object_rest(1, &out)) return false;
  return parser.at_end();
}

JsonItems::JsonItems(const JsonValue& container)
    : next_(container.text.data()),
      end_(container.text.data() + container.text.size()),
      object_(container.kind == JsonKind::kObject) {
  if ((container.kind != JsonKind::kObject && container.kind != JsonKind::kArray) || container.text.size() < 2) {
    next_ = end_;
    return;
  }
  ++next_;  // past the opening bracket; the closing one ends the walk
  --end_;
}

bool JsonItems::next(JsonMember& item) {
  Parser parser(next_, end_);
  if (parser.at_end()) return false;
  item.name = {};
  // The container was read whole before, so its items are within depth;
  // the depth given here only has to leave room for them.
  if (object_ && (!parser.string(item.name) || !parser.take(':'))) {
    next_ = end_;
    return false;
  }
  if (!parser.value(item.value, 1)) {
    next_ = end_;
    return false;
  }
  if (!parser.at_end() && !parser.take(',')) {
    next_ = end_;
    return false;
  }
  next_ = parser.position();
  return true;
}

bool json_integer(const JsonValue& value, long long& out) {
  if (value.kind != JsonKind::kNumber) return false;
  std::string_view t = value.text;
  const bool negative = !t.empty() && t[0] == '-';
  if (negative) t.remove_prefix(1);
  if (t.empty() || t.size() > 18) return false;  // 18 digits always fit
  long long v = 0;
  for (char c : t) {
    if (!is_digit(c)) return false;
    v = v * 10 + (c - '0');
  }
  out = negative ? -v : v;
  return true;
}

bool json_digest(const JsonValue& value, Sha256Digest& out) {
  if (value.kind != JsonKind::kString || value.text.size() != 2 * kSha256Size) return false;
  int bad = 0;
  for (std::size_t i = 0; i < kSha256Size; ++i) {
    const int high = hex_value(value.text[2 * i]);
    const int low = hex_value(value.text[2 * i + 1]);
    bad |= high | low;  // negative when either is no digit
    out[i] = static_cast<std::uint8_t>(((high & 0x0F) << 4) | (low & 0x0F));
  }
  return bad >= 0;
}


bool parse_rfc3339(std::string_view t, long long& seconds) {
  // Positions of the digits in "YYYY-MM-DDTHH:MM:SSZ".
  if (t.size() != 20 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':' || t[19] != 'Z') {
    return false;
  }
  auto digits = [&t](std::size_t at, std::size_t n, long long& out) {
    out = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      if (!is_digit(t[i])) return false;
      out = out * 10 + (t[i] - '0');
    }
    return true;
  };
  long long year, month, day, hour, minute, second;
  if (!digits(0, 4, year) || !digits(5, 2, month) || !digits(8, 2, day) || !digits(11, 2, hour) ||
      !digits(14, 2, minute) || !digits(17, 2, second)) {
    return false;
  }
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return false;
  // Days from the civil date (proleptic Gregorian), counted from 1970-01-01.
  const long long y = year - (month <= 2 ? 1 : 0);
  const long long era = y / 400;
  const long long yoe = y - era * 400;
  const long long doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const long long days = era * 146097 + doe - 719468;
  seconds = days * 86400 + hour * 3600 + minute * 60 + second;
  return true;
}

bool read_journal_entry(const char* line, std::size_t size, JournalLine& parsed, JournalEntry& entry) {
  if (!parse_journal_line(line, size, parsed)) return false;
  if (parsed.count < kCommonCount + 1) return false;
  for (int i = 0; i < kCommonCount; ++i) {
    if (parsed.members[i].name != kCommonNames[i]) return false;
  }
  const JsonMember& last = parsed.members[parsed.count - 1];
  if (last.name != "prev" || !json_digest(last.value, entry.prev)) return false;
  const JsonValue& seq = parsed.members[0].value;
  const JsonValue& time = parsed.members[1].value;
  const JsonValue& event = parsed.members[2].value;
  if (!json_integer(seq, entry.seq) || entry.seq < 1) return false;
  if (time.kind != JsonKind::kString || !parse_rfc3339(time.text, entry.time)) return false;
  if (event.kind != JsonKind::kString) return false;
  entry.event = event.text;

  // Any of the three names, even twice over, makes the entry one that names
  // a record: a duplicated name must not turn it into one that names none.
  entry.names_record = false;
  entry.record_named = false;
  entry.name_repeated = false;
  entry.names_intent = false;
  // The three names are found here as find would find them (none of the
  // common names is one of them): once, or not at all.
  const JsonValue* store = nullptr;
  const JsonValue* offset = nullptr;
  const JsonValue* digest = nullptr;
  bool twice = false;
  auto note = [&twice](const JsonValue*& found, const JsonValue& value) {
    twice |= found != nullptr;
    found = &value;
  };
  for (int i = kCommonCount; i < parsed.count - 1; ++i) {
    const std::string_view name = parsed.members[i].name;
    const JsonValue& value = parsed.members[i].value;
    if (name == "store") {
      note(store, value);
    } else if (name == "offset") {
      note(offset, value);
    } else if (name == "record_sha256") {
      note(digest, value);
    } else if (name == "intent") {
      entry.names_intent = true;
    } else if (is_common_name(name)) {
      entry.name_repeated = true;
    }
  }
  entry.names_record = store != nullptr || offset != nullptr || digest != nullptr;
  if (!entry.names_record) return true;
  entry.record_named = !twice && store != nullptr && offset != nullptr && digest != nullptr &&
                       store->kind == JsonKind::kString && json_integer(*offset, entry.offset) && entry.offset >= 0 &&
                       json_digest(*digest, entry.record_sha256);
  if (entry.record_named) entry.store = store->text;
  return true;
}
