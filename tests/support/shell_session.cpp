#include "support/shell_session.h"

#include <cstdio>

#include "support/scripted_terminal.h"

std::vector<std::string> run_shell_session(const std::string& dir, const std::vector<ShownCommand>& commands) {
  std::string script = "exec 2>&1\n";
  for (std::size_t i = 0; i < commands.size(); ++i)
    script += "printf '@@@ " + std::to_string(i) + "\\n'\n" + commands[i].command + "\n";
  write_file(dir + "/session.sh", script);
  std::string binary_dir = SIGILMAKER_BIN;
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
    const std::size_t next = output.find("@@@ " + std::to_string(i + 1) + "\n", from);
    printed.push_back(output.substr(from, next == std::string::npos ? std::string::npos : next - from));
  }
  return printed;
}
