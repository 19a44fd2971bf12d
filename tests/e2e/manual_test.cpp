// The manual page's EXAMPLES, run word for word: each example block's
// commands (a line starting with "$ ", indented lines going on with it) run
// in one bash session in a scratch directory, with the program just built
// first in PATH, and what each prints, standard error included, is compared
// whole with the lines the page shows after it. A block without a "$ "
// line (a crontab line) is shown, not run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/scripted_terminal.h"
#include "support/shell_session.h"

namespace {

// unescape gives a line of the page as a terminal shows it.
std::string unescape(const std::string& line) {
  static const std::pair<const char*, const char*> kEscapes[] = {
      {"\\-", "-"}, {"\\(aq", "'"}, {"\\(dq", "\""}, {"\\e", "\\"}, {"\\&", ""},
      {"\\fB", ""}, {"\\fI", ""},   {"\\fR", ""},    {"\\fP", ""},
  };
  std::string out;
  for (std::size_t at = 0; at < line.size();) {
    bool matched = false;
    for (const auto& [escape, text] : kEscapes) {
      const std::string e = escape;
      if (line.compare(at, e.size(), e) == 0) {
        out += text;
        at += e.size();
        matched = true;
        break;
      }
    }
    if (!matched) out += line[at++];
  }
  return out;
}

// examples reads the EXAMPLES section's .EX blocks into commands.
std::vector<ShownCommand> examples(const std::string& page) {
  const std::size_t from = page.find(".SH EXAMPLES\n");
  const std::size_t to = page.find("\n.SH ", from + 1);
  return shown_commands(page.substr(from, to - from), ".EX", ".EE", unescape);
}

TEST(ManualPage, ExamplesRunAsShown) {
  const std::string page = read_file(std::string(SIGIL_SOURCE_DIR) + "/docs/sigilmaker.1");
  const std::vector<ShownCommand> shown = examples(page);
  ASSERT_GE(shown.size(), 8u) << "the EXAMPLES section was not read";
  ScratchDir dir;
  expect_runs_as_shown(dir.path(), shown);
  // The head line the pipe example kept is the journal's, for the minutes.
  const std::string heads = read_file(dir.path() + "/ca/heads.txt");
  EXPECT_EQ(heads.rfind("sigilmaker: journal entry ", 0), 0u) << heads;
}

}  // namespace
