// What the text minutes write for each signer, as the tests of the
// rendering and of the real program's minutes expect it.
#pragma once
#include <string>

// minutes_signer is the signature block of one signer named who.
inline std::string minutes_signer(const std::string& who) {
  return "\n" + who +
         "\n\n    Name       ______________________________________\n\n"
         "    Signature  ______________________________________   Date  ____________\n";
}
