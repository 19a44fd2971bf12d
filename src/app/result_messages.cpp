// Messages of the result codes, as the menu prints them: one entry per code,
// in the codes' order, checked at compile time.
#include "app/result_messages.h"

namespace {
constexpr const char* kMessages[] = {
    "\n\nSUCCESS!",
    "\n\nBYE!",
    "\n\nCANCELLED!",
    "\n\n**** ERROR: Invalid option.",
    "\n\n**** ERROR: File or key not found.",
    "\n\n**** ERROR: CA key file is corrupted!!!",
    "\n\n**** ERROR: Index already in use!",
    "\n\n**** ERROR: Unable to write file!",
    "\n\n**** ERROR: CA key not valid!!!!",
    "\n\n**** ERROR: File already exists!",
    "\n\n**** ERROR: File or certificate not found.",
    "\n\n**** ERROR: Certificate file is corrupted!!!",
    "\n\n**** ERROR: Certificate not valid!!!!",
    "\n\n**** ERROR: Serial Number already in use!",
    "\n\n**** ERROR: File not fuond!",
    "\n\n**** ERROR: Invalid file format!",
    "\n\n**** ERROR: Length of CA key must be equal or greater than the negth of the Issuer key!",
    nullptr,  // key generation failed: the library's number is shown
    nullptr,  // raw RSA operation failed: likewise
    "\n\n**** ERROR: Certificate already revoked!",
    "\n\n**** ERROR: No certificate with this Serial Number!",
    "\n\n**** ERROR: Revocation file is corrupted!!!",
};
static_assert(sizeof kMessages / sizeof kMessages[0] == kResultCodeCount, "one message per result code");
}  // namespace

const char* result_message(ResultCode code) {
  const auto i = static_cast<std::size_t>(code);
  return i < kResultCodeCount ? kMessages[i] : nullptr;
}
