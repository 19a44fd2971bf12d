// The catalogue of journal events: each event and field named once, every
// one of them in the manual page, and the kinds told apart as the writers
// write them.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "storage/journal_events.h"
#include "support/scripted_terminal.h"

namespace {

// Checks the journal's event catalogue and the functions that interpret parsed lines by it. The
// first two tests walk journal_events(), looking for repeated names and for names the manual
// lacks. The other two build small JSON lines, parse them with parse_journal_line and pass the
// result to field_has_kind or entry_succeeded, so a value must first be valid JSON before its kind
// or success is judged.
TEST(JournalEvents, EveryEventAndFieldNamedOnce) {
  std::set<std::string> events;
  for (const JournalEvent& event : journal_events()) {
    EXPECT_TRUE(events.insert(std::string(event.name)).second) << event.name;
    // Compares addresses: the lookup must return the catalogue's own row, which is why the loop
    // takes each event by reference.
    EXPECT_EQ(find_journal_event(event.name), &event);
    // Started afresh for each event, as two events may share a field name but one event may not
    // repeat it.
    std::set<std::string> fields;
    for (const EventField& field : event.fields) EXPECT_TRUE(fields.insert(std::string(field.name)).second) << field.name;
  }
  EXPECT_EQ(find_journal_event("certificate_signed"), nullptr);
  EXPECT_EQ(find_journal_event(""), nullptr);
}

// The manual page is where an auditor reads what each entry holds.
TEST(JournalEvents, ManualPageNamesEveryEventAndField) {
  const std::string page = read_file(std::string(SIGIL_SOURCE_DIR) + "/docs/sigilmaker.1");
  const std::size_t journal = page.find(".SH JOURNAL");
  ASSERT_NE(journal, std::string::npos);
  // Cut at the next heading so that a name found elsewhere in the page does not count. If that
  // heading is not found, the length is so large that substr runs to the end of the page.
  const std::string section = page.substr(journal, page.find(".SH EXIT STATUS") - journal);
  for (const JournalEvent& event : journal_events()) {
    EXPECT_NE(section.find(event.name), std::string::npos) << event.name;
    for (const EventField& field : event.fields) {
      EXPECT_NE(section.find(field.name), std::string::npos) << event.name << " " << field.name;
    }
  }
}

struct KindCase {
  // The fourth initializer, given for kHex only, is the length in bytes: 1 asks for two digits, 3
  // for six and 20 for forty.
  EventField field;
  const char* value;  // as written in a line
  bool fits;
};

// Hex takes upper case digits at exactly the field's length: for 3 bytes "00012A" fits, while
// "12A0" is two digits short. A digest is the reverse in case, 64 lower case digits. Quotes matter
// too, as 12 is a number and "12" is not.
const KindCase kKindCases[] = {
    {{"reason", FieldKind::kText, FieldPresence::kAlways}, "\"even modulus\"", true},
    {{"reason", FieldKind::kText, FieldPresence::kAlways}, "7", false},
    {{"count", FieldKind::kNumber, FieldPresence::kAlways}, "12", true},
    {{"count", FieldKind::kNumber, FieldPresence::kAlways}, "\"12\"", false},
    {{"count", FieldKind::kNumber, FieldPresence::kAlways}, "1.5", false},
    {{"index", FieldKind::kHex, FieldPresence::kAlways, 1}, "\"9A\"", true},
    {{"index", FieldKind::kHex, FieldPresence::kAlways, 1}, "\"9a\"", false},
    {{"index", FieldKind::kHex, FieldPresence::kAlways, 1}, "\"09A\"", false},
    {{"index", FieldKind::kHex, FieldPresence::kAlways, 1}, "\"\"", false},
    {{"serial", FieldKind::kHex, FieldPresence::kAlways, 3}, "\"00012A\"", true},
    {{"serial", FieldKind::kHex, FieldPresence::kAlways, 3}, "\"12A0\"", false},
    {{"serial", FieldKind::kHex, FieldPresence::kAlways, 3}, "\"00012G\"", false},
    // Each character just outside a range of digits, at either end of a word.
    {{"index", FieldKind::kHex, FieldPresence::kAlways, 1}, "\"/0\"", false},
    {{"index", FieldKind::kHex, FieldPresence::kAlways, 1}, "\"0:\"", false},
    {{"index", FieldKind::kHex, FieldPresence::kAlways, 1}, "\"@0\"", false},
    {{"capk_checksum", FieldKind::kHex, FieldPresence::kAlways, 20}, "\"0123456789ABCDEF0123456789ABCDEF01234567\"", true},
    {{"capk_checksum", FieldKind::kHex, FieldPresence::kAlways, 20}, "\"0123456789ABCDEF0123456789ABCDEF0123456G\"", false},
    {{"record_sha256", FieldKind::kDigest, FieldPresence::kAlways},
     "\"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\"", true},
    {{"record_sha256", FieldKind::kDigest, FieldPresence::kAlways}, "\"e3b0c442\"", false},
    {{"record_sha256", FieldKind::kDigest, FieldPresence::kAlways},
     "\"`3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\"", false},
    {{"record_sha256", FieldKind::kDigest, FieldPresence::kAlways},
     "\"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b85g\"", false},
    {{"record_sha256", FieldKind::kDigest, FieldPresence::kAlways},
     "\"E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855\"", false},
    {{"files", FieldKind::kList, FieldPresence::kAlways}, "[]", true},
    {{"files", FieldKind::kList, FieldPresence::kAlways}, "{}", false},
};

TEST(JournalEvents, KindsToldApart) {
  for (const KindCase& c : kKindCases) {
    SCOPED_TRACE(std::string(c.field.name) + " " + c.value);
    // The value becomes the line's only member, as in {"v":"9A"}, so members[0] is the one to
    // judge. The member is called v whatever the field's name, since only the kind is tested here.
    const std::string line = std::string("{\"v\":") + c.value + "}";
    JournalLine parsed;
    // Values of the wrong kind must parse as well, 1.5 and {} included; the refusal has to come
    // from field_has_kind. A failed parse stops the test before members[0] is read.
    ASSERT_TRUE(parse_journal_line(line.data(), line.size(), parsed));
    EXPECT_EQ(field_has_kind(c.field, parsed.members[0].value), c.fits);
  }
}

TEST(JournalEvents, SuccessReadFromTheResultsCode) {
  // The name "success" is not enough: without a code the entry does not count as succeeded, nor
  // does a bare 0 in place of the object.
  const struct {
    const char* result;
    bool succeeded;
  } cases[] = {
      {"{\"name\":\"success\",\"code\":0}", true},
      {"{\"name\":\"cancelled\",\"code\":2}", false},
      {"{\"name\":\"success\"}", false},
      {"0", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    const std::string line = std::string("{\"result\":") + c.result + "}";
    JournalLine parsed;
    ASSERT_TRUE(parse_journal_line(line.data(), line.size(), parsed));
    EXPECT_EQ(entry_succeeded(parsed), c.succeeded);
  }
}

}  // namespace
