// The console as the operator seam: every call goes to the installed terminal.
#include "console/terminal_operator.h"

#include "console/field_input.h"
#include "console/terminal.h"

// Passes each Operator call on to the console routines and keeps no state itself.
OutStream& TerminalOperator::screen() { return terminal(); }

bool TerminalOperator::field(const char* prompt, int length, std::uint16_t options, char* buffer) {
  // Only a return of 1 counts as an answered field.
  return input_field(prompt, length, options, buffer) == 1;
}

int TerminalOperator::choice(const char* prompt, const char* keys) { return ask_choice(prompt, keys); }

void TerminalOperator::page_wait() { wait_any_key(); }

void TerminalOperator::flush() { con_flush(); }

bool TerminalOperator::ended() { return console_ended(); }

// Without the leading :: this would call the method itself and never return.
const char* TerminalOperator::last_question() { return ::last_question(); }
