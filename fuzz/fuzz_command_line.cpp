// Fuzzes the command line: the fuzzer's bytes are the arguments (NUL
// separates them), read by parse_command_line against the program's table
// of commands; the command it names (a subcommand or --verify-journal, or
// the fault or the help of its line) then runs over small real stores in a
// scratch directory (a CA key store, a register of one certificate, a
// revocation store), with its output and its error lines captured. Every
// run must end with a status of 0, 1 or 2, and a usage error or a failure
// must say why on the error stream. A first byte from 1 to 31 is not an
// argument: it chooses the stores' states (bit 0 leaves cak.bin out, bit 1
// cuts certif.bin short, bit 2 leaves revoked.bin out, bit 3 breaks the
// seal of every store's first record, bit 4 cuts cak.bin and revoked.bin
// short), so that the commands meet stores absent and damaged too. Files
// named "exists" and "old/exp000001.TXT" are there already, for the exports
// to refuse. The tokens subcommand is left out: it loads the module it is
// given, and the token code has a target of its own.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/commands.h"
#include "app/configuration.h"
#include "fuzz_support.h"

namespace {

// fixed_rid stands for the program's resolver, which writes its own error
// line on standard error when it refuses: rid_refused notes that instead.
bool rid_refused = false;
bool fixed_rid(const char* option_value, Rid& rid) {
  if (option_value == nullptr) {
    rid = Rid{0xA0, 0x00, 0x00, 0x09, 0x99};
    return true;
  }
  rid_refused = !parse_rid_text(option_value, rid);
  return !rid_refused;
}

// put_kept_store writes a kept store, cut short by cut bytes, or none when
// absent; broken flips a byte of the first record's fields, so that its
// seal or checksum fails.
void put_kept_store(const char* name, const char* relative, bool absent, std::size_t cut = 0, bool broken = false) {
  if (absent) return;
  std::string bytes = fuzz_file(relative);
  if (broken) bytes[4] = static_cast<char>(bytes[4] ^ 0x55);
  put_file(name, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size() - cut);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int states = size > 0 && data[0] >= 1 && data[0] < 32 ? data[0] : 0;
  if (states != 0) {
    ++data;
    --size;
  }
  // The arguments, argv[0] first; at most 16 of them.
  std::vector<std::string> texts{"sigilmaker"};
  const char* text = reinterpret_cast<const char*>(data);
  for (std::size_t at = 0; at < size && texts.size() < 17;) {
    const std::size_t length = strnlen(text + at, size - at);
    texts.emplace_back(text + at, length);
    at += length + 1;
  }
  std::vector<const char*> argv;
  for (const std::string& t : texts) argv.push_back(t.c_str());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(texts.size());

  CommandLine line;
  const ParsedCommandLine parsed = parse_command_line(command_table(), argc, argv.data(), line);
  if (parsed.command == nullptr) std::abort();
  if (parsed.fault != ArgumentFault::kNone && parsed.argument == nullptr) std::abort();
  // The menu wants a terminal; the tokens subcommand loads a module.
  if (parsed.command->run == nullptr || parsed.command->run == run_tokens_command) return 0;

  enter_scratch_dir();
  const bool broken = (states & 8) != 0;
  const std::size_t cut = (states & 16) != 0 ? 100 : 0;
  put_kept_store("cak.bin", "corpus/fuzz_list_ca_keys/two_keys", (states & 1) != 0, cut, broken);
  put_kept_store("certif.bin", "corpus/fuzz_list_certificates/one_record", false, (states & 2) != 0 ? 100 : 0, broken);
  put_kept_store("revoked.bin", "corpus/fuzz_revocation_store/one_record", (states & 4) != 0, cut, broken);
  put_file("exists", reinterpret_cast<const std::uint8_t*>("x"), 1);
  mkdir("old", 0700);
  put_file("old/exp000001.TXT", reinterpret_cast<const std::uint8_t*>("x"), 1);
  Capture out, err;
  rid_refused = false;
  const CommandContext io{out, err, fixed_rid};
  const int status = run_command(io, parsed, line);
  if (status < 0 || status > 2) std::abort();
  if (status != 0 && err.text.empty() && !rid_refused) std::abort();
  remove_outputs();
  return 0;
}
