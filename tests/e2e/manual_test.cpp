// The manual page's EXAMPLES, run word for word: each example block's
// commands (a line starting with "$ ", indented lines going on with it) run
// in one bash session in a scratch directory, with the program just built
// first in PATH, and what each prints, standard error included, is compared
// whole with the lines the page shows after it. A block without a "$ "
// line (a crontab line) is shown, not run.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "support/scripted_terminal.h"

namespace {

// A command of the page and what the page says it prints.
struct Example {
  std::string command;
  std::string output;
};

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
std::vector<Example> examples(const std::string& page) {
  const std::size_t from = page.find(".SH EXAMPLES\n");
  const std::size_t to = page.find("\n.SH ", from + 1);
  std::istringstream in(page.substr(from, to - from));
  std::vector<Example> found;
  bool in_block = false;
  bool continuing = false;
  for (std::string line; std::getline(in, line);) {
    if (line == ".EX") {
      in_block = true;
      continuing = false;
    } else if (line == ".EE") {
      in_block = false;
    } else if (in_block) {
      const std::string text = unescape(line);
      if (text.rfind("$ ", 0) == 0) {
        found.push_back({text.substr(2), ""});
        continuing = true;
      } else if (continuing && text.rfind("    ", 0) == 0) {
        found.back().command += "\n" + text;
      } else if (!found.empty() && continuing) {
        found.back().output += text + "\n";
      }
    }
  }
  return found;
}

TEST(ManualPage, ExamplesRunAsShown) {
  const std::string page = read_file(std::string(SIGIL_SOURCE_DIR) + "/docs/sigilmaker.1");
  const std::vector<Example> shown = examples(page);
  ASSERT_GE(shown.size(), 8u) << "the EXAMPLES section was not read";
  ScratchDir dir;
  // One session, so that "cd ca" holds for what follows; a marker line
  // before each command cuts the output apart.
  std::string script = "exec 2>&1\n";
  for (std::size_t i = 0; i < shown.size(); ++i)
    script += "printf '@@@ " + std::to_string(i) + "\\n'\n" + shown[i].command + "\n";
  write_file(dir.path() + "/examples.sh", script);
  std::string binary_dir = SIGILMAKER_BIN;
  binary_dir = binary_dir.substr(0, binary_dir.rfind('/'));
  const std::string command = "cd '" + dir.path() + "' && env -u SIGILMAKER_RID -u SIGILMAKER_PKCS11_MODULE " +
                              "-u SIGILMAKER_PKCS11_TOKEN PATH='" + binary_dir + "':\"$PATH\" bash examples.sh";
  std::string output;
  if (std::FILE* pipe = popen(command.c_str(), "r"); pipe != nullptr) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    pclose(pipe);
  }
  for (std::size_t i = 0; i < shown.size(); ++i) {
    SCOPED_TRACE(shown[i].command);
    const std::string marker = "@@@ " + std::to_string(i) + "\n";
    const std::size_t at = output.find(marker);
    ASSERT_NE(at, std::string::npos) << output;
    const std::size_t next = output.find("@@@ " + std::to_string(i + 1) + "\n", at);
    EXPECT_EQ(output.substr(at + marker.size(), next == std::string::npos ? std::string::npos
                                                                            : next - at - marker.size()),
              shown[i].output);
  }
  // The head line the pipe example kept is the journal's, for the minutes.
  const std::string heads = read_file(dir.path() + "/ca/heads.txt");
  EXPECT_EQ(heads.rfind("sigilmaker: journal entry ", 0), 0u) << heads;
}

}  // namespace
