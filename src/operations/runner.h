// The one writer of an operation's journal entry, for the menu and the
// subcommands alike: what an operation touched comes up in its outcome, and
// the entry is made from that, whichever front end ran it.
#pragma once
#include "base/outcome.h"
#include "storage/journal_events.h"

// How an operation is named in the journal: its event, and whether its
// entry says how many keys, certificates or revocations it went over.
struct OperationEntry {
  const char* event;
  bool counts;
};

// The entries that the menu and the subcommands both write.
inline constexpr OperationEntry kListCaKeysEntry{kListCaKeysEvent, true};
inline constexpr OperationEntry kExportCaPublicKeysEntry{kExportCaPublicKeysEvent, true};
inline constexpr OperationEntry kListCertificatesEntry{kListCertificatesEvent, true};
inline constexpr OperationEntry kExportCertificateEntry{kExportCertificateEvent, false};
inline constexpr OperationEntry kExportRevocationListEntry{kExportRevocationListEvent, true};
// Listings that only a subcommand makes.
inline constexpr OperationEntry kListRevocationsEntry{kListRevocationsEvent, true};
inline constexpr OperationEntry kExpiryReportEntry{kReportExpiryEvent, true};
inline constexpr OperationEntry kListTokensEntry{kListTokensEvent, true};

// journal_operation writes the operation's entry from its outcome: the key
// or certificate it touched, the files it wrote with their SHA-256, the
// count, and for a cancellation the question left (question may be null).
// An operation whose append wrote its entry with its record
// (outcome.journaled) gets none here. When the journal cannot take the
// entry the outcome becomes kWriteFailed and the files it names are removed
// again: nothing is handed out that the journal does not name. Nothing is
// written while the run keeps no journal.
void journal_operation(const OperationEntry& entry, Outcome& outcome, const char* question);
