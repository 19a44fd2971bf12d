// The program's only loop: banner and menu, one key, the operation, its
// result message, a pause.
#pragma once
#include "console/result_code.h"

// How the menu loop ended: the operator left, or the keys ran out.
enum class MenuEnd { kBye, kEndOfInput };

// main_menu runs until the operator leaves with X, x or Escape, or until
// input ends; either way it returns, so every operation has unwound first.
MenuEnd main_menu();

// print_result writes the message of a result, or the undefined-error line
// with the code as a signed number.
void print_result(ResultCode result);

// run_menu_choice runs the operation of one menu key (upper case) and returns its result.
ResultCode run_menu_choice(int key);
