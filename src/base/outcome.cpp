// Filling an operation's outcome.
#include "base/outcome.h"

#include <cstdio>

bool add_written_file(Outcome& outcome, const char* name, const Sha256Digest& sha256) {
  // Tested before file_count moves, so a refused third file leaves the count at 2 and both earlier
  // entries as they were.
  if (outcome.file_count >= static_cast<int>(outcome.files.size())) return false;
  WrittenFile& file = outcome.files[static_cast<std::size_t>(outcome.file_count++)];
  std::snprintf(file.name, sizeof file.name, "%s", name);
  file.sha256 = sha256;
  return true;
}
