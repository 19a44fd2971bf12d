// The subcommands: the registers and the public exports for scripts, from
// the command line, without a terminal and without a secret. Each reads the
// stores under their shared locks one record at a time, writes its output
// on out and its error lines ("sigilmaker: ...") on err, asks nothing, and
// returns the exit status: 0 done; 1 a store damaged or unreadable, a
// record failing its checks (still listed), an export refused or a CA key
// due (report expiry); 2 a usage error, or no RID where one is needed.
#pragma once
#include <span>

#include "app/command_line.h"
#include "base/installation.h"
#include "base/out_stream.h"

inline constexpr int kCommandOk = 0;
inline constexpr int kCommandFailed = 1;
inline constexpr int kCommandUsage = 2;
// The journal cannot be written: nothing was done, or what was written is gone.
inline constexpr int kCommandJournal = 5;

// RidResolver gives the installation RID from the value of the command's
// --rid option (nullptr when it was not given), else from the environment
// or sigilmaker.conf, by the menu's rules; false after it has written its
// own error line. Only the commands whose output depends on the RID call it.
using RidResolver = bool (*)(const char* option_value, Rid& rid);

// Where a command writes, and how it finds the RID.
struct CommandContext {
  OutStream& out;
  OutStream& err;
  RidResolver resolve_rid;
};

// Each run_*_command takes the command line as parse_command_line read it
// against the command's row of command_table(); its --help and the faults of
// the line are answered before it runs (run_command).

// run_keys_command lists every CA key record of cak.bin (needs the RID: a
// key's checksum is taken over it).
int run_keys_command(const CommandContext& io, const CommandLine& line);
// run_certificates_command lists the certificate records of certif.bin,
// with the filters --serial, --expiring-before and --ca-index, each marked
// revoked or not from revoked.bin.
int run_certificates_command(const CommandContext& io, const CommandLine& line);
// run_export_keys_command writes the CA public key export file.
int run_export_keys_command(const CommandContext& io, const CommandLine& line);
// run_export_certificate_command writes a certificate's .TXT and .XML files.
int run_export_certificate_command(const CommandContext& io, const CommandLine& line);
// run_revocations_command lists the revocation records of revoked.bin.
int run_revocations_command(const CommandContext& io, const CommandLine& line);
// run_export_revocations_command writes the revocation list, as menu option L does.
int run_export_revocations_command(const CommandContext& io, const CommandLine& line);
// run_report_command runs a report; "expiry" is the one there is. Its
// month of reference is the clock's (UTC), or the one --as-of gives.
int run_report_command(const CommandContext& io, const CommandLine& line);

// run_tokens_command lists a PKCS#11 module's tokens and the key objects
// they show without a login, in the three formats; with the installation
// RID each object is named by the CA key it belongs to or as an orphan,
// without one by its CKA_ID only. A module that cannot be used is status 2.
int run_tokens_command(const CommandContext& io, const CommandLine& line);

// command_table gives the program's commands: the menu's row (run by main),
// --verify-journal and the subcommands, with their options, operands and
// help texts. The program's --help, the bash completion and the manual
// page's synopsis are held against it.
std::span<const CommandRule> command_table();

// run_command answers a parsed line on io: its fault (status 2), its --help,
// or else the command's run.
int run_command(const CommandContext& io, const ParsedCommandLine& parsed, const CommandLine& line);

// run_command_on_standard_streams is run_command on standard output and
// standard error, a failure to write the output failing the command.
int run_command_on_standard_streams(const ParsedCommandLine& parsed, const CommandLine& line,
                                    RidResolver resolve_rid);
