// Names the operator gives the real program that are not plain files: a
// FIFO, a device, a directory, a dangling symbolic link. Each must get its
// answer at once; a run that blocks or spins is ended by the runner's
// timeout and fails. Nothing is written to or through such a name.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "certstore/record_fixture.h"
#include "support/run_binary.h"
#include "support/screens.h"
#include "support/scripted_terminal.h"

namespace {

// A hang is a failure, not a wait: generous for a loaded machine, short
// next to forever.
constexpr int kTimeoutSeconds = 60;

const std::string kInvalidFormat = "\n\n**** ERROR: Invalid file format!";
const std::string kFileExists = "\n\n**** ERROR: File already exists!";

const std::vector<std::string> kRidOption = {"--rid", "A000000999"};

RunResult run(const ScratchDir& dir, const std::string& keys, const std::vector<std::string>& args = kRidOption) {
  return run_sigilmaker(dir.path(), args, keys, {}, kTimeoutSeconds);
}

// Makes an entry of the kind named at name in the working directory.
void make_entry(const std::string& kind, const std::string& name) {
  if (kind == "fifo") {
    ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
  } else if (kind == "directory") {
    ASSERT_EQ(mkdir(name.c_str(), 0700), 0);
  } else if (kind == "dangling symlink") {
    ASSERT_EQ(symlink("nowhere/target", name.c_str()), 0);
  } else if (kind == "/dev/zero") {
    ASSERT_EQ(symlink("/dev/zero", name.c_str()), 0);
  } else {
    FAIL() << kind;
  }
}

TEST(NamedFiles, IssuerKeyFileThatIsNotAPlainFile) {
  struct Case {
    const char* kind;
    const char* name;
  } cases[] = {
      {"fifo", "bank.sip"}, {"fifo", "bank.inp"}, {"fifo", "bank.txt"}, {"/dev/zero", "zero.txt"},
      {"/dev/zero", "zero.sip"}, {"directory", "folder.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " as " + c.name);
    ScratchDir dir;
    make_entry(c.kind, c.name);
    const RunResult r = run(dir, std::string("8") + c.name + "\rkxk");
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out,
              kMenu + "8" + kImportIssuerKeyHeading + kFileNamePrompt + c.name + kInvalidFormat + kPause + kMenu + kBye);
    EXPECT_EQ(r.err, "");
  }
}

// Menu 9 (certificate export, base name "out") and menu 4 (CA public key
// export, name "out.TXT") over an entry that exists but is no plain file.
TEST(NamedFiles, ExportNameTakenByAnyKindOfEntry) {
  std::string name_taken_back;  // nine Backspaces over the proposed "exp000001"
  for (int i = 0; i < 9; ++i) name_taken_back += "\b \b";
  for (const char* kind : {"fifo", "directory", "dangling symlink"}) {
    SCOPED_TRACE(kind);
    ScratchDir dir;
    write_file("certif.bin", in_use_record(1).bytes());
    make_entry(kind, "out.TXT");
    struct stat before {};
    ASSERT_EQ(lstat("out.TXT", &before), 0);

    const RunResult r = run(dir, "9000001\r" + std::string(9, '\b') + "out\rk" + "4out.TXT\rkxk");
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, kMenu + "9" + kExportCertificateHeading + kSerialField + "000001" + kExportNamePrompt +
                         "exp000001" + name_taken_back + "out" + "\n>>>> out.TXT exists already" + kFileExists +
                         kPause +  //
                         kMenu + "4" + kExportCaKeysHeading + kFileNamePrompt + "out.TXT" +
                         "\n>>>> out.TXT exists already" + kFileExists + kPause +
                         kMenu + kBye);
    EXPECT_EQ(r.err, "");

    // The entry is as it was; nothing was created beside it or through it.
    struct stat after {};
    ASSERT_EQ(lstat("out.TXT", &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_NE(access("out.XML", F_OK), 0);
    EXPECT_NE(access("nowhere", F_OK), 0);
  }
}

// An export into a folder that is not there names the folder before
// "Unable to write file!", for the export of one file and of two.
TEST(NamedFiles, ExportIntoAMissingFolderNamesIt) {
  ScratchDir dir;
  write_file("certif.bin", in_use_record(1).bytes());
  std::string name_taken_back;  // nine Backspaces over the proposed "exp000001"
  for (int i = 0; i < 9; ++i) name_taken_back += "\b \b";
  const RunResult r = run(dir, "4gone/keys.txt\rk" + std::string("9000001\r") + std::string(9, '\b') + "gone/out\rkxk");
  EXPECT_EQ(r.exit_status, 0);
  const std::string kUnableToWrite = "\n\n**** ERROR: Unable to write file!";
  EXPECT_EQ(r.out, kMenu + "4" + kExportCaKeysHeading + kFileNamePrompt + "gone/keys.txt" +
                       "\n>>>> gone/keys.txt: there is no folder gone" + kUnableToWrite + kPause +  //
                       kMenu + "9" + kExportCertificateHeading + kSerialField + "000001" + kExportNamePrompt +
                       "exp000001" + name_taken_back + "gone/out" + "\n>>>> gone/out.TXT: there is no folder gone" +
                       kUnableToWrite + kPause + kMenu + kBye);
  EXPECT_EQ(r.err, "");
}

// sigilmaker.conf that is no plain file, or too large to be one: exit 2
// with one line naming what is wrong, before anything else happens.
TEST(NamedFiles, ConfigurationThatIsNotAPlainFile) {
  const std::string ways =
      "; give it with --rid HEX, the environment variable SIGILMAKER_RID, or a line \"rid = HEX\" in "
      "sigilmaker.conf (HEX: exactly 10 hexadecimal digits)\n";
  const std::string not_regular = "sigilmaker: sigilmaker.conf is not a regular file" + ways;
  struct Case {
    const char* kind;  // an entry made by make_entry, or "large" for a 4097-byte file
    std::string err;
  } cases[] = {
      {"fifo", not_regular},
      {"/dev/zero", not_regular},
      {"directory", not_regular},
      {"large", "sigilmaker: sigilmaker.conf is larger than 4096 bytes" + ways},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    ScratchDir dir;
    if (std::string(c.kind) == "large") {
      write_file("sigilmaker.conf", "rid = A000000999\n" + std::string(4096 - 17, '\n') + "#");
    } else {
      make_entry(c.kind, "sigilmaker.conf");
    }
    const RunResult r = run(dir, "xk", {});
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

// A path of 200 characters is taken whole and the file lands there, under
// exactly that name.
TEST(NamedFiles, LongExportPathTakenWhole) {
  ScratchDir dir;
  ASSERT_EQ(mkdir((dir.path() + "/exports").c_str(), 0700), 0);
  write_file(dir.path() + "/cak.bin", "");
  const std::string name = "exports/" + std::string(188, 'c') + ".txt";
  ASSERT_EQ(name.size(), 200u);
  const RunResult r = run(dir, "4" + name + "\r x ");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, kMenu + "4" + kExportCaKeysHeading + kFileNamePrompt + name + "\n\nSUCCESS!" + kPause + kMenu + kBye);
  EXPECT_TRUE(file_present(dir.path() + "/" + name));
}

}  // namespace
