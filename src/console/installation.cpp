// The installation RID and the ways of giving it.
#include "console/installation.h"

#include <cstdio>
#include <cstring>

#include "console/hex_text.h"

namespace {
// Keeps the run's one RID and parses text into RIDs; parsing fills only the caller's object, and
// set_installation_rid puts a value in force.
Rid g_rid{};

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
}  // namespace

const Rid& installation_rid() { return g_rid; }

void set_installation_rid(const Rid& rid) { g_rid = rid; }

bool parse_rid_text(const char* text, Rid& rid) {
  if (text == nullptr || std::strlen(text) != 10) return false;
  for (int i = 0; i < 10; ++i)
    if (!is_hex(text[i])) return false;
  // Reached only with ten hex digits, so refused text leaves rid as it was.
  hex_decode(rid.data(), text, 5);
  return true;
}

bool read_rid_config_file(const char* path, Rid& rid, bool& found) {
  found = false;
  std::FILE* f = std::fopen(path, "r");
  if (f == nullptr) return false;
  found = true;
  char line[256];
  bool ok = false;
  bool seen = false;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    char* p = line;
    while (*p == ' ' || *p == '\t') ++p;
    char* end = p + std::strlen(p);
    while (end > p && (end[-1] == '\n' || end[-1] == '\r' || end[-1] == ' ' || end[-1] == '\t')) *--end = '\0';
    if (*p == '\0' || *p == '#') continue;
    if (std::strncmp(p, "rid", 3) != 0) continue;
    p += 3;
    while (*p == ' ' || *p == '\t') ++p;
    // A longer word such as "ridge" passes the prefix test and is dropped here.
    if (*p != '=') continue;
    ++p;
    while (*p == ' ' || *p == '\t') ++p;
    seen = true;
    // The loop goes on, so the last rid line decides: a good value followed by a malformed one
    // gives false.
    ok = parse_rid_text(p, rid);
  }
  std::fclose(f);
  return seen && ok;
}
