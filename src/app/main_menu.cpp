// Main menu: dispatch of the operations and printing of their results.
#include "app/main_menu.h"

#include <cstring>

#include "app/result_messages.h"
#include "base/version.h"
#include "certstore/certificate_export.h"
#include "certstore/certificate_listing.h"
#include "console/field_input.h"
#include "console/terminal.h"
#include "crypto/stack_wipe.h"
#include "custody/create_key.h"
#include "custody/verify_key.h"
#include "issuer/sign_certificate.h"
#include "keystore/ca_key_listing.h"

namespace {

void write_text(const char* text) { terminal().write(text, std::strlen(text)); }

void show_banner() {
  write_text("\n\n\n\n\n");
  write_text("\n==============================[Sigilmaker]==============================");
  write_text("\n       EMV Certification Authority key generator and signing tool");
  write_text("\n");
  write_text("\n");
  con_printf("\nVersion %-25.25s%-21.21s(%s)", kVersionText, kMakerNotice, kContactLine);
  write_text("\n========================================================================");
  write_text("\n");
  write_text("\nKey management options:              Signature options:");
  write_text("\n");
  write_text("\n1 - List CA keys                     7 - List issuer certificates");
  write_text("\n2 - Create new CA key pair           8 - Import & sign issuer public key");
  write_text("\n3 - Verify key integrity             9 - Export issuer certificate");
  write_text("\n4 - Export CA public keys");
  write_text("\n");
  write_text("\nX - Exit");
  write_text("\n");
}

}  // namespace

Outcome run_menu_choice(int key) {
  switch (key) {
    case '1': return list_ca_keys();
    case '2': return create_ca_key();
    case '3': return verify_ca_key();
    case '4': return export_ca_public_keys();
    case '7': return list_certificates();
    case '8': return import_and_sign_issuer_key();
    case '9': return export_certificate();
    case 'X':
    case KEY_ESCAPE: return Outcome(ResultCode::kBye);
    default: return Outcome(ResultCode::kInvalidOption);
  }
}

void print_result(const Outcome& outcome) {
  const char* message = result_message(outcome.result);
  if (message != nullptr) {
    write_text(message);
  } else {
    con_printf("\n\n**** UNDEFINED ERROR: %d", outcome.library_code);
  }
}

MenuEnd main_menu() {
  for (;;) {
    show_banner();
    int key = ask_choice("\n>? ", "1234789X\x1b");
    if (console_ended()) return MenuEnd::kEndOfInput;
    const Outcome outcome = run_menu_choice(key);
    // Whatever an operation left on the stack goes before the next one starts.
    wipe_stack();
    // An operation cut short by the end of input has no result to report.
    if (console_ended()) return MenuEnd::kEndOfInput;
    print_result(outcome);
    wait_any_key();
    if (console_ended()) return MenuEnd::kEndOfInput;
    if (outcome.result == ResultCode::kBye) return MenuEnd::kBye;
  }
}
