// The minutes' rendering of what no ceremony of today's program writes: a
// journal written by the program's own journal code with a file name made
// to look like markup and holding bytes outside ASCII, an event this
// version does not know, and a future custody event naming the custodians
// who unlocked by number and label. The rows are compared whole, as text
// and as HTML.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "app/minutes.h"
#include "app/minutes_expected.h"
#include "base/installation.h"
#include "storage/journal.h"
#include "support/scripted_terminal.h"

namespace {

class StringStream : public OutStream {
 public:
  void write(const char* data, std::size_t n) override { text.append(data, n); }
  std::string text;
};

// A name a hostile issuer could give its key file: markup, quotes, a
// control byte, a Latin-1 byte and a backslash.
const char kHostileName[] = "<script>alert(\"x\")</script>&'\x01\xE9\\.txt";

// mask_times replaces every "YYYY-MM-DDTHH:MM:SSZ" by "<time>".
std::string mask_times(std::string text) {
  const std::string shape = "dddd-dd-ddTdd:dd:ddZ";
  for (std::size_t at = 0; at + shape.size() <= text.size(); ++at) {
    bool match = true;
    for (std::size_t i = 0; i < shape.size() && match; ++i)
      match = shape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(text[at + i])) != 0 : shape[i] == text[at + i];
    if (match) text.replace(at, shape.size(), "<time>");
  }
  return text;
}

class MinutesRendering : public ::testing::Test {
 protected:
  void SetUp() override {
    set_installation_rid(Rid{0xA0, 0x00, 0x00, 0x09, 0x99});
    JournalFields configuration;
    configuration.text("pkcs11_module", "none");
    ASSERT_EQ(journal_start(configuration), ResultCode::kSuccess);

    JournalFields refused;
    refused.text("file", kHostileName, sizeof kHostileName - 1);
    const char* const warnings[] = {"exponent 3", "expires after the CA key"};
    refused.texts("warnings", warnings, 2);
    refused.text("reason", "key <too> short");
    ASSERT_EQ(journal_append(kIssuerKeyRefusedEvent, ResultCode::kInputFileInvalid, refused), ResultCode::kSuccess);

    JournalFields foreign;
    foreign.text("claims", "CA key index 95");
    foreign.number("first_seen", 7);
    foreign.begin_object("where");
    foreign.text("store", "cak.bin");
    foreign.number("size", 3072);
    foreign.end_object();
    ASSERT_EQ(journal_append("foreign_record", ResultCode::kSuccess, foreign), ResultCode::kSuccess);

    JournalFields unlocked;
    const std::uint8_t index = 0x93;
    unlocked.hex("index", &index, 1);
    unlocked.begin_list("unlocked");
    unlocked.begin_object(nullptr);
    unlocked.number("custodian", 2);
    unlocked.text("label", "Alice <A&B>");
    unlocked.end_object();
    unlocked.begin_object(nullptr);
    unlocked.number("custodian", 4);
    unlocked.text("label", "Bob");
    unlocked.end_object();
    unlocked.end_list();
    ASSERT_EQ(journal_append("custodians_unlocked", ResultCode::kSuccess, unlocked), ResultCode::kSuccess);
    ASSERT_EQ(journal_exit(), ResultCode::kSuccess);
  }

  // minutes renders entries 3 to 5, the three above.
  std::string minutes(MinutesFormat format, int want_status) {
    StringStream out, err;
    MinutesRange range;
    range.from = 3;
    range.to = 5;
    EXPECT_EQ(write_minutes(out, err, range, format), want_status) << err.text;
    EXPECT_EQ(err.text, want_status == kCommandOk ? ""
                                                  : "sigilmaker: minutes: the verifier finds faults in journal.log; "
                                                    "the minutes' verdict names them\n");
    return out.text;
  }
  ScratchDir dir_;
};

