// The command line read from tables: a command is named by the first
// argument (none names the menu), and each command has its own table of
// options. Nothing here prints or ends the program; main decides what an
// unknown argument means.
#pragma once
#include <span>

struct MemoryLock;

// CommandLine holds what the options gave: the text of an option's value
// points into argv, and nullptr means the option was not given.
struct CommandLine {
  const char* command = nullptr;  // the command's name; nullptr for the unnamed one
  // The arguments after the command's name (all of them for the unnamed
  // command), as they were given.
  std::span<const char* const> arguments;
  const char* rid = nullptr;
  const char* pkcs11_module = nullptr;
  const char* pkcs11_token = nullptr;
  bool help = false;
  bool version = false;
};

// OptionRule is one option of a command. An option with a value fills text
// and is given as "NAME VALUE" or "NAME=VALUE"; one without fills flag and
// may have a short alias. A flag that stops (--help, --version) is acted on
// as soon as it is met, so nothing after it is looked at.
struct OptionRule {
  const char* name;
  const char* CommandLine::*text = nullptr;
  bool CommandLine::*flag = nullptr;
  const char* alias = nullptr;
  bool stops = false;
};

// CommandRule is a command's name as the first argument, or nullptr for the
// command that runs when the first argument names none, its options, and
// what runs it: run gives the exit status, --help and --version included.
// A command with a parser of its own reads line.arguments itself, and its
// options table is not consulted.
struct CommandRule {
  const char* name;
  std::span<const OptionRule> options;
  int (*run)(const CommandLine& line, const MemoryLock& lock);
  bool parses_own_arguments = false;
};

// The menu's options: --help and --version answer at once, whatever follows.
inline constexpr OptionRule kMenuOptions[] = {
    {.name = "--help", .flag = &CommandLine::help, .alias = "-h", .stops = true},
    {.name = "--version", .flag = &CommandLine::version, .stops = true},
    {.name = "--rid", .text = &CommandLine::rid},
    {.name = "--pkcs11-module", .text = &CommandLine::pkcs11_module},
    {.name = "--pkcs11-token", .text = &CommandLine::pkcs11_token},
};

// What parse_command_line found.
struct ParsedCommandLine {
  const CommandRule* command = nullptr;  // nullptr only when the table has no command to run
  const char* unknown = nullptr;         // the first argument no rule takes, or nullptr
};

// parse_command_line picks the command from argv[1] (the unnamed command
// when argv[1] names none) and fills line from that command's options, the
// last of a repeated option deciding. It stops at a stopping flag or at the
// first argument it does not know, which includes an option that takes a
// value when no value follows it. A command that parses its own arguments
// gets them untouched.
ParsedCommandLine parse_command_line(int argc, const char* const* argv, std::span<const CommandRule> commands,
                                     CommandLine& line);
