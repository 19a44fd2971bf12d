// The command line read by getopt_long against the tables of command_line.h.
#include "app/command_line.h"

#include <getopt.h>

#include <cstring>

namespace {

// getopt_long gives an option of kOptionRules as this plus its place.
constexpr int kLongOptionBase = 256;

bool same(const char* a, const char* b) { return a != nullptr && b != nullptr && std::strcmp(a, b) == 0; }

// find_named gives the command of that name; nullptr names the menu.
const CommandRule* find_named(std::span<const CommandRule> commands, const char* name) {
  for (const CommandRule& command : commands)
    if (name == nullptr ? command.name == nullptr : same(command.name, name)) return &command;
  return nullptr;
}

// option_named gives the option of that full name, or kCount.
Option option_named(const char* name) {
  for (int i = 0; i < kOptionCount; ++i)
    if (same(kOptionRules[i].name, name)) return static_cast<Option>(i);
  return Option::kCount;
}

bool in(OptionSet set, Option option) { return (set & option_bit(option)) != 0; }

// typed_in_full says whether the argument getopt_long took for option
// names it whole: getopt_long takes an unambiguous abbreviation too.
bool typed_in_full(const char* argument, Option option) {
  const OptionRule& rule = kOptionRules[static_cast<int>(option)];
  if (argument[0] == '-' && argument[1] != '-') return argument[1] == rule.alias && argument[2] == '\0';
  const std::size_t length = std::strlen(rule.name);
  return std::strncmp(argument, rule.name, length) == 0 && (argument[length] == '\0' || argument[length] == '=');
}

// What a scan of the arguments found: the fault, and where each option
// was first given, so that the first one a command does not take is named.
struct Scan {
  ArgumentFault fault = ArgumentFault::kNone;
  const char* argument = nullptr;
  int place[kOptionCount] = {};  // 0: not given
};

// refuse gives what the scan found so far with the fault that ends it.
Scan refuse(Scan found, ArgumentFault fault, const char* argument) {
  found.fault = fault;
  found.argument = argument;
  return found;
}

// scan reads argv[1..argc) against the options of allowed and up to
// most_operands operands.
Scan scan(int argc, const char* const* argv, OptionSet allowed, int most_operands, CommandLine& line) {
  Scan found;
  option long_options[kOptionCount + 1] = {};
  char short_options[3 + kOptionCount] = "-:";  // operands returned in place, ':' for a missing value
  int count = 0;
  for (int i = 0; i < kOptionCount; ++i) {
    const Option option = static_cast<Option>(i);
    if (!in(allowed, option)) continue;
    const OptionRule& rule = kOptionRules[i];
    long_options[count++] = {rule.name + 2, rule.value_name != nullptr ? required_argument : no_argument, nullptr,
                             kLongOptionBase + i};
    if (rule.alias != 0) short_options[std::strlen(short_options)] = rule.alias;
  }
  // The state of getopt_long is the C library's: optind = 0 starts it
  // afresh. The leading '-' returns every operand in its place, so argv is
  // never permuted and the cast takes nothing away.
  optind = 0;
  opterr = 0;
  char* const* args = const_cast<char* const*>(argv);
  for (;;) {
    const int at = optind == 0 ? 1 : optind;
    int index = -1;
    const int c = getopt_long(argc, args, short_options, long_options, &index);
    if (c == -1) break;
    const char* argument = argv[at];
    if (c == 1) {
      if (line.operand_count == most_operands) return refuse(found, ArgumentFault::kTooManyOperands, argument);
      line.operands[line.operand_count++] = argument;
      continue;
    }
    if (c == ':') return refuse(found, ArgumentFault::kNoValue, argument);
    Option option = Option::kCount;
    if (c >= kLongOptionBase) {
      option = static_cast<Option>(c - kLongOptionBase);
    } else {
      for (int i = 0; i < kOptionCount; ++i)
        if (c != '?' && kOptionRules[i].alias == c) option = static_cast<Option>(i);
    }
    if (option == Option::kCount || !typed_in_full(argument, option))
      return refuse(found, ArgumentFault::kUnknownOption, argument);
    const int i = static_cast<int>(option);
    line.values[i] = optarg != nullptr ? optarg : "";
    if (found.place[i] == 0) found.place[i] = at;
    if (kOptionRules[i].stops) return found;
  }
  // What follows "--" is operands, whatever it looks like.
  for (int at = optind; at < argc; ++at) {
    if (line.operand_count == most_operands) return refuse(found, ArgumentFault::kTooManyOperands, argv[at]);
    line.operands[line.operand_count++] = argv[at];
  }
  return found;
}

}  // namespace

