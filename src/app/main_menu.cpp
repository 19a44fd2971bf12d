// Main menu: dispatch of the operations and printing of their results.
#include "app/main_menu.h"

#include <cstdio>
#include <cstring>

#include "app/result_messages.h"
#include "base/version.h"
#include "certstore/certificate_export.h"
#include "certstore/certificate_listing.h"
#include "certstore/revocation_list.h"
#include "console/field_input.h"
#include "console/terminal.h"
#include "console/terminal_operator.h"
#include "crypto/stack_wipe.h"
#include "custody/create_key.h"
#include "custody/verify_key.h"
#include "issuer/revoke_certificate.h"
#include "issuer/sign_certificate.h"
#include "keystore/ca_key_listing.h"
#include "storage/file_io.h"
#include "storage/journal.h"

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
  // The revocation options stand in the signature column on lines of their
  // own, so that every line above stays as installations know it.
  write_text("\n                                     R - Revoke issuer certificate");
  write_text("\n                                     L - Export revocation list");
  write_text("\n");
  write_text("\nX - Exit");
  write_text("\n");
}

// One operation of the menu, and the journal event of the entry that its
// outcome gives (creation and import write their own).
struct MenuOperation {
  int key;
  Outcome (*run)(Operator& op);
  const char* event;
  bool counts;  // the entry says how many keys or certificates
};

constexpr MenuOperation kOperations[] = {
    {'1', list_ca_keys, kListCaKeysEvent, true},
    {'2', create_ca_key, kCreateCaKeyEvent, false},
    {'3', verify_ca_key, kVerifyCaKeyEvent, false},
    {'4', export_ca_public_keys, kExportCaPublicKeysEvent, true},
    {'7', list_certificates, kListCertificatesEvent, true},
    {'8', import_and_sign_issuer_key, kSignCertificateEvent, false},
    {'9', export_certificate, kExportCertificateEvent, false},
    {'R', revoke_certificate, kRevokeCertificateEvent, false},
    {'L', export_revocation_list, kExportRevocationListEvent, true},
};

// journal_menu_outcome writes the entry of an operation that did not write
// its own: the key or certificate it touched, the files it wrote with their
// digests, and for a listing or an export the count. Files written for an
// outcome that the journal cannot hold are removed again: nothing is handed
// out that the journal does not name.
void journal_menu_outcome(const MenuOperation& operation, Outcome& outcome, Operator& op) {
  if (outcome.journaled) return;
  JournalFields fields;
  if (outcome.has_index) fields.hex("index", &outcome.index, 1);
  if (outcome.has_serial) fields.hex("serial", outcome.serial.data(), outcome.serial.size());
  if (operation.counts) fields.number("count", outcome.count);
  if (outcome.file_count > 0) {
    fields.begin_list("files");
    for (int i = 0; i < outcome.file_count; ++i) {
      const WrittenFile& file = outcome.files[static_cast<std::size_t>(i)];
      fields.begin_object(nullptr);
      fields.text("name", file.name);
      fields.digest("sha256", file.sha256);
      fields.end_object();
    }
    fields.end_list();
  }
  const ResultCode done = outcome.result;
  journal_outcome(operation.event, outcome, fields, op.last_question());
  if (done == ResultCode::kWriteFailed || outcome.result != ResultCode::kWriteFailed) return;
  for (int i = 0; i < outcome.file_count; ++i) std::remove(outcome.files[static_cast<std::size_t>(i)].name);
  outcome.file_count = 0;
}

}  // namespace

Outcome run_menu_choice(Operator& op, int key) {
  for (const MenuOperation& operation : kOperations) {
    if (operation.key != key) continue;
    Outcome outcome = operation.run(op);
    journal_menu_outcome(operation, outcome, op);
    return outcome;
  }
  if (key == 'X' || key == KEY_ESCAPE) return Outcome(ResultCode::kBye);
  return Outcome(ResultCode::kInvalidOption);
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
  // The console stays the operator for the rest of the run: the journal's
  // last entry, after the menu, may wait for another instance's lock too.
  static TerminalOperator op;
  set_waiting_operator(&op);
  for (;;) {
    show_banner();
    int key = ask_choice("\n>? ", "1234789RLX\x1b");
    if (console_ended()) return MenuEnd::kEndOfInput;
    const Outcome outcome = run_menu_choice(op, key);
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
