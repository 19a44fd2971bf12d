// The README's "First ceremony", run word for word: every ```console block
// of that section, its commands (a line starting with "$ ", indented lines
// going on with it) run in one bash session in a scratch directory with the
// program just built first in PATH, and what each prints, standard error
// included, is compared whole with the lines the README shows after it. The
// walkthrough shows only what stays the same from run to run, so nothing is
// replaced before the comparison.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/scripted_terminal.h"
#include "support/shell_session.h"

namespace {

// walkthrough reads the section's console blocks into commands.
std::vector<ShownCommand> walkthrough(const std::string& readme) {
  const std::size_t from = readme.find("\n## First ceremony\n");
  if (from == std::string::npos) return {};
  const std::size_t to = readme.find("\n## ", from + 1);
  return shown_commands(readme.substr(from, to - from), "```console", "```",
                        [](const std::string& line) { return line; });
}

TEST(ReadmeWalkthrough, FirstCeremonyRunsAsShown) {
  const std::string readme = read_file(std::string(SIGIL_SOURCE_DIR) + "/README.md");
  const std::vector<ShownCommand> shown = walkthrough(readme);
  ASSERT_GE(shown.size(), 10u) << "the walkthrough was not read";
  ScratchDir dir;
  expect_runs_as_shown(dir.path(), shown);
  // Each of the three menu sessions left its head line for the minutes.
  const std::string heads = read_file(dir.path() + "/ceremony/heads.txt");
  std::istringstream lines(heads);
  std::vector<std::string> kept;
  for (std::string line; std::getline(lines, line);) kept.push_back(line);
  ASSERT_EQ(kept.size(), 3u) << heads;
  for (const std::string& line : kept) EXPECT_EQ(line.rfind("sigilmaker: journal entry ", 0), 0u) << heads;
  // The head the verifier gives, the line the walkthrough cuts away, is the
  // one the minutes name: the README tells the reader to compare them.
  const std::string verified =
      run_shell_session(dir.path(), {{"cd ceremony && sigilmaker --verify-journal | head -n 1", ""}})[0];
  const std::size_t at = verified.find(", head ");
  ASSERT_NE(at, std::string::npos) << verified;
  const std::string head = verified.substr(at + 7, 64);
  EXPECT_NE(read_file(dir.path() + "/ceremony/minutes.txt").find("\n                    " + head + "\n"),
            std::string::npos)
      << head;
}

}  // namespace
