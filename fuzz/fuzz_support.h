// Shared pieces of the fuzz targets: a scratch working directory made once
// per process, and the file the fuzzer's bytes become.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/out_stream.h"
#include "base/outcome.h"

// Capture keeps what a command writes, for the target to read back.
class Capture : public OutStream {
 public:
  void write(const char* data, std::size_t n) override { text.append(data, n); }
  std::string text;
};

// enter_scratch_dir makes (once) a private temporary directory the working directory.
void enter_scratch_dir();
// put_file replaces path's content with the given bytes.
void put_file(const char* path, const std::uint8_t* data, std::size_t size);
// put_store is put_file for a file the program opens as a whole (a store,
// the configuration): an empty input leaves it absent and the single byte
// 0xFF makes it a directory, the states other than readable it can be met in.
void put_store(const char* path, const std::uint8_t* data, std::size_t size);
// fuzz_file gives the bytes of a file under fuzz/ (a kept store, a
// fixture), read once; it aborts when the file is missing or empty.
const std::string& fuzz_file(const char* relative);
// put_ceremony writes the stores a real ceremony left (fuzz/fixtures:
// two CA keys, a certificate, its revocation) and, with key_file, the
// issuer key file it signed, bank.txt.
void put_ceremony(bool key_file);
// remove_outputs deletes every file of the scratch directory.
void remove_outputs();
// file_has_digest reads the file back and compares its SHA-256 with want.
bool file_has_digest(const char* name, const Sha256Digest& want);
