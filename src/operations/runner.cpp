// The entry of an operation, built from its outcome; files that the journal
// could not name are taken back.
#include "operations/runner.h"

#include <cstdio>

#include "storage/journal.h"

// Gathers the fields an outcome has set, passes them to journal_outcome, then compares the result
// before and after that call to learn whether the append failed.
void journal_operation(const OperationEntry& entry, Outcome& outcome, const char* question) {
  if (outcome.journaled || !journal_kept()) return;
  JournalFields fields;
  if (outcome.has_index) fields.hex("index", &outcome.index, 1);
  if (outcome.has_serial) fields.hex("serial", outcome.serial.data(), outcome.serial.size());
  // Depends on the operation, not the value, so a count of 0 is written too.
  if (entry.counts) fields.number("count", outcome.count);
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
  // journal_outcome overwrites outcome.result when its append fails.
  const ResultCode done = outcome.result;
  journal_outcome(entry.event, outcome, fields, question);
  // Only a change to kWriteFailed during the call triggers the removal; an operation that already
  // ended so keeps its files.
  if (done == ResultCode::kWriteFailed || outcome.result != ResultCode::kWriteFailed) return;
  for (int i = 0; i < outcome.file_count; ++i) std::remove(outcome.files[static_cast<std::size_t>(i)].name);
  outcome.file_count = 0;
}
