// A scripted terminal that cannot hang a test: a dialogue that keeps
// asking after its script is used up (a one-key choice ignores the Escape
// that a finished script answers) ends the test program with a message.
#pragma once
#include <cstdio>
#include <cstdlib>

#include "support/scripted_terminal.h"

class BoundedTerminal : public ScriptedTerminal {
 public:
  using ScriptedTerminal::ScriptedTerminal;
  int read_key() override {
    const int key = ScriptedTerminal::read_key();
    if (exhausted() && ++reads_past_end_ > kLimit) {
      std::fprintf(stderr, "dialogue still asking after its script ended; screen so far:\n%s\n", output().c_str());
      std::abort();
    }
    return key;
  }

 private:
  static constexpr int kLimit = 1000;
  int reads_past_end_ = 0;
};
