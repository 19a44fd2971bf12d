// Termination signals (SIGINT, SIGTERM, SIGHUP, SIGQUIT) and the terminal's stop
// (SIGTSTP): the program restores the terminal and ends or stops, but never
// in the middle of writing a store or an output file, where a stop would
// keep every other instance out; those sections hold the signals back until
// they are done.
#pragma once
#include <signal.h>

// Holds SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGTSTP pending for its lifetime.
class SignalsHeld {
 public:
  SignalsHeld();
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t previous_;
};
