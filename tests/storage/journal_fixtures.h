// Fixtures of the journal tests: journal lines read back by Python's json
// module (a reader that owes nothing to the program's), record images,
// and the chain recomputed from the bytes.
#pragma once
#include <stdio.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "crypto/sha256.h"
#include "storage/journal_events.h"
#include "storage/journal_fields.h"
#include "support/scripted_terminal.h"

namespace journal_fixtures {

// run_python runs a Python 3 script on a file of the working directory
// (the journal unless told otherwise) and returns what it prints.
inline std::string run_python(const std::string& script, const std::string& file = "journal.log") {
  write_file("check.py", script);
  std::string out;
  FILE* p = ::popen(("python3 check.py " + file + " 2>&1").c_str(), "r");
  if (p == nullptr) return "cannot run python3";
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
  ::pclose(p);
  std::remove("check.py");
  return out;
}

// One field as Python decodes it: "s:" and the hex of a text's bytes (each
// code point taken as a byte), "n:" an integer, "b:" a boolean, "j:" an
// object or list written back compactly.
using Fields = std::vector<std::pair<std::string, std::string>>;

inline constexpr const char* kFieldsScript = R"(import json, sys
def render(v):
    if isinstance(v, bool): return "b:" + ("true" if v else "false")
    if isinstance(v, int): return "n:" + str(v)
    if isinstance(v, str): return "s:" + v.encode("latin-1").hex().upper()
    return "j:" + json.dumps(v, separators=(",", ":"))
def pairs(items):
    names = [k for k, _ in items]
    if len(names) != len(set(names)): raise ValueError("duplicate name")
    return dict(items)
data = open(sys.argv[1], "rb").read()
if any(b >= 0x80 for b in data): print("NOT ASCII"); sys.exit()
for line in data.split(b"\n")[:-1]:
    for k, v in json.loads(line, object_pairs_hook=pairs).items():
        print(k + "\t" + render(v))
    print("--")
)";

// parsed_entries reads every line of journal.log (or of the lines given)
// with Python's json.
inline std::vector<Fields> parsed_entries(const std::string* lines = nullptr) {
  if (lines != nullptr) write_file("lines.json", *lines);
  std::vector<Fields> entries(1);
  const std::string out = run_python(kFieldsScript, lines != nullptr ? "lines.json" : "journal.log");
  std::size_t at = 0;
  while (at < out.size()) {
    std::size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(at, end - at);
    at = end + 1;
    if (line == "--") {
      entries.emplace_back();
      continue;
    }
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos) {
      entries.back().emplace_back("python says", line);
      continue;
    }
    entries.back().emplace_back(line.substr(0, tab), line.substr(tab + 1));
  }
  entries.pop_back();
  return entries;
}

// text_field is how a text appears in Fields.
inline std::string text_field(std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out = "s:";
  for (unsigned char c : text) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// kChainScript prints "chain ok N" when line i has seq i and the SHA-256 of
// line i - 1 as prev (64 zeros for the first), else the first break.
inline constexpr const char* kChainScript = R"(import hashlib, json, sys
lines = open(sys.argv[1], "rb").read().split(b"\n")
if lines[-1] != b"": print("no line feed at the end"); sys.exit()
prev = "0" * 64
for i, line in enumerate(lines[:-1], 1):
    e = json.loads(line)
    if e["seq"] != i: print("line %d: seq %d" % (i, e["seq"])); sys.exit()
    if e["prev"] != prev: print("line %d: prev" % i); sys.exit()
    prev = hashlib.sha256(line).hexdigest()
print("chain ok %d" % (len(lines) - 1))
)";

inline std::string chain_check() { return run_python(kChainScript); }

// journal_lines splits journal.log at its line feeds (a last line without
// one included).
inline std::vector<std::string> journal_lines() {
  const std::string all = read_file("journal.log");
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < all.size()) {
    std::size_t end = all.find('\n', at);
    if (end == std::string::npos) end = all.size();
    lines.push_back(all.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

inline std::string sha256_hex(std::string_view bytes) {
  const Sha256Digest d = sha256(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : d) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// record_image is a 1024-byte record whose bytes all differ from those of
// another number's.
inline std::string record_image(int number) {
  std::string r(1024, '\0');
  for (std::size_t i = 0; i < r.size(); ++i) r[i] = static_cast<char>((number * 131 + static_cast<int>(i) * 7) & 0xFF);
  r[0] = 1;
  r[1] = static_cast<char>(number);
  r[2] = static_cast<char>(number >> 8);
  return r;
}

inline const std::uint8_t* bytes_of_record(const std::string& image) {
  return reinterpret_cast<const std::uint8_t*>(image.data());
}

// catalogue_fields adds every field that a successful entry of event must
// carry, each with a value of its kind, but for the record's own (which
// journal_record_fields adds) and the one named except.
inline void catalogue_fields(const char* event, JournalFields& f, std::string_view except = {}) {
  static const std::uint8_t kZeros[32] = {};
  const JournalEvent* row = find_journal_event(event);
  if (row == nullptr) return;
  for (const EventField& field : row->fields) {
    const std::string_view name = field.name;
    if (field.presence == FieldPresence::kOptional || name == except || field.names_record) continue;
    const std::string named(name);
    switch (field.kind) {
      case FieldKind::kText: f.text(named.c_str(), "1230"); break;
      case FieldKind::kNumber: f.number(named.c_str(), 1); break;
      case FieldKind::kHex: f.hex(named.c_str(), kZeros, field.hex_bytes != 0 ? field.hex_bytes : 1); break;
      case FieldKind::kDigest: f.digest(named.c_str(), Sha256Digest{}); break;
      case FieldKind::kList:
        f.begin_list(named.c_str());
        f.end_list();
        break;
    }
  }
}

inline void append_file(const std::string& path, std::string_view bytes) { write_file(path, read_file(path) + std::string(bytes)); }

}  // namespace journal_fixtures