ParsedCommandLine parse_command_line(std::span<const CommandRule> commands, int argc, const char* const* argv,
                                     CommandLine& line) {
  line = CommandLine{};
  ParsedCommandLine parsed;
  // A command named first reads what follows its name, its name standing
  // where getopt_long expects the program's.
  if (argc > 1 && argv[1][0] != '-') {
    if (const CommandRule* named = find_named(commands, argv[1]); named != nullptr) {
      parsed.command = named;
      const Scan found = scan(argc - 1, argv + 1, named->options, named->most_operands, line);
      parsed.fault = found.fault;
      parsed.argument = found.argument;
      return parsed;
    }
  }
  // Else the menu's options and those of every command an option chooses;
  // the command is the one whose option was given, else the menu.
  parsed.command = find_named(commands, nullptr);
  OptionSet top = 0;
  int most_operands = 0;
  for (const CommandRule& command : commands) {
    if (command.name != nullptr && command.name[0] != '-') continue;
    top |= command.options;
    if (command.most_operands > most_operands) most_operands = command.most_operands;
  }
  if (argc < 1) return parsed;  // argc is 0 after execve without argv
  const Scan found = scan(argc, argv, top, most_operands, line);
  for (const CommandRule& command : commands) {
    const Option chooser = command.name != nullptr ? option_named(command.name) : Option::kCount;
    if (chooser != Option::kCount && found.place[static_cast<int>(chooser)] != 0) parsed.command = &command;
  }
  parsed.fault = found.fault;
  parsed.argument = found.argument;
  if (parsed.command == nullptr || found.fault != ArgumentFault::kNone) return parsed;
  if (line.operand_count > parsed.command->most_operands) {
    parsed.fault = ArgumentFault::kTooManyOperands;
    parsed.argument = line.operands[parsed.command->most_operands];
    return parsed;
  }
  // The first option given that the command chosen does not take.
  int first = 0;
  for (int i = 0; i < kOptionCount; ++i) {
    const int at = found.place[i];
    if (at != 0 && !in(parsed.command->options, static_cast<Option>(i)) && (first == 0 || at < first)) first = at;
  }
  if (first != 0) {
    parsed.fault = ArgumentFault::kNotWith;
    parsed.argument = argv[first];
  }
  return parsed;
}

void write_argument_fault(OutStream& err, const ParsedCommandLine& parsed) {
  const CommandRule* command = parsed.command;
  if (command == nullptr || command->name == nullptr) {
    out_printf(err, "sigilmaker: unknown argument \"%s\"; see sigilmaker --help\n", parsed.argument);
    return;
  }
  if (command->name[0] == '-') {
    out_printf(err, "sigilmaker: unexpected argument \"%s\" with %s\n", parsed.argument, command->name);
    // The first line of its help is its usage.
    const char* help = command->help != nullptr ? command->help : "";
    const char* end = std::strchr(help, '\n');
    err.write(help, end != nullptr ? static_cast<std::size_t>(end - help + 1) : std::strlen(help));
    return;
  }
  const char* what = parsed.fault == ArgumentFault::kNoValue          ? "no value after"
                     : parsed.fault == ArgumentFault::kTooManyOperands ? "unexpected argument"
                                                                       : "unknown option";
  out_printf(err, "sigilmaker: %s: %s \"%s\"; see sigilmaker %s --help\n", command->name, what, parsed.argument,
             command->name);
}
