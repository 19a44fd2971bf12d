// Result messages as the menu prints them, undefined codes included.
#include <gtest/gtest.h>

#include "app/main_menu.h"
#include "support/scripted_terminal.h"

TEST(PrintResult, KnownAndUndefinedCodes) {
  struct Case {
    int code;
    const char* want;
  } cases[] = {
      {0, "\n\nSUCCESS!"},
      {2, "\n\nCANCELLED!"},
      {9, "\n\n**** ERROR: File already exists!"},
      {17, "\n\n**** UNDEFINED ERROR: 17"},
      {-1024, "\n\n**** UNDEFINED ERROR: -1024"},
      {-3, "\n\n**** UNDEFINED ERROR: -3"},
  };
  for (const auto& c : cases) {
    ScriptedTerminal term;
    print_result(c.code);
    EXPECT_EQ(term.output(), c.want);
  }
}

TEST(RunMenuChoice, ExitAndOtherKeys) {
  EXPECT_EQ(run_menu_choice('X'), 1);
  EXPECT_EQ(run_menu_choice(27), 1);
  EXPECT_EQ(run_menu_choice('5'), 3);
  EXPECT_EQ(run_menu_choice(0), 3);
}
