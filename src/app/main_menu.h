// The program's only loop: banner and menu, one key, the operation, its
// result message, a pause.
#pragma once
#include "base/operator.h"
#include "base/outcome.h"

// How the menu loop ended: the operator left, or the keys ran out.
enum class MenuEnd { kBye, kEndOfInput };

// main_menu runs until the operator leaves with X, x or Escape, or until
// input ends; either way it returns, so every operation has unwound first.
MenuEnd main_menu();

// print_result writes the message of an outcome's result, or for a library
// failure the undefined-error line with the library's number.
void print_result(const Outcome& outcome);

// run_menu_choice runs the operation of one menu key (upper case) and returns what it did.
Outcome run_menu_choice(Operator& op, int key);
