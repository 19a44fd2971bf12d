// File-name helpers.
#include "console/file_names.h"

#include <cstdio>
#include <cstring>

// Tests a name by opening it for reading, and finds an extension by scanning back from the name's
// end.
int file_exists(const char* name) {
  std::FILE* f = std::fopen(name, "rb");
  if (f == nullptr) return 0;
  std::fclose(f);
  return 1;
}

void file_extension(const char* name, char* ext) {
  ext[0] = '\0';
  static constexpr char kStops[] = ".\\/:*?\"<>|";
  for (std::size_t i = std::strlen(name); i-- > 0;) {
    if (std::strchr(kStops, name[i]) == nullptr) continue;
    if (name[i] != '.') return;
    // The dot itself is not copied, so text and terminator together never exceed the name's
    // length.
    std::size_t out = 0;
    for (const char* p = name + i + 1; *p != '\0'; ++p) {
      char c = *p;
      ext[out++] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    }
    ext[out] = '\0';
    return;
  }
}
