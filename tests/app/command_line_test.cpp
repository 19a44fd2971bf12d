// The one parser against the program's table of commands: the menu's
// options, --verify-journal after them, the subcommands' options and
// operands, both ways of giving a value, abbreviations and the faults, each
// line of the table stating the whole parse; and the table itself held
// against its help texts.
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/commands.h"

namespace {

// Runs argument lists through parse_command_line with the program's own command table and compares
// each outcome with one expected line of text. The helper parse flattens the chosen command, its
// options, its operands and any fault into that line, and StringStream collects the fault's
// wording in memory so that it can be joined on. Each parse starts from a fresh CommandLine, so no
// case depends on another. The last two tests walk command_table() itself, so a command added
// there is held to them without a new case here.
class StringStream : public OutStream {
 public:
  void write(const char* data, std::size_t n) override { text.append(data, n); }
  std::string text;
};

// The parse as one line of text: the command, every option given with its
// value, the operands, and the fault with the lines written for it.
std::string parse(std::vector<const char*> args) {
  // The cases list only what follows the program's name, so it is put in front here. The vector is
  // this function's own copy, and the case's list stays as written.
  args.insert(args.begin(), "sigilmaker");
  // Vectors of const char* compare by address, not by text, so the check after the parse also
  // notices two equal strings that changed places.
  const std::vector<const char*> before = args;
  CommandLine line;
  const ParsedCommandLine parsed =
      parse_command_line(command_table(), static_cast<int>(args.size()), args.data(), line);
  EXPECT_EQ(args, before) << "argv was permuted";
  if (parsed.command == nullptr) return "no command";
  // A null name marks the menu. The journal check has a dashed name, so its lines read
  // "--verify-journal --verify-journal": first the command, then the option that is set as well.
  std::string text = parsed.command->name == nullptr ? "menu" : parsed.command->name;
  // Options come out in the order of kOptionRules, not as typed: "--rid A000000999
  // --verify-journal --head=AB" gives --head first, then --rid, then --verify-journal.
  for (int i = 0; i < kOptionCount; ++i) {
    // Null means not given. An empty value is not null, so "--rid=" still shows as "--rid=[]".
    if (line.values[i] == nullptr) continue;
    text += std::string(" ") + kOptionRules[i].name;
    // A flag has no value_name and shows by its name alone, though its entry in values is not null
    // either.
    if (kOptionRules[i].value_name != nullptr) text += std::string("=[") + line.values[i] + "]";
  }
  // Angle brackets keep operands apart from options: "export-keys -- --rid" gives "<--rid>", where
  // an option would show without them.
  for (int i = 0; i < line.operand_count; ++i) text += std::string(" <") + line.operands[i] + ">";
  // What was parsed before the fault stays in the text, so a case also states how far the parse
  // got: "--rid A000000999 --bogus" keeps the --rid part in front of the bar.
  if (parsed.fault != ArgumentFault::kNone) {
    StringStream err;
    write_argument_fault(err, parsed);
    text += " | " + err.text;
  }
  return text;
}

struct Case {
  const char* name;
  std::vector<const char*> args;
  const char* want;
};

// The trace names the failing case, and EXPECT lets the remaining ones run after a failure.
void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse(c.args), c.want);
  }
}

