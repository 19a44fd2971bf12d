// Runs the real sigilmaker binary with keys on standard input, in a given
// directory, and captures what it writes and how it ends.
#pragma once
#include <string>
#include <vector>

struct RunResult {
  std::string out;
  std::string err;
  int exit_status = -1;   // exit code, or -1 when ended by a signal
  int signal = 0;
  // The journal's head line ("sigilmaker: journal entry N, head HEX\n"),
  // taken off the end of err, where the menu writes it last; run_sigilmaker
  // checks it against the journal the run left.
  std::string head_line;
};

// run_sigilmaker runs the binary with args in dir, feeding input; env
// entries ("NAME=value") are added to a minimal environment.
RunResult run_sigilmaker(const std::string& dir, const std::vector<std::string>& args, const std::string& input,
                         const std::vector<std::string>& env = {}, int timeout_seconds = 120);
