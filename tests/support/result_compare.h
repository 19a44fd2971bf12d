// Comparisons and printing of result codes and outcomes for GoogleTest: the
// tests' tables keep the codes' numbers, which never change (stored journals
// and the manual page name them), and failures print the code's name.
#pragma once
#include <ostream>

#include "base/outcome.h"
#include "crypto/crypto_result.h"
#include "crypto/rsa_raw.h"

inline bool operator==(ResultCode code, int number) { return result_number(code) == number; }
inline bool operator==(const Outcome& outcome, ResultCode code) { return outcome.result == code; }

// A library failure compares by the library's number, as it was passed up
// before it had a name.
inline bool operator==(const CryptoResult& result, int number) {
  return result.library_code != 0 ? result.library_code == number : result_number(result.code) == number;
}

inline bool operator==(const Outcome& outcome, int number) {
  return outcome.library_code != 0 ? outcome.library_code == number : result_number(outcome.result) == number;
}

inline void PrintTo(ResultCode code, std::ostream* os) { *os << result_name(code) << " (" << result_number(code) << ")"; }
inline void PrintTo(const Outcome& outcome, std::ostream* os) { PrintTo(outcome.result, os); }
inline void PrintTo(RsaRawResult result, std::ostream* os) { *os << "rsa_raw " << static_cast<int>(result); }
inline void PrintTo(const CryptoResult& result, std::ostream* os) {
  PrintTo(result.code, os);
  if (result.library_code != 0) *os << " library " << result.library_code;
}
