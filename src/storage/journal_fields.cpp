// Building journal lines: JSON text written straight into fixed buffers.
#include "storage/journal_fields.h"

#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "base/hex_text.h"
#include "base/installation.h"

#ifndef SIGIL_PACKAGE_VERSION
#error "SIGIL_PACKAGE_VERSION comes from the build (CMake's PROJECT_VERSION)"
#endif

namespace {

// Who writes the journal: looked up once per process, since a passwd lookup
// may read a file and the answers do not change while the program runs.
struct Identity {
  // Set before the lookups, so a failed one is not tried again and every entry of the process
  // names the same user and host.
  bool known = false;
  char user[256] = {};
  char host[256] = {};
};

const Identity& identity() {
  static Identity id;
  if (id.known) return id;
  id.known = true;
  passwd entry {};
  passwd* found = nullptr;
  char buffer[4096];
  const uid_t uid = ::getuid();
  // getpwuid_r returns 0 with found null when the uid has no entry, so both are checked. A name
  // too long for id.user also falls through to the number, rather than being cut to what might be
  // another user's name.
  if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
      std::strlen(found->pw_name) < sizeof id.user) {
    // pw_name lies in the local buffer, so it is copied before the function returns.
    std::snprintf(id.user, sizeof id.user, "%s", found->pw_name);
  } else {
    // No name for the uid (a container without its passwd line): the number
    // still says who it was.
    std::snprintf(id.user, sizeof id.user, "%u", static_cast<unsigned>(uid));
  }
  if (::gethostname(id.host, sizeof id.host - 1) != 0) id.host[0] = '\0';
  // gethostname need not terminate a name it had to cut. When the call fails the host is the empty
  // string, and the entry is still written.
  id.host[sizeof id.host - 1] = '\0';
  return id;
}

// LineWriter appends to a fixed buffer and remembers running out of room.
class LineWriter {
 public:
  LineWriter(char* out, std::size_t capacity) : out_(out), capacity_(capacity) {}
  void put(const char* bytes, std::size_t n) {
    // used_ never exceeds capacity_, so the subtraction cannot wrap. A piece that does not fit is
    // left out whole, but a shorter one after it may still go in, so the buffer means nothing once
    // full() is true.
    if (n > capacity_ - used_) {
      full_ = true;
      return;
    }
    std::memcpy(out_ + used_, bytes, n);
    used_ += n;
  }
  void put(const char* text) { put(text, std::strlen(text)); }
  void put_text(const char* value, std::size_t length);
  void put_number(long long value) {
    // Room for the longest value, -9223372036854775808, which takes 20 characters and a
    // terminator.
    char text[24];
    const int n = std::snprintf(text, sizeof text, "%lld", value);
    put(text, static_cast<std::size_t>(n));
  }
  bool full() const { return full_; }
  std::size_t used() const { return used_; }

 private:
  char* out_;
  std::size_t capacity_;
  std::size_t used_ = 0;
  bool full_ = false;
};

// put_text writes a JSON string: printable ASCII as it is, quote and
// backslash escaped, every other byte as \u00XX.
void LineWriter::put_text(const char* value, std::size_t length) {
  put("\"", 1);
  // Plain bytes are copied a run at a time. For a"b the quote at 1 flushes a, writes the escaped
  // quote and sets plain to 2; the put after the loop then copies b.
  std::size_t plain = 0;  // start of the run of bytes that need no escape
  for (std::size_t i = 0; i < length; ++i) {
    const auto c = static_cast<unsigned char>(value[i]);
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') continue;
    put(value + plain, i - plain);
    plain = i + 1;
    if (c == '"' || c == '\\') {
      const char escaped[2] = {'\\', static_cast<char>(c)};
      put(escaped, 2);
    } else {
      char escaped[6] = {'\\', 'u', '0', '0'};
      hex_encode_lower(escaped + 4, &c, 1);
      put(escaped, 6);
    }
  }
  put(value + plain, length - plain);
  put("\"", 1);
}

}  // namespace

// Fills 64 characters; callers supply no room for a terminator and must pass the length on.
void write_digest_hex(char* text, const Sha256Digest& digest) {
  hex_encode_lower(text, digest.data(), static_cast<int>(digest.size()));
}

void format_rfc3339(std::time_t time, char (&text)[21]) {
  std::tm utc {};
  // text holds 20 characters and a terminator, as in 1970-01-01T00:00:00Z for time 0. strftime
  // returns 0 when the result would not fit, as with a five-digit year, and the fallback keeps the
  // same length.
  if (::gmtime_r(&time, &utc) == nullptr || std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc) == 0) {
    std::snprintf(text, sizeof text, "0000-00-00T00:00:00Z");
  }
}

void JournalFields::put(const char* bytes, std::size_t n) {
  // Unlike LineWriter's, this refusal lasts: after the first piece that does not fit, nothing more
  // is added.
  if (overflowed_ || n > capacity_ - used_) {
    overflowed_ = true;
    return;
  }
  std::memcpy(buffer_ + used_, bytes, n);
  used_ += n;
}

void JournalFields::put_text(const char* value, std::size_t length) {
  if (overflowed_) return;
  // Escaping can make a string up to six times longer, so it is written straight into the free
  // room and used_ moves only if all of it fitted.
  LineWriter line(buffer_ + used_, capacity_ - used_);
  line.put_text(value, length);
  if (line.full()) {
    overflowed_ = true;
    return;
  }
  used_ += line.used();
}

