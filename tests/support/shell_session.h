// Shell sessions shown in the documentation, run word for word: the manual
// page's EXAMPLES and the README's walkthrough alike.
#pragma once
#include <functional>
#include <string>
#include <vector>

// A command as the reader types it (a line starting with "$ ", indented
// lines going on with it) and what the page says it prints.
struct ShownCommand {
  std::string command;
  std::string output;
};

// run_shell_session runs the commands in order in one bash session in dir
// (so that a "cd" holds for what follows), with the program just built first
// in PATH and no RID or token taken from the test's environment, standard
// error joined to standard output. It returns what each command printed; a
// marker line printed before each command cuts the output apart, and a
// command whose marker never came gets the whole output, which then differs
// from what the page shows.
std::vector<std::string> run_shell_session(const std::string& dir, const std::vector<ShownCommand>& commands);

// shown_commands reads the commands of a document's section: its blocks run
// from a line `open` to a line `close`, and each line in a block is taken as
// `as_shown` gives it (the document's escapes undone). A "$ " line starts a
// command, an indented line after it goes on with it, and every other line
// until the next command is what the command prints.
std::vector<ShownCommand> shown_commands(const std::string& section, const std::string& open, const std::string& close,
                                         const std::function<std::string(const std::string&)>& as_shown);

// expect_runs_as_shown runs the commands in one session in dir and expects
// each one's whole output to be what the document shows.
void expect_runs_as_shown(const std::string& dir, const std::vector<ShownCommand>& shown);
