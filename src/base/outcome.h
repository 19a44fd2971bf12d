// What an operation did, handed up beside its result: the CA key index or
// serial number it touched, a digest of the record it appended, the files it
// wrote with their digests, and for a refusal the reason. The menu prints the
// result; the journal and the command line read the rest. Plain data only:
// nothing here is secret.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "base/result_code.h"

inline constexpr std::size_t kSha256Size = 32;
using Sha256Digest = std::array<std::uint8_t, kSha256Size>;

// The longest file name an outcome keeps (longer names are cut here only).
inline constexpr std::size_t kOutcomeNameSize = 1024;

struct WrittenFile {
  char name[kOutcomeNameSize] = {};
  Sha256Digest sha256{};
};

struct Outcome {
  ResultCode result = ResultCode::kSuccess;
  // The key generator's or the raw RSA operation's own number behind
  // kKeyGenerationFailed and kRsaFailed; 0 otherwise.
  int library_code = 0;
  bool has_index = false;
  std::uint8_t index = 0;
  bool has_serial = false;
  std::array<std::uint8_t, 3> serial{};
  bool has_record = false;
  Sha256Digest record_sha256{};  // of the whole record image appended
  std::array<WrittenFile, 2> files{};
  int file_count = 0;
  int count = 0;                  // records listed, keys exported
  const char* refusal = nullptr;  // why an input was refused (static text)
  // The operation's journal entry was written with its record, under the
  // store's lock; nobody writes another.
  bool journaled = false;

  Outcome() = default;
  // Outcome(result) lets an operation return a bare code where it did nothing.
  Outcome(ResultCode code) : result(code) {}  // NOLINT(google-explicit-constructor)
  // ending sets the result of an operation that stops here, keeping what it
  // has learnt so far (index, serial number) for its journal entry.
  Outcome& ending(ResultCode code) {
    result = code;
    return *this;
  }
};

// add_written_file records one file an operation wrote; false when both places are taken.
bool add_written_file(Outcome& outcome, const char* name, const Sha256Digest& sha256);
