// Termination signals (SIGINT, SIGTERM, SIGHUP): the program restores the
// terminal and ends, but never in the middle of writing a store or an
// output file; those sections hold the signals back until they are done.
#pragma once
#include <signal.h>

// Holds SIGINT, SIGTERM and SIGHUP pending for its lifetime.
class SignalsHeld {
 public:
  SignalsHeld();
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t previous_;
};
