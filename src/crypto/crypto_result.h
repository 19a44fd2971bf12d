// Where the libraries' numbers end: a failure of the key generator (mbed
// TLS's negative codes) or of the raw RSA operation becomes a named result
// code here, and the number goes along beside it for the one line that
// shows it to the operator.
#pragma once
#include "base/result_code.h"

struct CryptoResult {
  ResultCode code = ResultCode::kSuccess;
  int library_code = 0;  // the library's own number; 0 on success
  bool ok() const { return code == ResultCode::kSuccess; }
};

// crypto_result names a library number: 0 is success, anything else is
// failure with the number kept.
constexpr CryptoResult crypto_result(int library_code, ResultCode failure) {
  return library_code == 0 ? CryptoResult{} : CryptoResult{failure, library_code};
}
