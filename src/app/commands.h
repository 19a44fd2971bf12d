// The subcommands: the registers and the public exports for scripts, from
// the command line, without a terminal and without a secret. Each reads the
// stores under their shared locks one record at a time, writes its output
// on out and its error lines ("sigilmaker: ...") on err, asks nothing, and
// returns the exit status: 0 done; 1 a store damaged or unreadable, a
// record failing its checks (still listed), an export refused or a CA key
// due (report expiry); 2 a usage error, or no RID where one is needed.
#pragma once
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

// Each run_*_command takes the arguments after the subcommand's name.

// run_keys_command lists every CA key record of cak.bin (needs the RID: a
// key's checksum is taken over it).
int run_keys_command(const CommandContext& io, int argc, const char* const* argv);
// run_certificates_command lists the certificate records of certif.bin,
// with the filters --serial, --expiring-before and --ca-index, each marked
// revoked or not from revoked.bin.
int run_certificates_command(const CommandContext& io, int argc, const char* const* argv);
// run_export_keys_command writes the CA public key export file.
int run_export_keys_command(const CommandContext& io, int argc, const char* const* argv);
// run_export_certificate_command writes a certificate's .TXT and .XML files.
int run_export_certificate_command(const CommandContext& io, int argc, const char* const* argv);
// run_revocations_command lists the revocation records of revoked.bin.
int run_revocations_command(const CommandContext& io, int argc, const char* const* argv);
// run_export_revocations_command writes the revocation list, as menu option L does.
int run_export_revocations_command(const CommandContext& io, int argc, const char* const* argv);
// run_report_command runs a report; "expiry" is the one there is. Its
// month of reference is the clock's (UTC), or SIGILMAKER_NOW=YYYY-MM.
int run_report_command(const CommandContext& io, int argc, const char* const* argv);

// run_tokens_command lists a PKCS#11 module's slots, tokens and the key
// objects they show without a login, each named by the CA key it belongs to
// or as an orphan.
int run_tokens_command(const CommandContext& io, int argc, const char* const* argv);

// is_subcommand says whether a first argument names a subcommand.
bool is_subcommand(const char* name);

// run_subcommand runs the subcommand name with the arguments after it, on
// standard output and standard error; known is false (and nothing is run
// or written) when name is none.
int run_subcommand(const char* name, int argc, const char* const* argv, RidResolver resolve_rid, bool& known);

// kSubcommandSummary is the list of subcommands for the program's --help.
extern const char* const kSubcommandSummary;
