// sigilmaker --verify-journal: checks journal.log and the stores in the
// working directory against each other, under shared locks, asking nothing.
#pragma once
#include "base/out_stream.h"

// Exit statuses of the verifier.
inline constexpr int kVerifyOk = 0;
inline constexpr int kVerifyFaults = 1;
inline constexpr int kVerifyUsage = 2;

// verify_journal checks that every line of the journal is an entry (or
// torn bytes that the next entry names), that seq runs without gaps and
// every prev is the SHA-256 of the line before, and that every record of
// every store of the store table is accounted for exactly once, by an entry
// that finds it byte for byte at its offset; that every entry naming an
// intent completes one still open and names the record it announced; and
// that no record is foreign or has its in-use flag cleared. With head_hex
// (64 hexadecimal digits) some line's SHA-256 must equal it. Time running
// backwards by more than a minute is a warning only. Prints the head and
// every store's count on out and one line per fault on err, each beginning
// "sigilmaker: " (the first ten, then how many more).
// kVerifyOk when all holds, kVerifyFaults, or kVerifyUsage for a head that
// is not 64 hexadecimal digits.
int verify_journal(OutStream& out, OutStream& err, const char* head_hex);
