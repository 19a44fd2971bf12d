// The command line read from the tables of command_line.h.
#include "app/command_line.h"

#include <algorithm>
#include <cstring>

namespace {

bool same(const char* a, const char* b) { return b != nullptr && std::strcmp(a, b) == 0; }

// find_command gives the command argv[1] names, else the unnamed one.
const CommandRule* find_command(int argc, const char* const* argv, std::span<const CommandRule> commands) {
  const CommandRule* unnamed = nullptr;
  for (const CommandRule& command : commands) {
    if (command.name == nullptr) {
      unnamed = &command;
    } else if (argc > 1 && same(argv[1], command.name)) {
      return &command;
    }
  }
  return unnamed;
}

// take_option fills line from argv[i] when option takes it, moving i past
// the value that follows the option's name: false when it is not this
// option's.
bool take_option(const OptionRule& option, int argc, const char* const* argv, int& i, CommandLine& line) {
  const char* arg = argv[i];
  if (option.flag != nullptr) {
    if (!same(arg, option.name) && !same(arg, option.alias)) return false;
    line.*option.flag = true;
    return true;
  }
  if (same(arg, option.name) && i + 1 < argc) {
    line.*option.text = argv[++i];
    return true;
  }
  const std::size_t length = std::strlen(option.name);
  if (std::strncmp(arg, option.name, length) != 0 || arg[length] != '=') return false;
  line.*option.text = arg + length + 1;
  return true;
}

}  // namespace

ParsedCommandLine parse_command_line(int argc, const char* const* argv, std::span<const CommandRule> commands,
                                     CommandLine& line) {
  ParsedCommandLine parsed;
  parsed.command = find_command(argc, argv, commands);
  if (parsed.command == nullptr) return parsed;
  const int first = std::min(parsed.command->name == nullptr ? 1 : 2, argc);  // argc is 0 after execve without argv
  line.command = parsed.command->name;
  line.arguments = std::span(argv + first, static_cast<std::size_t>(argc - first));
  if (parsed.command->parses_own_arguments) return parsed;
  for (int i = first; i < argc; ++i) {
    const OptionRule* taken = nullptr;
    for (const OptionRule& option : parsed.command->options) {
      if (take_option(option, argc, argv, i, line)) {
        taken = &option;
        break;
      }
    }
    if (taken == nullptr) {
      parsed.unknown = argv[i];
      return parsed;
    }
    if (taken->stops) return parsed;
  }
  return parsed;
}
