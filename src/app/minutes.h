// sigilmaker minutes: the minutes of a ceremony, read from journal.log in the
// working directory, for the participants to sign: a heading with the
// journal's head before and after and the verifier's verdict, one row per
// entry, and a line for each signature. Read-only: it writes no entry, so
// the head it prints stays the journal's head after it ran.
#pragma once
#include "app/command_line.h"
#include "app/commands.h"
#include "base/out_stream.h"

enum class MinutesFormat : unsigned char { kText, kHtml };

// Which entries the minutes cover, by seq: from the last start entry (at or
// before to) when neither from nor since is given, to the last entry when
// to is not given. since is the first second (UTC) of a day: the minutes
// start at the first entry written on or after it.
struct MinutesRange {
  long long from = 0;   // 0: not given
  long long to = 0;     // 0: not given
  long long since = -1; // -1: not given
};

// write_minutes writes the minutes of range in format on out, taking the
// stores' and the journal's shared locks in the program's lock order and
// holding them to the end, so that the verdict and the rows read the same
// journal. kCommandOk when the verifier finds nothing wrong; kCommandFailed
// after one line on err when the journal cannot be read or no entry falls
// in the range (nothing on out then), or when the verifier finds a fault
// (the minutes are written all the same, their verdict naming the faults).
int write_minutes(OutStream& out, OutStream& err, const MinutesRange& range, MinutesFormat format);

// run_minutes_command reads --from, --to, --since and --format and runs
// write_minutes; a value it does not take is a usage error (status 2).
int run_minutes_command(const CommandContext& io, const CommandLine& line);

// The text of sigilmaker minutes --help.
inline constexpr const char* kMinutesHelp =
    "Usage: sigilmaker minutes [--from SEQ] [--to SEQ] [--since YYYY-MM-DD]\n"
    "                          [--format text|html] [--rid HEX]\n"
    "Writes the minutes of a ceremony from journal.log in the working directory:\n"
    "a heading (RID, host, user, version, the first and last entry, the journal's\n"
    "head before and after, and the verdict of --verify-journal on the whole\n"
    "journal), one row per entry with what was done, its result and its facts\n"
    "(indexes, serial numbers, files and their SHA-256, reasons), and a signature\n"
    "line for the ceremony administrator, a witness and each custodian who took\n"
    "part. It reads only, and writes no journal entry of its own.\n"
    "\n"
    "  --from SEQ          the first entry (default: the last start entry)\n"
    "  --to SEQ            the last entry (default: the journal's last); alone, the\n"
    "                      minutes start at the last start entry at or before it\n"
    "  --since YYYY-MM-DD  start at the first entry of that day (UTC) or later;\n"
    "                      not with --from\n"
    "  --format FORMAT     text (the default, for a line printer) or html (one\n"
    "                      self-contained page to print)\n"
    "  --rid HEX           accepted, as every subcommand takes it; not needed here\n"
    "  --help              show this help\n"
    "\n"
    "Exit status: 0 written, the journal holds; 1 written but the journal has\n"
    "faults (named in the verdict), or nothing written (no journal, or no entry in\n"
    "the range); 2 usage error.\n";