// Whether --head is a fault depends on the whole line: with no --verify-journal it is refused
// though its value has been stored, while "--head AB --verify-journal" in the next test is
// accepted.
TEST(CommandLine, MenuOptions) {
  check({
      {"nothing", {}, "menu"},
      {"value after the option", {"--rid", "A000000999"}, "menu --rid=[A000000999]"},
      {"value after =", {"--rid=A000000999"}, "menu --rid=[A000000999]"},
      {"empty value after =", {"--rid="}, "menu --rid=[]"},
      {"the next argument is the value, whatever it is", {"--rid", "--help"}, "menu --rid=[--help]"},
      {"the last one decides", {"--rid", "A000000001", "--rid=A000000002"}, "menu --rid=[A000000002]"},
      {"no value at the end", {"--rid"}, "menu | sigilmaker: unknown argument \"--rid\"; see sigilmaker --help\n"},
      {"name run into the value",
       {"--ridA000000999"},
       "menu | sigilmaker: unknown argument \"--ridA000000999\"; see sigilmaker --help\n"},
      {"an abbreviation is refused",
       {"--ri", "A000000999"},
       "menu | sigilmaker: unknown argument \"--ri\"; see sigilmaker --help\n"},
      {"an abbreviation with its value", {"--pkcs11-mod=x"},
       "menu | sigilmaker: unknown argument \"--pkcs11-mod=x\"; see sigilmaker --help\n"},
      {"an ambiguous abbreviation", {"--pkcs11"}, "menu | sigilmaker: unknown argument \"--pkcs11\"; see sigilmaker --help\n"},
      {"token settings",
       {"--pkcs11-module", "/usr/lib/softhsm/libsofthsm2.so", "--pkcs11-token=CA keys"},
       "menu --pkcs11-module=[/usr/lib/softhsm/libsofthsm2.so] --pkcs11-token=[CA keys]"},
      {"help and its alias", {"-h"}, "menu --help"},
      {"the alias is one letter alone", {"-hh"}, "menu | sigilmaker: unknown argument \"-hh\"; see sigilmaker --help\n"},
      {"help answers before a later unknown argument", {"--help", "--bogus"}, "menu --help"},
      {"an earlier unknown argument wins",
       {"--rid", "A000000999", "--bogus", "--help"},
       "menu --rid=[A000000999] | sigilmaker: unknown argument \"--bogus\"; see sigilmaker --help\n"},
      {"the first of version and help", {"--version", "--help"}, "menu --version"},
      {"a flag takes no value", {"--help=yes"}, "menu | sigilmaker: unknown argument \"--help=yes\"; see sigilmaker --help\n"},
      {"the alias is only an alias", {"-h=1"}, "menu | sigilmaker: unknown argument \"-h=1\"; see sigilmaker --help\n"},
      {"a subcommand's option is not the menu's",
       {"--format", "json"},
       "menu | sigilmaker: unknown argument \"--format\"; see sigilmaker --help\n"},
      {"--head without --verify-journal",
       {"--head", "00"},
       "menu --head=[00] | sigilmaker: unknown argument \"--head\"; see sigilmaker --help\n"},
      {"a command is named only first",
       {"--rid", "A000000999", "keys"},
       "menu --rid=[A000000999] | sigilmaker: unknown argument \"keys\"; see sigilmaker --help\n"},
      {"the menu as before", {"--pkcs11-token", "keys"}, "menu --pkcs11-token=[keys]"},
      {"empty argument", {""}, "menu | sigilmaker: unknown argument \"\"; see sigilmaker --help\n"},
      {"-- ends the options", {"--"}, "menu"},
  });
}

TEST(CommandLine, VerifyJournalAfterOtherOptions) {
  // Compared to the letter after each fault below, so a change to the command's usage line must be
  // made here too.
  const char* usage = "Usage: sigilmaker --verify-journal [--head HEX] [--rid HEX]\n";
  check({
      {"alone", {"--verify-journal"}, "--verify-journal --verify-journal"},
      {"with a head", {"--verify-journal", "--head", "AB"}, "--verify-journal --head=[AB] --verify-journal"},
      {"after --rid",
       {"--rid", "A000000999", "--verify-journal", "--head=AB"},
       "--verify-journal --head=[AB] --rid=[A000000999] --verify-journal"},
      {"its head before it", {"--head", "AB", "--verify-journal"}, "--verify-journal --head=[AB] --verify-journal"},
      {"its own help", {"--verify-journal", "-h"}, "--verify-journal --verify-journal --help"},
      {"the program's help before it", {"--help", "--verify-journal"}, "menu --help"},
      {"a repeated head, the last deciding",
       {"--verify-journal", "--head=00", "--head=11"},
       "--verify-journal --head=[11] --verify-journal"},
  });
  // Its faults: the argument refused, then its usage line.
  const struct {
    std::vector<const char*> args;
    // The part expected before the bar. The menu's --pkcs11-token is refused once --verify-journal
    // follows, yet its value T still shows here.
    const char* parsed;
    const char* refused;
  } faults[] = {
      {{"--verify-journal", "--head"}, "--verify-journal --verify-journal", "--head"},
      {{"--pkcs11-token", "T", "--verify-journal"}, "--verify-journal --pkcs11-token=[T] --verify-journal",
       "--pkcs11-token"},
      {{"--verify-journal", "--version"}, "--verify-journal --verify-journal --version", "--version"},
      {{"--verify-journal", "extra"}, "--verify-journal --verify-journal", "extra"},
  };
  for (const auto& f : faults) {
    SCOPED_TRACE(f.refused);
    EXPECT_EQ(parse(f.args), std::string(f.parsed) + " | sigilmaker: unexpected argument \"" + f.refused +
                                 "\" with --verify-journal\n" + usage);
  }
}

