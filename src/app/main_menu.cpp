// Main menu: dispatch of the operations and printing of their results.
#include "app/main_menu.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "app/result_messages.h"
#include "base/version.h"
#include "console/field_input.h"
#include "console/terminal.h"
#include "console/terminal_operator.h"
#include "crypto/stack_wipe.h"
#include "operations/ca_key_operations.h"
#include "operations/certificate_operations.h"
#include "operations/issue_operation.h"
#include "operations/revoke_operation.h"
#include "operations/runner.h"
#include "storage/file_io.h"
#include "storage/journal_events.h"

namespace {

void write_text(const char* text) { terminal().write(text, std::strlen(text)); }

// One operation of the menu: its key, its place in the banner (column 0 for
// key management, 1 for signatures; the line below the column heads) and
// title, what runs it and how its journal entry is named (creation, import
// and revocation write theirs with their records).
struct MenuOperation {
  int key;
  int column;
  int line;
  const char* title;
  Outcome (*run)(Operator& op);
  OperationEntry entry;
};

// The revocation options stand in the signature column on lines of their
// own, so that every line above them stays as installations know it.
constexpr MenuOperation kOperations[] = {
    {'1', 0, 0, "List CA keys", list_ca_keys, kListCaKeysEntry},
    {'2', 0, 1, "Create new CA key pair", create_ca_key, {kCreateCaKeyEvent, false}},
    {'3', 0, 2, "Verify key integrity", verify_ca_key, {kVerifyCaKeyEvent, false}},
    {'4', 0, 3, "Export CA public keys", export_ca_public_keys, kExportCaPublicKeysEntry},
    {'7', 1, 0, "List issuer certificates", list_certificates, kListCertificatesEntry},
    {'8', 1, 1, "Import & sign issuer public key", import_and_sign_issuer_key, {kSignCertificateEvent, false}},
    {'9', 1, 2, "Export issuer certificate", export_certificate, kExportCertificateEntry},
    {'R', 1, 4, "Revoke issuer certificate", revoke_certificate, {kRevokeCertificateEvent, false}},
    {'L', 1, 5, "Export revocation list", export_revocation_list, kExportRevocationListEntry},
};
constexpr int kBannerLines = 6;
// Where the signature column starts.
constexpr int kSecondColumn = 37;

// menu_keys is every key the menu takes: the operations', X and Escape.
struct MenuKeys {
  char keys[std::size(kOperations) + 3] = {};
  constexpr MenuKeys() {
    std::size_t n = 0;
    for (const MenuOperation& operation : kOperations) keys[n++] = static_cast<char>(operation.key);
    keys[n++] = 'X';
    keys[n++] = '\x1b';
  }
};
constexpr MenuKeys kMenuKeys;

void show_banner() {
  write_text("\n\n\n\n\n");
  write_text("\n==============================[Sigilmaker]==============================");
  write_text("\n       EMV Certification Authority key generator and signing tool");
  write_text("\n");
  write_text("\n");
  con_printf("\nVersion %-25.25s%-21.21s(%s)", kVersionText, kMakerNotice, kContactLine);
  write_text("\n========================================================================");
  write_text("\n");
  con_printf("\n%-*s%s", kSecondColumn, "Key management options:", "Signature options:");
  write_text("\n");
  for (int line = 0; line < kBannerLines; ++line) {
    const MenuOperation* cell[2] = {};
    for (const MenuOperation& operation : kOperations) {
      if (operation.line == line) cell[operation.column] = &operation;
    }
    write_text("\n");
    if (cell[0] != nullptr) {
      char left[kSecondColumn + 1];
      std::snprintf(left, sizeof left, "%c - %s", cell[0]->key, cell[0]->title);
      con_printf(cell[1] != nullptr ? "%-*s" : "%.*s", kSecondColumn, left);
    } else {
      con_printf("%*s", kSecondColumn, "");
    }
    if (cell[1] != nullptr) con_printf("%c - %s", cell[1]->key, cell[1]->title);
  }
  write_text("\n");
  write_text("\nX - Exit");
  write_text("\n");
}

}  // namespace

Outcome run_menu_choice(Operator& op, int key) {
  for (const MenuOperation& operation : kOperations) {
    if (operation.key != key) continue;
    Outcome outcome = operation.run(op);
    journal_operation(operation.entry, outcome, op.last_question());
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
    int key = ask_choice("\n>? ", kMenuKeys.keys);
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
