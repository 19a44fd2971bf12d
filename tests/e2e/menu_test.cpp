// The real binary at its menu: banner, leaving, ignored keys, the end of
// input, and the ways of giving (or not giving) the installation RID.
#include <gtest/gtest.h>

#include <string>

#include "support/run_binary.h"
#include "support/screens.h"
#include "support/scripted_terminal.h"

namespace {

// Runs the built program once per case in a fresh scratch directory, feeds it scripted keys, and
// compares its output, error text and exit status. The Menu cases that reach the menu pass this
// RID, ten hex digits, as an option; the Rid cases leave it out or malform it, so that the
// environment or sigilmaker.conf has to supply it or the start is refused.
const std::vector<std::string> kRid = {"--rid", "A000000999"};

TEST(Menu, LeavingWithXxOrEscape) {
  for (const char* key : {"x", "X", "\x1b"}) {
    ScratchDir dir;
    // The space after the key answers the pause that follows BYE!.
    RunResult r = run_sigilmaker(dir.path(), kRid, std::string(key) + " ");
    // Escape is not echoed.
    EXPECT_EQ(r.out, kMenu + (key[0] == 27 ? "\n\nBYE!" + kPause : kBye)) << key;
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, "");
  }
}

TEST(Menu, UnlistedKeysAreNeitherEchoedNorAnswered) {
  ScratchDir dir;
  // "\b0" is a backspace and then the digit 0, so eight keys come before the x. The menu must
  // appear just once, which shows that an ignored key does not redraw it either.
  RunResult r = run_sigilmaker(dir.path(), kRid, std::string("56 q\r\n\b0") + "x ");
  EXPECT_EQ(r.out, kMenu + kBye);
  EXPECT_EQ(r.exit_status, 0);
}

TEST(Menu, EndOfInputEndsWithStatus3) {
  ScratchDir dir;
  // 5 is ignored at the menu, so the program is still waiting for a key when the input runs out:
  // no BYE!, and a status other than 0.
  RunResult r = run_sigilmaker(dir.path(), kRid, "5");
  EXPECT_EQ(r.out, kMenu);
  EXPECT_EQ(r.exit_status, 3);
  EXPECT_EQ(r.err, "sigilmaker: end of input\n");
}

TEST(Menu, VersionAndHelp) {
  ScratchDir dir;
  // No RID is given here or for --help, and both must still exit with 0.
  RunResult v = run_sigilmaker(dir.path(), {"--version"}, "");
  EXPECT_EQ(v.out, "sigilmaker 1.2.0 (console 1.02 - Oct/10/2012)\n");
  EXPECT_EQ(v.exit_status, 0);
  RunResult h = run_sigilmaker(dir.path(), {"--help"}, "");
  EXPECT_EQ(h.exit_status, 0);
  EXPECT_NE(h.out.find("--rid HEX"), std::string::npos);
  // Every store of the table, revoked.bin too.
  EXPECT_NE(h.out.find("\nWorks on cak.bin, certif.bin and revoked.bin in the current directory,\n"
                       "and writes everything it does to journal.log there.\n"),
            std::string::npos)
      << h.out;
  EXPECT_NE(h.out.find("--verify-journal [--head HEX]"), std::string::npos);
}

TEST(Rid, TakenFromOptionEnvironmentOrFile) {
  {
    ScratchDir dir;
    // Lower-case hex digits are accepted too.
    RunResult r = run_sigilmaker(dir.path(), {}, "x ", {"SIGILMAKER_RID=a000000999"});
    EXPECT_EQ(r.exit_status, 0);
  }
  {
    ScratchDir dir;
    // The bare name has to land in the directory the binary runs in, so dir is made first.
    write_file("sigilmaker.conf", "# CA installation\n\nrid = A000000999\n");
    RunResult r = run_sigilmaker(dir.path(), {}, "x ");
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, kMenu + kBye);
  }
}

TEST(Rid, MissingOrMalformedIsOneLineAndStatus2) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    const char* conf;  // nullptr: no file
    const char* names_wrong;
  } cases[] = {
      {"nothing given", {}, {}, nullptr, "no installation RID given"},
      {"option too short", {"--rid", "A00000099"}, {}, nullptr, "--rid value \"A00000099\""},
      {"option not hex", {"--rid", "A00000099G"}, {}, nullptr, "--rid value \"A00000099G\""},
      {"environment malformed", {}, {"SIGILMAKER_RID=xyz"}, nullptr, "SIGILMAKER_RID value \"xyz\""},
      {"file without a rid line", {}, {}, "# nothing here\n", "sigilmaker.conf holds no valid"},
      {"file with a bad rid", {}, {}, "rid = A0000009999\n", "sigilmaker.conf holds no valid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    if (c.conf != nullptr) write_file("sigilmaker.conf", c.conf);
    RunResult r = run_sigilmaker(dir.path(), c.args, "x ", c.env);
    EXPECT_EQ(r.exit_status, 2);
    // The keys "x " were on offer, yet not even the menu is printed: the RID is settled before it.
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.names_wrong), std::string::npos) << r.err;
    // Whichever source failed, the message lists all three ways to give a RID.
    for (const char* way : {"--rid HEX", "SIGILMAKER_RID", "sigilmaker.conf"})
      EXPECT_NE(r.err.find(way), std::string::npos) << way;
    // The first newline must be the last character. Empty text would pass as well, since size() -
    // 1 then wraps to npos; the names_wrong check excludes that.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1);  // exactly one line
    // A refused start leaves no store behind, and neither creates nor removes sigilmaker.conf.
    EXPECT_FALSE(file_present("cak.bin"));
    EXPECT_FALSE(file_present("certif.bin"));
    EXPECT_EQ(file_present("sigilmaker.conf"), c.conf != nullptr);
  }
}

}  // namespace