// Faults here name the subcommand and point to its own help. They have three wordings: an unknown
// option, an option without its value, and an operand beyond those the command takes.
TEST(CommandLine, Subcommands) {
  check({
      {"the command alone", {"keys"}, "keys"},
      {"value after the option", {"keys", "--format", "json"}, "keys --format=[json]"},
      {"value after =", {"keys", "--format=json"}, "keys --format=[json]"},
      {"a value that begins with a dash", {"certificates", "--serial", "-1"}, "certificates --serial=[-1]"},
      {"operands and options in any order",
       {"export-certificate", "--dir=out", "00012A", "--rid", "A000000999"},
       "export-certificate --dir=[out] --rid=[A000000999] <00012A>"},
      {"-- ends the options", {"export-keys", "--", "--rid"}, "export-keys <--rid>"},
      {"a lone dash is an operand", {"export-keys", "-"}, "export-keys <->"},
      {"help first, whatever follows", {"keys", "-h", "--bogus"}, "keys --help"},
      {"an abbreviation is refused",
       {"keys", "--form", "json"},
       "keys | sigilmaker: keys: unknown option \"--form\"; see sigilmaker keys --help\n"},
      {"an abbreviation with = is refused",
       {"report", "expiry", "--with=3"},
       "report <expiry> | sigilmaker: report: unknown option \"--with=3\"; see sigilmaker report --help\n"},
      {"unknown option",
       {"revocations", "--bogus"},
       "revocations | sigilmaker: revocations: unknown option \"--bogus\"; see sigilmaker revocations --help\n"},
      {"another command's option",
       {"keys", "--serial", "000001"},
       "keys | sigilmaker: keys: unknown option \"--serial\"; see sigilmaker keys --help\n"},
      {"the menu's options are not a subcommand's",
       {"keys", "--pkcs11-token", "T"},
       "keys | sigilmaker: keys: unknown option \"--pkcs11-token\"; see sigilmaker keys --help\n"},
      {"missing value",
       {"keys", "--format"},
       "keys | sigilmaker: keys: no value after \"--format\"; see sigilmaker keys --help\n"},
      {"one operand too many",
       {"export-certificate", "00012A", "surplus"},
       "export-certificate <00012A> | sigilmaker: export-certificate: unexpected argument \"surplus\"; see "
       "sigilmaker export-certificate --help\n"},
      {"no operand taken",
       {"keys", "extra"},
       "keys | sigilmaker: keys: unexpected argument \"extra\"; see sigilmaker keys --help\n"},
      {"a flag takes no value",
       {"keys", "--help=yes"},
       "keys | sigilmaker: keys: unknown option \"--help=yes\"; see sigilmaker keys --help\n"},
  });
}

// Every command that reads the stores takes --rid, both ways, needed or not.
TEST(CommandLine, EveryStoreReadingCommandTakesTheRid) {
  for (const CommandRule& command : command_table()) {
    // The menu has no name to type, so it cannot be asked for here; --verify-journal has one and
    // is included.
    if (command.name == nullptr) continue;
    SCOPED_TRACE(command.name);
    for (const char* rid : {"--rid=A000000999", "--rid"}) {
      std::vector<const char*> args = {command.name, rid};
      // "--rid" has five characters, so index 5 holds the NUL in the bare form and "=" in the
      // other; only the bare form needs the value as a further argument.
      if (rid[5] == '\0') args.push_back("A000000999");
      CommandLine line;
      args.insert(args.begin(), "sigilmaker");
      const ParsedCommandLine parsed =
          parse_command_line(command_table(), static_cast<int>(args.size()), args.data(), line);
      // Compares addresses: the parser must point to the table's own row, not to a copy of it.
      EXPECT_EQ(parsed.command, &command);
      // No operand is given, so every named command must also parse without a fault when it has
      // none.
      EXPECT_EQ(parsed.fault, ArgumentFault::kNone);
      EXPECT_STREQ(line.value(Option::kRid), "A000000999");
    }
  }
}

// The table and what is written from it: each command's help names every
// option it takes and no other, and each subcommand has its line in the
// program's --help.
TEST(CommandLine, HelpTextsNameTheTablesOptions) {
  for (const CommandRule& command : command_table()) {
    if (command.name == nullptr) continue;
    SCOPED_TRACE(command.name);
    // ASSERT, because a std::string cannot be built from a null pointer; a failure here ends the
    // whole test.
    ASSERT_NE(command.help, nullptr);
    const std::string help = command.help;
    for (int i = 0; i < kOptionCount; ++i) {
      const bool takes = (command.options & option_bit(static_cast<Option>(i))) != 0;
      const std::string name = kOptionRules[i].name;
      // The characters on both sides keep a name from matching inside a longer word. "[--head
      // HEX]" matches the second form, but a bare "[--help]" matches none of the four, so a help
      // text needs the name in one of these forms elsewhere.
      const bool named = help.find(" " + name + " ") != std::string::npos ||
                         help.find("[" + name + " ") != std::string::npos ||
                         help.find(" " + name + "\n") != std::string::npos ||
                         help.find(" " + name + "]") != std::string::npos;
      if (static_cast<Option>(i) == Option::kVerifyJournal) continue;  // the command's own name
      EXPECT_EQ(named, takes) << name;
    }
    // Leaves out --verify-journal, whose name begins with a dash; the checks below are for
    // commands named by a plain word.
    if (command.name[0] != '-') {
      EXPECT_NE(command.synopsis, nullptr);
      // Compares only as many characters as the name has, so the synopsis may go on with options
      // and operands.
      EXPECT_EQ(std::strncmp(command.synopsis, command.name, std::strlen(command.name)), 0);
      // With position 0, rfind can match only at the very start, so it gives 0 or npos. The space
      // after the name means that the usage line must go on after it and cannot belong to a longer
      // name.
      EXPECT_EQ(help.rfind(std::string("Usage: sigilmaker ") + command.name + " ", 0), 0u) << help;
    }
  }
}

}  // namespace
