// Result codes of the menu operations and the messages the menu prints for them.
#pragma once

// Every menu operation returns one of these, or a negative code passed up
// from key generation or the raw RSA operation.
using ResultCode = int;

enum : int {
  RC_SUCCESS = 0,
  RC_BYE = 1,
  RC_CANCELLED = 2,
  RC_INVALID_OPTION = 3,
  RC_KEY_NOT_FOUND = 4,
  RC_CA_STORE_CORRUPTED = 5,
  RC_INDEX_IN_USE = 6,
  RC_WRITE_FAILED = 7,
  RC_CA_KEY_INVALID = 8,
  RC_FILE_EXISTS = 9,
  RC_CERT_NOT_FOUND = 10,
  RC_CERT_STORE_CORRUPTED = 11,
  RC_CERT_INVALID = 12,
  RC_SERIAL_IN_USE = 13,
  RC_INPUT_FILE_NOT_FOUND = 14,
  RC_INPUT_FILE_INVALID = 15,
  RC_CA_KEY_TOO_SHORT = 16,
};

// result_message gives the menu's text for codes 0 to 16, nullptr for any other.
const char* result_message(ResultCode code);