// The rows as text: the name shown byte for byte with its escapes, a
// refusal's warnings not called accepted, the unknown events by their
// names and fields, and the custodians who unlocked signing by number and
// label. The verifier, which knows neither event, finds faults: status 1.
TEST_F(MinutesRendering, TextRowsAndSigners) {
  const std::string text = mask_times(minutes(MinutesFormat::kText, kCommandFailed));
  const std::size_t from = text.find("OPERATIONS\n");
  ASSERT_NE(from, std::string::npos) << text;
  EXPECT_EQ(text.substr(from),
            "OPERATIONS\n"
            "----------\n"
            "\n"
            "     3  <time>  Issuer key refused: not done, input_file_invalid (15)\n"
            "        request file            <script>alert(\"x\")</script>&'\\x01\\xE9\\\\.txt\n"
            "        warnings                exponent 3; expires after the CA key\n"
            "        reason                  key <too> short\n"
            "\n"
            "     4  <time>  foreign_record\n"
            "        claims                  CA key index 95\n"
            "        first_seen              7\n"
            "        where                   cak.bin, size 3072\n"
            "\n"
            "     5  <time>  custodians_unlocked\n"
            "        CA key index            93\n"
            "        unlocked                custodian 2, label Alice <A&B>\n"
            "        unlocked                custodian 4, label Bob\n"
            "\n" +
                minutes_closing(5, text.substr(text.find("Head after          journal entry 5, head\n") + 62, 64)) +
                minutes_signer("Ceremony administrator") + minutes_signer("Witness") +
                minutes_signer("Custodian #2 (Alice <A&B>) of CA key 93") +
                minutes_signer("Custodian #4 (Bob) of CA key 93"));
  EXPECT_NE(text.find("Journal verdict     FAULTS FOUND in the whole journal by sigilmaker --verify-journal:\n"
                      "                    journal.log line 4: unknown event \"foreign_record\"\n"
                      "                    journal.log line 5: unknown event \"custodians_unlocked\"\n"),
            std::string::npos)
      << text;
}

// The same in HTML: whatever the journal holds reaches the page as text,
// never as markup.
TEST_F(MinutesRendering, HtmlEscapesWhatTheJournalHolds) {
  const std::string html = mask_times(minutes(MinutesFormat::kHtml, kCommandFailed));
  const std::size_t from = html.find("<div class=\"op\">");
  const std::size_t to = html.find("<section class=\"closing\">");
  ASSERT_NE(from, std::string::npos);
  EXPECT_EQ(html.substr(from, to - from),
            "<div class=\"op\"><div class=\"line\"><span class=\"seq\">3</span><span class=\"time\"><time></span>"
            "Issuer key refused<span class=\"failed\">: not done, input_file_invalid (15)</span></div>\n"
            "<table>\n"
            "<tr><th>request file</th><td>&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;&amp;&#39;\\x01\\xE9\\\\.txt"
            "</td></tr>\n"
            "<tr><th>warnings</th><td>exponent 3; expires after the CA key</td></tr>\n"
            "<tr><th>reason</th><td>key &lt;too&gt; short</td></tr>\n"
            "</table></div>\n"
            "<div class=\"op\"><div class=\"line\"><span class=\"seq\">4</span><span class=\"time\"><time></span>"
            "foreign_record</div>\n"
            "<table>\n"
            "<tr><th>claims</th><td>CA key index 95</td></tr>\n"
            "<tr><th>first_seen</th><td>7</td></tr>\n"
            "<tr><th>where</th><td>cak.bin, size 3072</td></tr>\n"
            "</table></div>\n"
            "<div class=\"op\"><div class=\"line\"><span class=\"seq\">5</span><span class=\"time\"><time></span>"
            "custodians_unlocked</div>\n"
            "<table>\n"
            "<tr><th>CA key index</th><td>93</td></tr>\n"
            "<tr><th>unlocked</th><td>custodian 2, label Alice &lt;A&amp;B&gt;</td></tr>\n"
            "<tr><th>unlocked</th><td>custodian 4, label Bob</td></tr>\n"
            "</table></div>\n");
  EXPECT_NE(html.find("<div class=\"who\">Custodian #2 (Alice &lt;A&amp;B&gt;) of CA key 93</div>"),
            std::string::npos);
  EXPECT_EQ(html.find("<script"), std::string::npos);
  EXPECT_EQ(html.find("<A&B>"), std::string::npos);
  EXPECT_EQ(html.find('\x01'), std::string::npos);
  EXPECT_EQ(html.find('\xE9'), std::string::npos);
}

}  // namespace