void JournalFields::start(const char* name) {
  // At depth 0 the common fields always come first, so every member needs
  // its comma; inside a container the first item does not.
  if (depth_ == 0 || !first_[depth_]) put(",", 1);
  first_[depth_] = false;
  // Items of a list have no name and pass nullptr.
  if (name != nullptr) {
    put_text(name, std::strlen(name));
    put(":", 1);
  }
}

void JournalFields::text(const char* name, const char* value) { text(name, value, std::strlen(value)); }

void JournalFields::text(const char* name, const char* value, std::size_t length) {
  start(name);
  put_text(value, length);
}

void JournalFields::number(const char* name, long long value) {
  start(name);
  char text[24];
  const int n = std::snprintf(text, sizeof text, "%lld", value);
  put(text, static_cast<std::size_t>(n));
}

void JournalFields::hex(const char* name, const std::uint8_t* bytes, std::size_t n) {
  start(name);
  put("\"", 1);
  // Converting a byte at a time needs no buffer that grows with n.
  char pair[2];
  for (std::size_t i = 0; i < n; ++i) {
    hex_encode(pair, bytes + i, 1);
    put(pair, 2);
  }
  put("\"", 1);
}

void JournalFields::boolean(const char* name, bool value) {
  start(name);
  if (value) put("true", 4);
  else put("false", 5);
}

void JournalFields::digest(const char* name, const Sha256Digest& value) {
  start(name);
  // The 64 digits and both quotes, with no terminator. The closing quote is set after the digits
  // are written.
  char text[2 * kSha256Size + 2];
  text[0] = '"';
  write_digest_hex(text + 1, value);
  text[sizeof text - 1] = '"';
  put(text, sizeof text);
}

void JournalFields::texts(const char* name, const char* const* values, int count) {
  begin_list(name);
  // A count of 0 leaves an empty list.
  for (int i = 0; i < count; ++i) text(nullptr, values[i]);
  end_list();
}

void JournalFields::append(const JournalFields& other) {
  // Members collected at depth 0 each begin with their comma, so they can be joined on only at
  // depth 0; inside a fresh container that comma would follow the bracket. An overflow in other
  // carries over, so that its loss is not hidden.
  if (other.overflowed() || depth_ != 0) {
    overflowed_ = true;
    return;
  }
  put(other.data(), other.size());
}

void JournalFields::begin_object(const char* name) {
  start(name);
  put("{", 1);
  // At the limit depth_ stays put, and the matching end then lowers it one too far. That does no
  // harm, since an overflowed set of fields is never formatted.
  if (depth_ == kMaxDepth) {
    overflowed_ = true;
    return;
  }
  first_[++depth_] = true;
}

void JournalFields::end_object() {
  put("}", 1);
  // An end without a begin marks the fields unusable instead of taking depth_ below 0.
  if (depth_ == 0) overflowed_ = true;
  else --depth_;
}

void JournalFields::begin_list(const char* name) {
  start(name);
  put("[", 1);
  if (depth_ == kMaxDepth) {
    overflowed_ = true;
    return;
  }
  first_[++depth_] = true;
}

void JournalFields::end_list() {
  put("]", 1);
  if (depth_ == 0) overflowed_ = true;
  else --depth_;
}

// The result is the length of the line without a line feed or terminator, or 0 when the fields
// overflowed or the line did not fit; out may hold part of a line then.
std::size_t format_journal_entry(char* out, std::size_t capacity, const JournalCommon& common,
                                 const JournalFields& fields) {
  if (fields.overflowed()) return 0;
  const Identity& id = identity();
  LineWriter line(out, capacity);
  line.put("{\"seq\":");
  line.put_number(common.seq);
  char time[21];
  format_rfc3339(common.time, time);
  line.put(",\"time\":\"");
  line.put(time);
  line.put("\",\"event\":");
  line.put_text(common.event, std::strlen(common.event));
  line.put(",\"result\":{\"name\":\"");
  line.put(result_name(common.result));
  line.put("\",\"code\":");
  line.put_number(result_number(common.result));
  // Five bytes as ten digits, and a terminator because put below measures the text.
  char rid[2 * 5 + 1];
  hex_encode_str(rid, installation_rid().data(), static_cast<int>(installation_rid().size()));
  line.put("},\"rid\":\"");
  line.put(rid);
  line.put("\",\"user\":");
  line.put_text(id.user, std::strlen(id.user));
  line.put(",\"host\":");
  line.put_text(id.host, std::strlen(id.host));
  line.put(",\"pid\":");
  line.put_number(static_cast<long long>(::getpid()));
  line.put(",\"version\":");
  line.put_text(SIGIL_PACKAGE_VERSION, std::strlen(SIGIL_PACKAGE_VERSION));
  // The fields bring their own leading commas, so they follow version directly, and an empty set
  // adds nothing.
  line.put(fields.data(), fields.size());
  char prev[2 * kSha256Size];
  write_digest_hex(prev, common.prev);
  line.put(",\"prev\":\"");
  line.put(prev, sizeof prev);
  line.put("\"}");
  return line.full() ? 0 : line.used();
}
