// The command line read from tables: the menu's options as the program has
// always taken them, and a command named by the first argument with options
// of its own beside the menu.
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

int run_nothing(const CommandLine&, const MemoryLock&) { return 0; }

// A command as a subcommand will be: its own name and its own options.
constexpr OptionRule kKeysOptions[] = {
    {.name = "--rid", .text = &CommandLine::rid},
    {.name = "--help", .flag = &CommandLine::help, .stops = true},
};
constexpr CommandRule kMenuOnly[] = {{nullptr, kMenuOptions, run_nothing}};
constexpr CommandRule kWithKeys[] = {
    {"keys", kKeysOptions, run_nothing},
    {"report", {}, run_nothing, true},
    {nullptr, kMenuOptions, run_nothing},
};

// The parse as one line of text: the command, every value given, the flags
// and the argument refused, so that a case states all of it at once.
std::string parse(std::span<const CommandRule> commands, std::vector<const char*> args) {
  args.insert(args.begin(), "sigilmaker");
  CommandLine line;
  const ParsedCommandLine parsed = parse_command_line(static_cast<int>(args.size()), args.data(), commands, line);
  EXPECT_TRUE(parsed.command != nullptr && parsed.command->name == line.command);
  std::string text = line.command == nullptr ? "menu" : line.command;
  if (parsed.command != nullptr && parsed.command->parses_own_arguments) {
    for (const char* argument : line.arguments) text += std::string(" <") + argument + ">";
  }
  const auto add = [&text](const char* label, const char* value) {
    if (value != nullptr) text += std::string(" ") + label + "=[" + value + "]";
  };
  add("rid", line.rid);
  add("module", line.pkcs11_module);
  add("token", line.pkcs11_token);
  if (line.help) text += " help";
  if (line.version) text += " version";
  add("unknown", parsed.unknown);
  return text;
}

TEST(CommandLine, MenuOptions) {
  struct Case {
    const char* name;
    std::vector<const char*> args;
    const char* want;
  } cases[] = {
      {"nothing", {}, "menu"},
      {"value after the option", {"--rid", "A000000999"}, "menu rid=[A000000999]"},
      {"value after =", {"--rid=A000000999"}, "menu rid=[A000000999]"},
      {"empty value after =", {"--rid="}, "menu rid=[]"},
      {"the next argument is the value, whatever it is", {"--rid", "--help"}, "menu rid=[--help]"},
      {"the last one decides", {"--rid", "A000000001", "--rid=A000000002"}, "menu rid=[A000000002]"},
      {"no value at the end", {"--rid"}, "menu unknown=[--rid]"},
      {"name run into the value", {"--ridA000000999"}, "menu unknown=[--ridA000000999]"},
      {"token settings",
       {"--pkcs11-module", "/usr/lib/softhsm/libsofthsm2.so", "--pkcs11-token=CA keys"},
       "menu module=[/usr/lib/softhsm/libsofthsm2.so] token=[CA keys]"},
      {"help and its alias", {"-h"}, "menu help"},
      {"help answers before a later unknown argument", {"--help", "--bogus"}, "menu help"},
      {"an earlier unknown argument wins",
       {"--rid", "A000000999", "--bogus", "--help"},
       "menu rid=[A000000999] unknown=[--bogus]"},
      {"the first of version and help", {"--version", "--help"}, "menu version"},
      {"a flag takes no value", {"--help=yes"}, "menu unknown=[--help=yes]"},
      {"the alias is only an alias", {"-h=1"}, "menu unknown=[-h=1]"},
      {"no command by that name", {"keys"}, "menu unknown=[keys]"},
      {"empty argument", {""}, "menu unknown=[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse(kMenuOnly, c.args), c.want);
  }
}

TEST(CommandLine, CommandNamedFirst) {
  struct Case {
    const char* name;
    std::vector<const char*> args;
    const char* want;
  } cases[] = {
      {"the command alone", {"keys"}, "keys"},
      {"its own options", {"keys", "--rid", "A000000999"}, "keys rid=[A000000999]"},
      {"its own help, without the menu's alias", {"keys", "-h"}, "keys unknown=[-h]"},
      {"not the menu's options", {"keys", "--pkcs11-token", "CA keys"}, "keys unknown=[--pkcs11-token]"},
      {"named only first", {"--rid", "A000000999", "keys"}, "menu rid=[A000000999] unknown=[keys]"},
      {"the menu as before", {"--pkcs11-token", "keys"}, "menu token=[keys]"},
      {"a command with a parser of its own",
       {"report", "expiry", "--rid", "--bogus"},
       "report <expiry> <--rid> <--bogus>"},
      {"no arguments for it", {"report"}, "report"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse(kWithKeys, c.args), c.want);
  }
}

}  // namespace
