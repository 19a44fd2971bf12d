// Scratch directory and file helpers of the fuzz targets.
#include "fuzz_support.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "crypto/sha256.h"

// Sets up and clears the files that a fuzz run works on, by names relative to the working
// directory. The switch to a fresh temporary directory has to come before any write or clean-up,
// because the clean-up deletes whatever the current directory holds. Fixtures are read from
// SIGIL_FUZZ_DIR through an in-process cache and written out again as working files. A set-up step
// that fails aborts the process.
void enter_scratch_dir() {
  static bool done = false;
  if (done) return;
  // TMPDIR lets a campaign put the scratch files in memory: the exports
  // sync every file they write, which on a disk is most of their time.
  const char* base = std::getenv("TMPDIR");
  if (base == nullptr || base[0] == '\0') base = "/tmp";
  std::string tmpl = std::string(base) + "/sigil-fuzz-XXXXXX";
  // mkdtemp replaces the X's in tmpl itself, so chdir gets the name really created.
  if (mkdtemp(tmpl.data()) == nullptr || chdir(tmpl.c_str()) != 0) abort();
  done = true;
}

void put_file(const char* path, const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen(path, "wb");
  if (f == nullptr) abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) abort();
  std::fclose(f);
}

void put_store(const char* path, const std::uint8_t* data, std::size_t size) {
  std::error_code ec;
  // An earlier run may have left a directory here, which fopen could not open for writing.
  std::filesystem::remove_all(path, ec);
  if (size == 0) return;
  if (size == 1 && data[0] == 0xFF) {
    if (!std::filesystem::create_directory(path, ec)) abort();
    return;
  }
  put_file(path, data, size);
}

const std::string& fuzz_file(const char* relative) {
  static std::vector<std::pair<std::string, std::string>> loaded;
  for (const auto& [name, bytes] : loaded)
    if (name == relative) return bytes;
  std::string bytes;
  const std::string path = std::string(SIGIL_FUZZ_DIR) + "/" + relative;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    char block[4096];
    for (std::size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;) bytes.append(block, n);
    std::fclose(f);
  }
  if (bytes.empty()) abort();
  // Growing the vector can move the strings, so a returned reference holds only until another file
  // is first loaded; put_ceremony uses each one before asking for the next.
  loaded.emplace_back(relative, bytes);
  return loaded.back().second;
}

void put_ceremony(bool key_file) {
  for (const auto& [name, fixture] : {std::pair{"cak.bin", "fixtures/ceremony-cak.bin"},
                                      std::pair{"certif.bin", "fixtures/ceremony-certif.bin"},
                                      std::pair{"revoked.bin", "fixtures/ceremony-revoked.bin"},
                                      std::pair{"bank.txt", "fixtures/ceremony-bank.txt"}}) {
    // Skipped, not deleted: a bank.txt already present stays.
    if (!key_file && std::strcmp(name, "bank.txt") == 0) continue;
    const std::string& bytes = fuzz_file(fixture);
    put_file(name, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }
}

void remove_outputs() {
  std::error_code ec;
  // The directory itself remains for the next input.
  for (const auto& entry : std::filesystem::directory_iterator(".", ec)) std::filesystem::remove_all(entry.path(), ec);
}

// file_has_digest reads the file back and compares its SHA-256 with want.
bool file_has_digest(const char* name, const Sha256Digest& want) {
  std::FILE* f = std::fopen(name, "rb");
  if (f == nullptr) return false;
  Sha256Context context;
  sha256_init(context);
  std::uint8_t block[4096];
  // A 10000-byte file is hashed as 4096, 4096 and 1808 bytes.
  for (std::size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;) sha256_update(context, block, n);
  std::fclose(f);
  Sha256Digest got{};
  sha256_final(got, context);
  return got == want;
}
