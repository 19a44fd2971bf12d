// Fuzzes the whole menu with arbitrary key streams in a scratch directory.
// A stream of odd length meets the stores of a real ceremony (two CA keys,
// a certificate, its revocation) and an issuer key file, bank.txt, so that
// the listings, exports, revocations and signing dialogues reach past
// their empty-store answers; one of even length meets an empty directory.
#include <string>

#include "app/main_menu.h"
#include "base/installation.h"
#include "fuzz_support.h"
#include "support/scripted_terminal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  enter_scratch_dir();
  set_installation_rid(Rid{0xA0, 0x00, 0x00, 0x09, 0x99});
  if (size % 2 == 1) put_ceremony(true);
  // The scripted terminal answers Escape once the stream is used up, which
  // unwinds any dialogue and leaves the menu.
  ScriptedTerminal term(std::string(reinterpret_cast<const char*>(data), size));
  main_menu();
  remove_outputs();
  return 0;
}
