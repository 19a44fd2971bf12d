// Tokens named through p11-kit, in process: pkcs11: URIs taken or refused,
// the token each one chooses among the real SoftHSM tokens initialised in
// the scratch directory, and p11-kit module names resolved through
// p11-kit's own configuration, the user's included.
#include "token/pkcs11_token.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/scripted_terminal.h"

namespace {

const char* const kModule = "/usr/lib/softhsm/libsofthsm2.so";

// shell runs a command line and says whether it exited with 0.
bool shell(const std::string& command) {
  const int rc = std::system((command + " >/dev/null 2>&1").c_str());
  return WIFEXITED(rc) && WEXITSTATUS(rc) == 0;
}

// What each text gives: taken (with the module the URI names), or refused
// with the detail shown.
TEST(TokenQuery, UrisTakenOrRefused) {
  const std::string long_label(33, 'a');
  struct Case {
    std::string text;
    std::string refused;  // "" when taken
    std::string module_path = "";
    std::string module_name = "";
  } cases[] = {
      {"CA token", ""},
      {long_label, "a token label is at most 32 characters"},
      {"pkcs11:", ""},
      {"pkcs11:token=CA%20token;serial=0123;manufacturer=m;model=SoftHSM%20v2;slot-id=7;", ""},
      {"pkcs11:slot-description=d;slot-manufacturer=m;library-manufacturer=SoftHSM;library-description=l;"
       "library-version=2.6",
       ""},
      {"pkcs11:token=t?module-name=softhsm2", "", "", "softhsm2"},
      {"pkcs11:?module-path=/usr/lib/softhsm/libsofthsm2.so", "", "/usr/lib/softhsm/libsofthsm2.so"},
      {"pkcs11:token=CA%20token;id=%01", "attribute \"id\" is not taken here"},
      {"pkcs11:object=key;type=private", "attribute \"object\" is not taken here"},
      {"pkcs11:token=t?pin-value=1234", "attribute \"pin-value\" is not taken here"},
      {"pkcs11:token=t?x-vendor=1", "attribute \"x-vendor\" is not taken here"},
      {"pkcs11:token", "\"token\" has no value"},
      {"pkcs11:serial=%4", "the value of \"serial\" is malformed or too long"},
      {"pkcs11:token=" + long_label, "the value of \"token\" is malformed or too long"},
      {"pkcs11:token=CA token", "the value of \"token\" is malformed or too long"},
      {"pkcs11:slot-id=1x", "the value of \"slot-id\" is malformed or too long"},
      {"pkcs11:;token=other", "an attribute is empty"},
      {"pkcs11:token=t?module-path=/x&module-name=y", "module-path and module-name together"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TokenQuery query;
    char detail[256];
    const bool taken = parse_token_query(c.text.c_str(), query, detail, sizeof detail);
    EXPECT_EQ(taken, c.refused.empty());
    EXPECT_EQ(std::string(detail), c.refused);
    if (taken) {
      EXPECT_EQ(query.is_uri, c.text.starts_with("pkcs11:"));
      EXPECT_EQ(std::string(query.module_path), c.module_path);
      EXPECT_EQ(std::string(query.module_name), c.module_name);
    }
  }
}

// The token each URI chooses among two of SoftHSM's and its empty slot.
TEST(TokenQuery, TokenChosenByEachAttribute) {
  ScratchDir dir;
  std::filesystem::create_directories(dir.path() + "/token");
  write_file(dir.path() + "/softhsm2.conf", "directories.tokendir = " + dir.path() + "/token\nlog.level = ERROR\n");
  setenv("SOFTHSM2_CONF", (dir.path() + "/softhsm2.conf").c_str(), 1);
  for (const char* label : {"CA token", "caf\xC3\xA9"})
    ASSERT_TRUE(shell(std::string("softhsm2-util --init-token --free --label '") + label + "' --pin 1234 --so-pin 5678"));
  // Slot and serial number of each token, as the module lists them.
  char detail[512];
  ASSERT_EQ(load_token_module(kModule, detail, sizeof detail), TokenOpen::kReady) << detail;
  TokenView views[8];
  std::size_t count = 0;
  ASSERT_TRUE(token_views(views, std::size(views), count));
  close_token();
  std::string ca_slot, other_serial;
  for (std::size_t i = 0; i < count; ++i) {
    if (std::string(views[i].label) == "CA token") ca_slot = std::to_string(views[i].slot);
    if (std::string(views[i].label) == "caf??") other_serial = views[i].serial;
  }
  ASSERT_FALSE(ca_slot.empty());
  ASSERT_FALSE(other_serial.empty());

  struct Case {
    std::string text;
    TokenOpen result;
    std::string label = "";  // the token chosen, as token_label shows it
  } cases[] = {
      {"CA token", TokenOpen::kReady, "CA token"},
      {"pkcs11:token=CA%20token", TokenOpen::kReady, "CA token"},
      {"pkcs11:token=caf%C3%A9", TokenOpen::kReady, "caf??"},
      {"pkcs11:serial=" + other_serial, TokenOpen::kReady, "caf??"},
      {"pkcs11:slot-id=" + ca_slot, TokenOpen::kReady, "CA token"},
      {"pkcs11:library-manufacturer=SoftHSM;token=CA%20token", TokenOpen::kReady, "CA token"},
      {"pkcs11:slot-manufacturer=SoftHSM%20project;token=CA%20token", TokenOpen::kReady, "CA token"},
      {"pkcs11:library-manufacturer=Other;token=CA%20token", TokenOpen::kNoToken},
      {"pkcs11:token=CA%20token;serial=" + other_serial, TokenOpen::kNoToken},
      {"caf", TokenOpen::kNoToken},
      {"pkcs11:manufacturer=SoftHSM%20project;model=SoftHSM%20v2", TokenOpen::kAmbiguous},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TokenQuery query;
    ASSERT_TRUE(parse_token_query(c.text.c_str(), query, detail, sizeof detail)) << detail;
    EXPECT_EQ(open_token(kModule, query, detail, sizeof detail), c.result) << detail;
    EXPECT_EQ(std::string(token_label()), c.label);
    close_token();
  }
  unsetenv("SOFTHSM2_CONF");
}

// resolve_in_child resolves each name as an ordinary user would, with
// p11-kit's user configuration in home: p11-kit reads a user's own modules
// but not root's, so a test run as root resolves as nobody, in a child.
// The child's exit status counts the names resolved otherwise than expected.
int resolve_in_child(const std::string& home) {
  const pid_t child = fork();
  if (child == 0) {
    if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(100);
    setenv("HOME", home.c_str(), 1);
    struct Case {
      const char* name;
      const char* path;  // nullptr: no such module
    } cases[] = {
        {"softhsm2", kModule},                       // the system's configuration
        {"sigil-faulty", SIGIL_FAULTY_MODULE},       // the user's
        {"sigil-gone", nullptr},                     // a library that is not there
        {"no-such-module", nullptr},
        {"../softhsm2", nullptr},
        {"", nullptr},
    };
    int wrong = 0;
    for (const Case& c : cases) {
      char path[512] = {};
      const bool found = resolve_module_name(c.name, path, sizeof path);
      std::error_code ec;
      const bool right = c.path == nullptr ? !found : found && std::filesystem::equivalent(path, c.path, ec);
      if (!right) {
        std::fprintf(stderr, "module name \"%s\" gave \"%s\"\n", c.name, found ? path : "(none)");
        ++wrong;
      }
    }
    // A module the configuration names without a folder lies in p11-kit's
    // own module folder, whatever the machine's architecture.
    char path[512] = {};
    if (!resolve_module_name("opensc-pkcs11", path, sizeof path) ||
        std::filesystem::path(path).filename() != "opensc-pkcs11.so" || !std::filesystem::is_regular_file(path)) {
      std::fprintf(stderr, "module name \"opensc-pkcs11\" gave \"%s\"\n", path);
      ++wrong;
    }
    _exit(wrong);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(TokenQuery, ModuleNamesThroughP11KitConfiguration) {
  ScratchDir dir;
  const std::string modules = dir.path() + "/.config/pkcs11/modules";
  std::filesystem::create_directories(modules);
  write_file(modules + "/sigil-faulty.module", std::string("module: ") + SIGIL_FAULTY_MODULE + "\n");
  write_file(modules + "/sigil-gone.module", "module: " + dir.path() + "/gone.so\n");
  // The scratch directory and its files are root's alone until now.
  for (const char* file : {"/sigil-faulty.module", "/sigil-gone.module"}) chmod((modules + file).c_str(), 0644);
  for (std::filesystem::path p = modules; p != std::filesystem::path(dir.path()).parent_path(); p = p.parent_path())
    chmod(p.c_str(), 0755);
  EXPECT_EQ(resolve_in_child(dir.path()), 0);
}

}  // namespace
