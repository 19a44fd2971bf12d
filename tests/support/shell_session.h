// Shell sessions shown in the documentation, run word for word: the manual
// page's EXAMPLES and the README's walkthrough alike.
#pragma once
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
