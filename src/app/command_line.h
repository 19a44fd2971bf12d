// The command line: one table of the options the program knows, a table of
// commands (the menu, --verify-journal and the subcommands) each naming the
// options it takes, and one parser on getopt_long for all of them. Nothing
// here ends the program; write_argument_fault words what was refused in the
// style of the command that refused it.
#pragma once
#include <cstdint>
#include <span>

#include "base/out_stream.h"

struct CommandContext;

// Option is every option the program takes, by its place in kOptionRules.
enum class Option : std::uint8_t {
  kFormat,
  kSerial,
  kExpiringBefore,
  kCaIndex,
  kWithin,
  kAsOf,
  kDir,
  kRevoked,
  kHead,
  kFrom,
  kTo,
  kSince,
  kPkcs11Module,
  kPkcs11Token,
  kRid,
  kVerifyJournal,
  kHelp,
  kVersion,
  kCount
};
inline constexpr int kOptionCount = static_cast<int>(Option::kCount);

// OptionRule is one option: its full name (no abbreviation of it is taken),
// the name of its value in the help (nullptr for a flag), its one-letter
// alias, and whether it is acted on as soon as it is met, so that nothing
// after it is read (--help, --version).
struct OptionRule {
  const char* name;
  const char* value_name = nullptr;
  char alias = 0;
  bool stops = false;
};

inline constexpr OptionRule kOptionRules[kOptionCount] = {
    {"--format", "FORMAT"},
    {"--serial", "HEX"},
    {"--expiring-before", "YYYY-MM"},
    {"--ca-index", "HEX"},
    {"--within", "MONTHS"},
    {"--as-of", "YYYY-MM"},
    {"--dir", "DIR"},
    {"--revoked"},
    {"--head", "HEX"},
    {"--from", "SEQ"},
    {"--to", "SEQ"},
    {"--since", "YYYY-MM-DD"},
    {"--pkcs11-module", "PATH"},
    {"--pkcs11-token", "LABEL"},
    {"--rid", "HEX"},
    {"--verify-journal"},
    {"--help", nullptr, 'h', true},
    {"--version", nullptr, 0, true},
};

// OptionSet is a set of options, one bit each.
using OptionSet = std::uint32_t;
constexpr OptionSet option_bit(Option option) { return OptionSet{1} << static_cast<int>(option); }
template <class... Options>
constexpr OptionSet option_set(Options... options) {
  return (option_bit(options) | ... | 0);
}
// The options every command that reads the stores takes, whether it needs
// them or not, so that a script may give them all alike.
inline constexpr OptionSet kCommonOptions = option_set(Option::kRid, Option::kHelp);

inline constexpr int kMaxOperands = 2;

// CommandLine holds what a command line gave: an option's value points into
// argv; nullptr means the option was not given (a flag given has "").
struct CommandLine {
  const char* values[kOptionCount] = {};
  const char* operands[kMaxOperands] = {};
  int operand_count = 0;
  const char* value(Option option) const { return values[static_cast<int>(option)]; }
  bool has(Option option) const { return value(option) != nullptr; }
};

// CommandRule is a command: its name as the first argument (nullptr for the
// menu, which runs when the first argument names no command; a name that is
// an option's, "--verify-journal", is a command chosen by that option among
// the menu's), the options it takes, how many operands, and what the
// program's --help and the command's own --help say of it. run is nullptr
// for the menu, which main runs itself.
struct CommandRule {
  const char* name;
  OptionSet options;
  int most_operands = 0;
  const char* synopsis = nullptr;  // its line in the program's --help, with summary
  const char* summary = nullptr;
  const char* help = nullptr;  // the text of its --help
  int (*run)(const CommandContext& io, const CommandLine& line) = nullptr;
};

// What a command line was refused for.
enum class ArgumentFault : std::uint8_t {
  kNone,
  kUnknownOption,   // no option of that name (an abbreviation included), or a flag given a value
  kNoValue,         // an option that takes a value, last on the line
  kTooManyOperands,
  kNotWith,         // an option of the program the command chosen does not take
};

// What parse_command_line found.
struct ParsedCommandLine {
  const CommandRule* command = nullptr;  // nullptr only when the table has no menu
  ArgumentFault fault = ArgumentFault::kNone;
  const char* argument = nullptr;  // the argument refused, as given
};

// parse_command_line reads argv against commands: the command argv[1]
// names, with its options after the name; else the menu's options and
// those of the commands an option chooses, so that --verify-journal may
// stand after --rid. An option is given as "--name VALUE" (the next
// argument, whatever it is) or "--name=VALUE", the last of a repeated one
// deciding; "--" ends the options. It stops at the first fault or at a
// stopping flag; argv is left as it was.
ParsedCommandLine parse_command_line(std::span<const CommandRule> commands, int argc, const char* const* argv,
                                     CommandLine& line);

// write_argument_fault writes the fault's line(s) in the style of the
// command that refused it: the menu's "unknown argument", a subcommand's
// own line naming its --help, or --verify-journal's line and usage.
void write_argument_fault(OutStream& err, const ParsedCommandLine& parsed);
