// Screening an imported issuer key before the CA may certify it: a refusal
// ends the import with its reason on the screen, warnings are kept for the
// operator to weigh at the confirmation that follows the key's display. The
// append looks again, under certif.bin's lock, at what others certified while
// the operator was answering.
#pragma once
#include <cstdint>

#include "base/out_stream.h"
#include "base/result_code.h"
#include "certstore/certificate_record.h"
#include "crypto/issuer_key_checks.h"
#include "storage/store_file.h"

// KeyWarnings holds the warning lines of one import, ready to print: at
// most one each for the exponent, the issuer identifier and a renewal.
struct KeyWarnings {
  static constexpr int kMaxLines = 3;
  static constexpr int kLineSize = 192;
  char lines[kMaxLines][kLineSize] = {};
  int count = 0;
};

// screen_issuer_key checks the issuer key of a record just filled from an
// input file, against every issuer key in certif.bin and every CA key in
// cak.bin too. On a refusal it writes "\n>>>> Issuer key refused: " and the
// reason (naming the sharing certificate's serial number or CA key's index
// for a shared prime) and returns kInputFileInvalid, with a short name of
// the reason ("small factor", "shared prime"...: refusal_name) in *refusal
// when refusal is given; kCertificateStoreDamaged or kCaStoreDamaged when
// certif.bin or cak.bin is damaged; else kSuccess, with the warnings in
// warnings and, when screened_records is given, the number of records of
// certif.bin the screening read (AppendedKeyScreen starts after them).
ResultCode screen_issuer_key(OutStream& out, const CertificateRecord& record, KeyWarnings& warnings, const char** refusal = nullptr,
                             long* screened_records = nullptr);

// AppendedKeyScreen is the screening's second look, taken by the append of
// the key's certificate under certif.bin's exclusive lock: the records
// appended since the screening read the first `from` are checked for a
// prime shared with the key, so that an issuer key certified by another
// instance while the operator answered cannot go unseen. Its cost is that
// of the new records only.
struct AppendedKeyScreen {
  SharedFactorCheck check;
  long from = 0;
  KeyFinding finding = KeyFinding::kNone;  // what the look refused the key for
  bool named = false;                      // serial is the sharing certificate's
  std::uint8_t serial[cert::kSerialSize] = {};
};

// start_appended_screen prepares the look for the record's issuer key after
// a screening that read screened_records records (0: the whole store).
void start_appended_screen(AppendedKeyScreen& screen, const CertificateRecord& record, long screened_records);

// appended_screen_check is the look as append_certificate takes it: under
// the lock it gives kInputFileInvalid for a key that shares a prime with a
// record appended since (screen.finding set), kCertificateStoreDamaged when
// those records cannot be read, else kSuccess.
AppendCheck appended_screen_check(AppendedKeyScreen& screen);

// show_appended_refusal writes the refusal the look found, as the screening
// writes its own, names it in *refusal when refusal is given and returns
// kInputFileInvalid.
ResultCode show_appended_refusal(OutStream& out, const AppendedKeyScreen& screen, const char** refusal = nullptr);

// refusal_name is the short static name of a refusal, for an outcome;
// nullptr for a finding that refuses nothing.
const char* refusal_name(KeyFinding finding);

// show_key_warnings writes each kept warning as "\n>>>> Warning: " and its line.
void show_key_warnings(OutStream& out, const KeyWarnings& warnings);
