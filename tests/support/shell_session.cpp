/*
 * Checks a document's shell examples by running them. shown_commands parses a section into
 * commands with their expected output, run_shell_session writes those commands into one bash
 * script and cuts what it prints into a piece per command, and expect_runs_as_shown compares the
 * two lists index by index. The numbered marker lines tie the pieces back to their commands, so
 * both lists keep the same order and length.
 */
#include "support/shell_session.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "support/scripted_terminal.h"

std::vector<std::string> run_shell_session(const std::string& dir, const std::vector<ShownCommand>& commands) {
  std::string script = "exec 2>&1\n";
  for (std::size_t i = 0; i < commands.size(); ++i)
    script += "printf '@@@ " + std::to_string(i) + "\\n'\n" + commands[i].command + "\n";
  write_file(dir + "/session.sh", script);
  std::string binary_dir = SIGILMAKER_BIN;
  // Cutting at the last slash leaves the directory to put in PATH: "/b/bin/tool" gives "/b/bin".
  binary_dir = binary_dir.substr(0, binary_dir.rfind('/'));
  const std::string command = "cd '" + dir + "' && env -u SIGILMAKER_RID -u SIGILMAKER_PKCS11_MODULE " +
                              "-u SIGILMAKER_PKCS11_TOKEN PATH='" + binary_dir + "':\"$PATH\" bash session.sh";
  std::string output;
  if (std::FILE* pipe = popen(command.c_str(), "r"); pipe != nullptr) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    pclose(pipe);
  }
  std::vector<std::string> printed;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    const std::string marker = "@@@ " + std::to_string(i) + "\n";
    const std::size_t at = output.find(marker);
    if (at == std::string::npos) {
      printed.push_back("(no marker before this command; the session printed:)\n" + output);
      continue;
    }
    const std::size_t from = at + marker.size();
    // The next marker is found even in mid-line, so output without a final newline is still cut
    // right. The last command has no next marker and takes the rest.
    const std::size_t next = output.find("@@@ " + std::to_string(i + 1) + "\n", from);
    printed.push_back(output.substr(from, next == std::string::npos ? std::string::npos : next - from));
  }
  return printed;
}

std::vector<ShownCommand> shown_commands(const std::string& section, const std::string& open, const std::string& close,
                                         const std::function<std::string(const std::string&)>& as_shown) {
  std::istringstream in(section);
  std::vector<ShownCommand> found;
  bool in_block = false;
  bool continuing = false;
  for (std::string line; std::getline(in, line);) {
    if (!in_block && line == open) {
      in_block = true;
      // Cleared for each block, so that text ahead of a block's first "$ " line is dropped, not
      // added to the previous block's last command.
      continuing = false;
    } else if (in_block && line == close) {
      in_block = false;
    } else if (in_block) {
      const std::string text = as_shown(line);
      if (text.rfind("$ ", 0) == 0) {
        found.push_back({text.substr(2), ""});
        continuing = true;
      } else if (continuing && text.rfind("    ", 0) == 0) {
        // The indentation stays in the command, which bash receives with its line breaks.
        found.back().command += "\n" + text;
      } else if (continuing) {
        found.back().output += text + "\n";
      }
    }
  }
  return found;
}

void expect_runs_as_shown(const std::string& dir, const std::vector<ShownCommand>& shown) {
  const std::vector<std::string> printed = run_shell_session(dir, shown);
  for (std::size_t i = 0; i < shown.size(); ++i) {
    SCOPED_TRACE(shown[i].command);
    EXPECT_EQ(printed[i], shown[i].output);
  }
}
