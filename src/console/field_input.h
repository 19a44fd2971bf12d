// The operator's dialogue: the one-line field editor, one-key choices and the pause.
#pragma once
#include <cstdint>

#include "base/operator.h"
#include "console/terminal.h"

static_assert(kChoiceLeft == KEY_ESCAPE, "a choice left is answered as Escape");

// input_field edits buffer (length bytes, owned by the caller) after the
// prompt. Returns 1 when accepted with Enter, 0 on Escape or when the
// starting text does not fit. A key the field does not take rings the bell;
// a secret field first drops the keys typed ahead of its prompt.
int input_field(const char* prompt, int length, std::uint16_t options, char* buffer);

// ask_choice drops the keys typed ahead, writes the prompt and waits for one
// of keys (taken as upper case), ringing the bell at any other; printable
// choices are echoed. Returns the chosen code, or KEY_ESCAPE once input has
// ended, whether keys hold Escape or not.
int ask_choice(const char* prompt, const char* keys);

// last_question is the last line of the last prompt that input_field or
// ask_choice put up ("PROCEED (Y/N)?"), so that a cancellation can say
// where the operator left; "" before any.
const char* last_question();

// wait_any_key shows "(press any key)", waits for one key (both codes of a
// key without a character) and erases the words again.
void wait_any_key();

// erase_chars blanks the n characters left of the cursor and returns it there.
void erase_chars(int n);
