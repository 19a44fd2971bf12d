// Screening an imported issuer key before the CA may certify it: a refusal
// ends the import with its reason on the screen, warnings are kept for the
// operator to weigh at the confirmation that follows the key's display.
#pragma once
#include "base/result_code.h"
#include "certstore/certificate_record.h"
#include "crypto/issuer_key_checks.h"

// KeyWarnings holds the warning lines of one import, ready to print: at
// most one each for the exponent, the issuer identifier and a renewal.
struct KeyWarnings {
  static constexpr int kMaxLines = 3;
  static constexpr int kLineSize = 192;
  char lines[kMaxLines][kLineSize] = {};
  int count = 0;
};

// screen_issuer_key checks the issuer key of a record just filled from an
// input file, against every issuer key in certif.bin too. On a refusal it
// prints "\n>>>> Issuer key refused: " and the reason and returns
// kInputFileInvalid, with a short name of the reason ("small factor",
// "shared prime"...: refusal_name) in *refusal when refusal is given;
// kCertificateStoreDamaged when certif.bin is damaged; else kSuccess, with
// the warnings in warnings.
ResultCode screen_issuer_key(const CertificateRecord& record, KeyWarnings& warnings, const char** refusal = nullptr);

// refusal_name is the short static name of a refusal, for an outcome;
// nullptr for a finding that refuses nothing.
const char* refusal_name(KeyFinding finding);

// show_key_warnings prints each kept warning as "\n>>>> Warning: " and its line.
void show_key_warnings(const KeyWarnings& warnings);
