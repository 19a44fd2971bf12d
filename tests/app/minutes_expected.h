// What the text minutes write in their closing block, as the tests of the
// rendering and of the real program's minutes expect it.
#pragma once
#include <string>

// minutes_signer is the signature block of one signer named who.
inline std::string minutes_signer(const std::string& who) {
  return "\n" + who +
         "\n\n    Name       ______________________________________\n\n"
         "    Signature  ______________________________________   Date  ____________\n";
}

// minutes_closing is the closing block's opening: the head after the last
// entry, seq, to be read aloud.
inline std::string minutes_closing(long long seq, const std::string& head) {
  return "SIGNATURES\n"
         "----------\n"
         "\n"
         "The journal's head after these minutes, read aloud and written down:\n"
         "\n"
         "                    journal entry " +
         std::to_string(seq) + ", head\n                    " + head + "\n";
}
