// Console output that must be on the screen before the program goes quiet:
// the wait notice before a long operation, and whatever a caller flushes
// before a call that may block.
#include <gtest/gtest.h>

#include "console/terminal.h"
#include "support/scripted_terminal.h"

namespace {

TEST(ShowWait, WritesTheNoticeAndMakesEverythingVisible) {
  ScriptedTerminal term;
  scripted_operator().notice("\nCAPK #92");
  EXPECT_FALSE(term.output_shown());
  scripted_operator().show_wait();
  EXPECT_EQ(term.output(), "\nCAPK #92\n\nPlease, wait...");
  EXPECT_TRUE(term.output_shown());
}

TEST(ConFlush, MakesEverythingVisible) {
  ScriptedTerminal term;
  con_printf("\nWaiting");
  EXPECT_FALSE(term.output_shown());
  con_flush();
  EXPECT_EQ(term.output(), "\nWaiting");
  EXPECT_TRUE(term.output_shown());
}

}  // namespace
