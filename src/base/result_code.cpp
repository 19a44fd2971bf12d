// Names of the result codes, for the journal and the command line.
#include "base/result_code.h"

namespace {
// Indexed by the code's number, so the order must follow the enum: "key_not_found" stands fifth,
// at index 4, for kKeyNotFound.
constexpr const char* kNames[] = {
    "success",           "bye",
    "cancelled",         "invalid_option",
    "key_not_found",     "ca_store_damaged",
    "index_in_use",      "write_failed",
    "ca_key_invalid",    "file_exists",
    "certificate_not_found", "certificate_store_damaged",
    "certificate_invalid",   "serial_in_use",
    "input_file_not_found",  "input_file_invalid",
    "ca_key_too_short",  "key_generation_failed",
    "rsa_failed",        "certificate_revoked",
    "serial_unknown",    "revocation_store_damaged",
};
// The count is checked here, the order is not.
static_assert(sizeof kNames / sizeof kNames[0] == kResultCodeCount, "one name per result code");
}  // namespace

const char* result_name(ResultCode code) {
  const auto i = static_cast<std::size_t>(code);
  // A negative code converts to a huge size_t, so one comparison covers both ends.
  return i < kResultCodeCount ? kNames[i] : "unknown";
}
