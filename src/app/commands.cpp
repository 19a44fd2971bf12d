// The subcommands: keys, certificates, export-keys, export-certificate,
// report expiry, revocations, export-revocations and tokens. Each reads the
// stores as the menu's listings do (shared lock, in-use records only, in
// store order), one record at a time through fixed buffers, and never
// touches the terminal. The exports call the very functions behind menu
// options 4 and 9, so their files are byte for byte the menu's. The table
// of commands at the end names every command of the program, the menu and
// --verify-journal included, with its options and its help.
#include "app/commands.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "app/command_output.h"
#include "app/configuration.h"
#include "app/journal_verify.h"
#include "app/minutes.h"
#include "base/calendar.h"
#include "base/hex_text.h"
#include "certstore/certificate_export.h"
#include "certstore/certificate_record.h"
#include "certstore/certificate_store.h"
#include "certstore/revocation_list.h"
#include "certstore/revocation_store.h"
#include "crypto/sha256.h"
#include "keystore/ca_key_listing.h"
#include "keystore/ca_key_record.h"
#include "keystore/ca_key_store.h"
#include "operations/certificate_operations.h"
#include "operations/runner.h"
#include "storage/file_names.h"
#include "storage/journal.h"
#include "storage/record_seal.h"
#include "storage/store_file.h"
#include "token/pkcs11_token.h"

namespace {

// ------------------------------------------------------------- error lines

void error_line(OutStream& err, const char* format, ...) __attribute__((format(printf, 2, 3)));
void error_line(OutStream& err, const char* format, ...) {
  err.write("sigilmaker: ", 12);
  std::va_list args;
  va_start(args, format);
  out_vprintf(err, format, args);
  va_end(args);
  err.write("\n", 1);
}

// usage_error writes the one line of a usage error and gives its status.
int usage_error(const CommandContext& io, const char* command, const char* what, const char* argument) {
  error_line(io.err, "%s: %s \"%s\"; see sigilmaker %s --help", command, what, argument, command);
  return kCommandUsage;
}

// CommandJournal is a subcommand's part in the journal, as the menu's run
// has: the start entry once the arguments are good (a mistyped command
// leaves no trace), the operation's entry from its outcome, and the exit
// entry when the command ends. A command that cannot be journaled does
// nothing: a CA whose journal cannot account for an export or a listing
// must not make it.
class CommandJournal {
 public:
  CommandJournal(const CommandContext& io, const char* command) : io_(io), command_(command) {}
  ~CommandJournal() {
    if (started_ && journal_exit() != ResultCode::kSuccess)
      error_line(io_.err, "%s: the journal's exit entry could not be written", command_);
  }
  CommandJournal(const CommandJournal&) = delete;
  CommandJournal& operator=(const CommandJournal&) = delete;

  // start writes the run's start entry: false after the error line.
  bool start() {
    JournalFields configuration;
    configuration.text("command", command_);
    started_ = journal_start(configuration) == ResultCode::kSuccess;
    if (!started_)
      error_line(io_.err,
                 "%s: cannot write the journal %s in the working directory (it must be a regular file this user may "
                 "write, on a disk with room); nothing was done",
                 command_, kJournalName);
    return started_;
  }

  // record writes the operation's entry: false, after the error line, when
  // the journal could not take it (the files the outcome named are gone).
  bool record(const OperationEntry& entry, Outcome& outcome) {
    const ResultCode before = outcome.result;
    journal_operation(entry, outcome, nullptr);
    if (before == ResultCode::kWriteFailed || outcome.result != ResultCode::kWriteFailed) return true;
    error_line(io_.err, "%s: the journal %s cannot take this run's entry; nothing was written", command_, kJournalName);
    return false;
  }

  // record_ended is record for an operation over count records that ended
  // with status, failure being its result unless status is kCommandOk.
  int record_ended(const OperationEntry& entry, int count, int status, ResultCode failure) {
    Outcome outcome(status == kCommandOk ? ResultCode::kSuccess : failure);
    outcome.count = count;
    return record(entry, outcome) ? status : kCommandJournal;
  }

 private:
  const CommandContext& io_;
  const char* command_;
  bool started_ = false;
};

// read_format takes the --format value (the table when none); false after the usage line.
bool read_format(const CommandContext& io, const char* command, const char* text, OutputFormat& format) {
  format = OutputFormat::kText;
  if (text == nullptr || parse_output_format(text, format)) return true;
  usage_error(io, command, "--format is text, json or csv, not", text);
  return false;
}

// --------------------------------------------------------------- the stores

// A sink for the error lines of a store read a second time: they were
// written the first time.
class NullStream : public OutStream {
 public:
  void write(const char*, std::size_t) override {}
};

// How a scan of a store ended.
enum class StoreRead { kWhole, kAbsent, kFailed };

// scan_store hands every in-use record of the store, in file order, to
// visit(record). An absent store has no records; a store that cannot be
// read, or that ends inside a record or fails a read, gets its error line
// and kFailed. records gives the count of file positions read; when limit
// is not negative, records past that position (appended since an earlier
// pass) are not read.
template <class Visit>
StoreRead scan_store(OutStream& err, const char* name, int limit, int& records, Visit&& visit) {
  records = 0;
  StoreReader store(name);
  if (store.state() == StoreState::kAbsent) return StoreRead::kAbsent;
  if (store.state() != StoreState::kReadable) {
    error_line(err, "%s cannot be read: it is not a regular file, or this user may not read it", name);
    return StoreRead::kFailed;
  }
  std::uint8_t scratch[kRecordSize];
  for (;;) {
    const std::uint8_t* record = nullptr;
    const Scan scan = next_in_use(store, record, scratch);
    if (scan == Scan::kEnd) {
      records = store.position();
      return StoreRead::kWhole;
    }
    if (limit >= 0 && store.position() > limit) {
      records = limit;
      return StoreRead::kWhole;
    }
    if (scan == Scan::kDamaged) {
      records = store.position();
      error_line(err, "%s is damaged after record %d: it ends inside a record, or a read failed", name,
                 store.position());
      return StoreRead::kFailed;
    }
    visit(record);
  }
}

// -------------------------------------------------------------------- keys

constexpr const char* kKeysHelp =
    "Usage: sigilmaker keys [--format text|json|csv] [--rid HEX]\n"
    "Lists every CA key record of cak.bin in the working directory, in store order.\n"
    "\n"
    "Fields: index (hex), bits, exponent, expiry (YYYY-MM), custodians, held,\n"
    "valid, checksum (the stored CAPK checksum, hex), modulus (hex).\n"
    "valid: the CAPK checksum, taken over the installation RID, and the key length\n"
    "hold. The record seal and whether a token holds the key lie under the\n"
    "custodians' encryption: the seal is not checked here and held is unknown\n"
    "(null in JSON, empty in CSV, ? in the table). The table leaves out the modulus.\n"
    "\n"
    "  --format FORMAT  text (a table, the default), json or csv\n"
    "  --rid HEX        installation RID; else SIGILMAKER_RID, else sigilmaker.conf\n"
    "  --help           show this help\n"
    "\n"
    "Exit status: 0 done; 1 cak.bin damaged or unreadable, or a record not valid\n"
    "(still listed, valid false); 2 usage error or no RID.\n";

constexpr Column kKeyColumns[] = {
    {"index", "INDEX", 5},
    {"bits", "BITS", 4},
    {"exponent", "EXPONENT", 8},
    {"expiry", "EXPIRY", 7},
    {"custodians", "CUSTODIANS", 10},
    {"held", "HELD", 4},
    {"valid", "VALID", 5},
    {"checksum", "CHECKSUM", 40},
    {"modulus", nullptr, 0},
};

// ------------------------------------------------------------ certificates

constexpr const char* kCertificatesHelp =
    "Usage: sigilmaker certificates [--format text|json|csv] [--serial HEX]\n"
    "                               [--expiring-before YYYY-MM] [--ca-index HEX]\n"
    "                               [--rid HEX]\n"
    "Lists the certificate records of certif.bin in the working directory, in store\n"
    "order; the filters, when given, must all hold.\n"
    "\n"
    "Fields: serial (hex), issuer_id (hex, F-padded), ca_index (hex), expiry\n"
    "(YYYY-MM), issuer_modulus_bits, exponent, issuer_modulus_sha256 (hex), valid\n"
    "(the record seal holds), revoked (revoked.bin holds the serial number), reason\n"
    "(why, when revoked), description. The table leaves out the digest.\n"
    "\n"
    "  --format FORMAT            text (a table, the default), json or csv\n"
    "  --serial HEX               only the certificate of this serial number (6 hex digits)\n"
    "  --expiring-before YYYY-MM  only certificates whose expiry month comes before this one\n"
    "  --ca-index HEX             only certificates signed with this CA key (2 hex digits)\n"
    "  --rid HEX                  accepted, as every subcommand takes it; not needed here\n"
    "  --help                     show this help\n"
    "\n"
    "Exit status: 0 done; 1 certif.bin damaged or unreadable, or a listed record\n"
    "whose seal fails (still listed, valid false), or revoked.bin damaged or\n"
    "unreadable (revoked and reason then unknown); 2 usage error.\n";

constexpr Column kCertificateColumns[] = {
    {"serial", "SERIAL", 6},
    {"issuer_id", "ISSUER", 8},
    {"ca_index", "CA", 2},
    {"expiry", "EXPIRY", 7},
    {"issuer_modulus_bits", "BITS", 4},
    {"exponent", "EXPONENT", 8},
    {"issuer_modulus_sha256", nullptr, 0},
    {"valid", "VALID", 5},
    {"revoked", "REVOKED", 7},
    {"reason", "REASON", 22},
    {"description", "DESCRIPTION", 0},
};

// What a certificate must match to be listed; a null field matches all.
struct CertificateFilter {
  bool by_serial = false;
  std::uint8_t serial[cert::kSerialSize] = {};
  bool by_ca_index = false;
  std::uint8_t ca_index = 0;
  const char* expiring_before = nullptr;  // "YYYY-MM", compared as text
};

bool certificate_matches(CertificateView c, const CertificateFilter& filter) {
  if (filter.by_serial && std::memcmp(certificate_serial(c).data(), filter.serial, cert::kSerialSize) != 0)
    return false;
  if (filter.by_ca_index && certificate_ca_index(c) != filter.ca_index) return false;
  if (filter.expiring_before != nullptr) {
    char expiry[8];
    bcd_month_text(certificate_expiry(c), expiry);
    // The text of a sound BCD date orders as the date does.
    if (std::strcmp(expiry, filter.expiring_before) >= 0) return false;
  }
  return true;
}

// write_certificate writes one record's fields; false when its seal fails.
// The digest of the issuer modulus is taken only for a format that shows it.
// revoked is null when revoked.bin could not tell.
bool write_certificate(RecordWriter& writer, OutputFormat format, const std::uint8_t* image,
                       const RevocationSet* revoked) {
  const CertificateView c(image);
  const bool valid = record_seal_ok(image);
  long long exponent = 0;
  for (const std::uint8_t byte : issuer_exponent(c)) exponent = exponent << 8 | byte;
  char expiry[8];
  bcd_month_text(certificate_expiry(c), expiry);
  Sha256Digest modulus_digest{};
  if (format != OutputFormat::kText) {
    const std::span<const std::uint8_t> modulus = issuer_modulus(c);
    modulus_digest = sha256(modulus.data(), modulus.size());
  }
  const std::uint8_t ca_index = certificate_ca_index(c);

  writer.begin_record();
  writer.hex(certificate_serial(c));
  writer.hex(certificate_issuer_id(c));
  writer.hex(&ca_index, 1);
  writer.text(expiry);
  writer.number(issuer_modulus_bits(c));
  writer.number(exponent);
  writer.digest(modulus_digest);
  writer.boolean(valid);
  const std::uint8_t reason = revoked != nullptr ? revoked->reason_of(certificate_serial(c).data()) : 0;
  if (revoked == nullptr) {
    writer.none();
    writer.none();
  } else {
    writer.boolean(reason != 0);
    writer.text(reason != 0 ? revocation_reason_name(reason) : "");
  }
  writer.text(certificate_description(c));
  writer.end_record();
  return valid;
}

// ------------------------------------------------------------ report expiry

constexpr const char* kReportHelp =
    "Usage: sigilmaker report expiry [--within MONTHS] [--as-of YYYY-MM]\n"
    "                                [--format text|json|csv] [--rid HEX]\n"
    "Lists the CA keys (cak.bin) and certificates (certif.bin) that have expired or\n"
    "expire within MONTHS months (default 12), worst first: by expiry month, CA keys\n"
    "before certificates, then in store order. A record expires at the end of its\n"
    "expiry month. The month of reference is the clock's (UTC), or the one --as-of\n"
    "gives.\n"
    "\n"
    "Fields: kind (ca_key or certificate), id (the CAPK index or the serial number,\n"
    "hex), expiry (YYYY-MM), months_left (0: expires this month; negative: expired),\n"
    "status (expired, expiring, or unreadable for an expiry that is no date, listed\n"
    "first with months_left null). The JSON document also holds now and within.\n"
    "\n"
    "  --within MONTHS   how far ahead to look, 0 to 1200 (default 12)\n"
    "  --as-of YYYY-MM   the month of reference, in place of the clock's: what the\n"
    "                    report will say then, or said then\n"
    "  --format FORMAT   text (a table, the default), json or csv\n"
    "  --rid HEX         accepted, as every subcommand takes it; not needed here\n"
    "  --help            show this help\n"
    "\n"
    "Exit status: 0 no CA key expired or expiring within 3 months; 1 a CA key has\n"
    "expired, expires within 3 months or has an unreadable expiry, listed or not\n"
    "(each named on standard error), or a store is damaged or unreadable; 2 usage\n"
    "error.\n";

constexpr Column kReportColumns[] = {
    {"kind", "KIND", 11},         {"id", "ID", 6},         {"expiry", "EXPIRY", 7},
    {"months_left", "MONTHS", 6}, {"status", "STATUS", 0},
};

// A CA key expiring within this many months fails the report (exit 1).
constexpr long kCaKeyWarningMonths = 3;
constexpr int kDefaultWithin = 12;
constexpr long kMaxWithin = 1200;
// Expiry buckets: 0 for an expiry that is no date, then one per month from
// January 2000 (BCD years reach 2099).
constexpr int kMonthBuckets = 100 * 12;
constexpr int kBuckets = 1 + kMonthBuckets;
// Entries sorted per pass: a report longer than this is written in several
// passes over the stores, each placing the next batch by counting sort.
constexpr int kBatch = 4096;

enum class EntryKind : std::uint8_t { kCaKey, kCertificate };

struct ExpiryEntry {
  EntryKind kind;
  std::uint8_t id[3];
  BcdMonth expiry;
};

// The report's window and counting state, kept off the stack.
struct ExpiryReport {
  long now = 0;         // months since January 2000
  long last = 0;        // the last month listed, in the same count
  int count[kBuckets];  // entries per bucket
  int start[kBuckets];  // first place of each bucket in the report
  int seen[kBuckets];   // entries of each bucket met in this pass
  ExpiryEntry batch[kBatch];
  int limits[2] = {-1, -1};  // file positions read in the first pass, per store
  bool key_alarm = false;    // a CA key has expired or expires within 3 months
};

// bucket_of places a record's expiry; -1 when it is beyond the window.
int bucket_of(const ExpiryReport& report, BcdMonth expiry) {
  long months = 0;
  if (!bcd_month_count(expiry, months)) return 0;
  return months <= report.last ? static_cast<int>(1 + months) : -1;
}

constexpr const char* kStoreNames[2] = {kCaKeyStoreName, kCertificateStoreName};

// check_key_expiry writes a line for a CA key that has expired, expires
// within 3 months or has no date, listed or not, and notes the alarm.
void check_key_expiry(OutStream& err, ExpiryReport& report, const ExpiryEntry& key) {
  char expiry[8];
  bcd_month_text(key.expiry, expiry);
  long months = 0;
  if (!bcd_month_count(key.expiry, months)) {
    error_line(err, "report expiry: CA key %02X has an expiry that is no date: %s", key.id[0], expiry);
  } else if (months < report.now) {
    error_line(err, "report expiry: CA key %02X expired at the end of %s", key.id[0], expiry);
  } else if (months - report.now <= kCaKeyWarningMonths) {
    error_line(err, "report expiry: CA key %02X expires at the end of %s", key.id[0], expiry);
  } else {
    return;
  }
  report.key_alarm = true;
}

// report_scan visits every listed record of both stores, CA keys first,
// with its entry and bucket; false when a store could not be read whole.
// The first pass also checks every CA key's expiry.
template <class Visit>
bool report_scan(OutStream& err, ExpiryReport& report, bool first_pass, Visit&& visit) {
  bool whole = true;
  for (int s = 0; s < 2; ++s) {
    const bool keys = s == 0;
    int records = 0;
    const StoreRead read =
        scan_store(err, kStoreNames[s], first_pass ? -1 : report.limits[s], records, [&](const std::uint8_t* b) {
          ExpiryEntry entry{};
          entry.kind = keys ? EntryKind::kCaKey : EntryKind::kCertificate;
          if (keys) {
            const CaKeyView key(b);
            entry.id[0] = ca_key_index(key);
            entry.expiry = key_expiry(key);
          } else {
            const CertificateView certificate(b);
            std::memcpy(entry.id, certificate_serial(certificate).data(), cert::kSerialSize);
            entry.expiry = certificate_expiry(certificate);
          }
          if (keys && first_pass) check_key_expiry(err, report, entry);
          const int bucket = bucket_of(report, entry.expiry);
          if (bucket >= 0) visit(entry, bucket);
        });
    whole &= read != StoreRead::kFailed;
    if (first_pass) report.limits[s] = records;
  }
  return whole;
}

// write_entry writes one line of the report.
void write_entry(RecordWriter& writer, const ExpiryReport& report, const ExpiryEntry& entry) {
  const bool key = entry.kind == EntryKind::kCaKey;
  long months = 0;
  const bool dated = bcd_month_count(entry.expiry, months);
  const long left = months - report.now;
  char expiry[8];
  bcd_month_text(entry.expiry, expiry);
  writer.begin_record();
  writer.text(key ? "ca_key" : "certificate");
  writer.hex(entry.id, key ? 1 : cert::kSerialSize);
  writer.text(expiry);
  if (dated) {
    writer.number(left);
  } else {
    writer.none();
  }
  writer.text(!dated ? "unreadable" : left < 0 ? "expired" : "expiring");
  writer.end_record();
}

// report_now gives the month of reference (months since January 2000):
// the --as-of month when given, else the clock's UTC month. false after
// the usage line when --as-of is not YYYY-MM.
bool report_now(const CommandContext& io, const char* as_of, long& now) {
  if (as_of != nullptr) {
    if (parse_month_text(as_of, now)) return true;
    usage_error(io, "report expiry", "--as-of takes YYYY-MM, not", as_of);
    return false;
  }
  // An unreadable clock reads as January 1900, as a cleared broken-down time does.
  if (!clock_month(now)) now = -100L * 12;
  return true;
}

int run_expiry_report(const CommandContext& io, const CommandLine& line, OutputFormat format) {
  long within = kDefaultWithin;
  if (const char* text = line.value(Option::kWithin); text != nullptr) {
    char* end = nullptr;
    within = std::strtol(text, &end, 10);
    if (text[0] < '0' || text[0] > '9' || *end != '\0' || within > kMaxWithin)
      return usage_error(io, "report expiry", "--within takes 0 to 1200 months, not", text);
  }
  static ExpiryReport report;
  if (!report_now(io, line.value(Option::kAsOf), report.now)) return kCommandUsage;
  CommandJournal journal(io, "report");
  if (!journal.start()) return kCommandJournal;
  report.last = report.now + within;
  std::memset(report.count, 0, sizeof report.count);
  report.limits[0] = report.limits[1] = -1;
  report.key_alarm = false;

  bool whole = report_scan(io.err, report, true, [&](const ExpiryEntry&, int bucket) { ++report.count[bucket]; });
  int total = 0;
  for (int b = 0; b < kBuckets; ++b) {
    report.start[b] = total;
    total += report.count[b];
  }

  char now_text[8];
  month_text(report.now, now_text);
  char preamble[96];
  std::snprintf(preamble, sizeof preamble, "\"report\":\"expiry\",\"now\":\"%s\",\"within\":%ld,", now_text,
                within);
  RecordWriter writer(io.out, format, kReportColumns, static_cast<int>(std::size(kReportColumns)));
  writer.begin(preamble);
  NullStream already_told;
  for (int first = 0; first < total; first += kBatch) {
    std::memset(report.seen, 0, sizeof report.seen);
    int placed = 0;
    whole &= report_scan(already_told, report, false, [&](const ExpiryEntry& entry, int bucket) {
      const int place = report.start[bucket] + report.seen[bucket]++;
      if (place >= first && place < first + kBatch) {
        report.batch[place - first] = entry;
        ++placed;
      }
    });
    const int size = total - first < kBatch ? total - first : kBatch;
    // The stores only grow and each pass stops where the first one did, so
    // every pass meets the same records; anything else is a read failing.
    if (placed != size) {
      error_line(io.err, "report expiry: a store read differently on a later pass; the report is incomplete");
      whole = false;
      break;
    }
    for (int i = 0; i < size; ++i) write_entry(writer, report, report.batch[i]);
  }
  writer.end();
  // A key falling due is what the report is for, not its failure; a store
  // it could not read whole is.
  const int status = whole && !report.key_alarm ? kCommandOk : kCommandFailed;
  Outcome outcome(whole ? ResultCode::kSuccess : ResultCode::kCertificateStoreDamaged);
  outcome.count = total;
  return journal.record(kExpiryReportEntry, outcome) ? status : kCommandJournal;
}

// ------------------------------------------------------------------ exports

constexpr const char* kExportKeysHelp =
    "Usage: sigilmaker export-keys FILE [--rid HEX]\n"
    "Writes the CA public key export file, as menu option 4 does: for every CA key\n"
    "of cak.bin whose CAPK checksum holds, the RID, index, modulus, exponent and\n"
    "checksum. FILE must not exist; it is created whole or not at all. A key whose\n"
    "checksum fails is left out, named on standard error, and the status is 1.\n"
    "Standard output gets the file's SHA-256 and name, as sha256sum writes them.\n"
    "\n"
    "  --rid HEX  installation RID; else SIGILMAKER_RID, else sigilmaker.conf\n"
    "  --help     show this help\n"
    "\n"
    "Exit status: 0 written; 1 not written (FILE exists or cannot be written, no\n"
    "cak.bin, cak.bin damaged or unreadable) or a key left out; 2 usage error or no RID.\n";

constexpr const char* kRevocationsHelp =
    "Usage: sigilmaker revocations [--format text|json|csv] [--rid HEX]\n"
    "Lists the revocation records of revoked.bin in the working directory, in store\n"
    "order (the order of the revocation list).\n"
    "\n"
    "Fields: serial (hex), rid (hex), ca_index (hex), date (YYYY-MM-DD), reason\n"
    "(issuer_key_compromised, ca_key_compromised, issued_in_error, superseded or\n"
    "issuer_left_scheme), certificate_sha256 (of the revoked certificate's record,\n"
    "hex), valid (the record seal holds). The table leaves out the digest.\n"
    "\n"
    "  --format FORMAT  text (a table, the default), json or csv\n"
    "  --rid HEX        accepted, as every subcommand takes it; not needed here\n"
    "  --help           show this help\n"
    "\n"
    "Exit status: 0 done; 1 revoked.bin damaged or unreadable, or a record whose\n"
    "seal fails (still listed, valid false); 2 usage error.\n";

constexpr Column kRevocationColumns[] = {
    {"serial", "SERIAL", 6},    {"rid", "RID", 10},
    {"ca_index", "CA", 2},      {"date", "DATE", 10},
    {"reason", "REASON", 22},   {"certificate_sha256", nullptr, 0},
    {"valid", "VALID", 0},
};

// iso_date gives a stored YYYYMMDD date as YYYY-MM-DD, in text; eight
// characters that are not all digits are given as stored, so that a
// damaged record shows what it holds.
std::string_view iso_date(std::string_view stored, char (&text)[11]) {
  if (stored.size() != 8 || !std::all_of(stored.begin(), stored.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return stored;
  std::snprintf(text, sizeof text, "%.4s-%.2s-%.2s", stored.data(), stored.data() + 4, stored.data() + 6);
  return {text, 10};
}

constexpr const char* kExportRevocationsHelp =
    "Usage: sigilmaker export-revocations FILE [--rid HEX]\n"
    "Writes the revocation list for terminal makers, as menu option L does: for\n"
    "every revocation of revoked.bin the RID, CA key index, serial number, date and\n"
    "reason, then the number of entries and a SHA-1 over the entries. FILE must not\n"
    "exist; it is created whole or not at all. No revoked.bin: a list of no entries.\n"
    "Standard output gets the file's SHA-256 and name, as sha256sum writes them.\n"
    "\n"
    "  --rid HEX  accepted, as every subcommand takes it; not needed here: each\n"
    "             revocation record holds its own RID\n"
    "  --help     show this help\n"
    "\n"
    "Exit status: 0 written; 1 not written (FILE exists or cannot be written,\n"
    "revoked.bin damaged or unreadable); 2 usage error.\n";

constexpr const char* kExportCertificateHelp =
    "Usage: sigilmaker export-certificate SERIAL [--dir DIR] [--revoked] [--rid HEX]\n"
    "Writes the .TXT and .XML files of the certificate with serial number SERIAL\n"
    "(6 hex digits) from certif.bin, as menu option 9 does, named expSERIAL.TXT and\n"
    "expSERIAL.XML in DIR (default: the working directory). Neither file may exist.\n"
    "A certificate that revoked.bin holds is refused, naming its revocation, unless\n"
    "--revoked is given (option 9 asks first).\n"
    "Standard output gets each file's SHA-256 and name, as sha256sum writes them.\n"
    "\n"
    "  --dir DIR  directory to write the files into\n"
    "  --revoked  export a revoked certificate all the same\n"
    "  --rid HEX  installation RID; else SIGILMAKER_RID, else sigilmaker.conf\n"
    "  --help     show this help\n"
    "\n"
    "Exit status: 0 written; 1 not written (no such certificate, its seal fails, it\n"
    "is revoked, a file exists or cannot be written, certif.bin or revoked.bin\n"
    "damaged or unreadable); 2 usage error or no RID.\n";

// print_written writes "SHA256  NAME" for each file an export wrote.
// print_written writes each file's line as sha256sum does, so that
// `sha256sum -c` reads it back and the digest is the journal's: lower case,
// and a name holding a backslash, a line feed or a carriage return escaped,
// its line marked by a leading backslash.
void print_written(OutStream& out, const Outcome& outcome) {
  for (int i = 0; i < outcome.file_count; ++i) {
    const WrittenFile& file = outcome.files[static_cast<std::size_t>(i)];
    char digest[2 * kSha256Size + 1];
    hex_encode_lower(digest, file.sha256.data(), static_cast<int>(kSha256Size));
    digest[2 * kSha256Size] = '\0';
    const bool escaped = std::strpbrk(file.name, "\\\n\r") != nullptr;
    out_printf(out, "%s%s  ", escaped ? "\\" : "", digest);
    for (const char* c = file.name; *c != '\0'; ++c) {
      switch (*c) {
        case '\\': out_printf(out, "\\\\"); break;
        case '\n': out_printf(out, "\\n"); break;
        case '\r': out_printf(out, "\\r"); break;
        default: out.write(c, 1); break;
      }
    }
    out_printf(out, "\n");
  }
}

// obtain_rid takes the RID for a command whose output holds it and makes it
// the run's; false when there is none (the resolver has said why).
bool obtain_rid(const CommandContext& io, const char* command, const char* option_value) {
  Rid rid{};
  if (io.resolve_rid == nullptr) {
    error_line(io.err, "%s: no installation RID", command);
    return false;
  }
  if (!io.resolve_rid(option_value, rid)) return false;
  set_installation_rid(rid);
  return true;
}

}  // namespace

// ----------------------------------------------------------------- commands

int run_keys_command(const CommandContext& io, const CommandLine& line) {
  OutputFormat format;
  if (!read_format(io, "keys", line.value(Option::kFormat), format) ||
      !obtain_rid(io, "keys", line.value(Option::kRid)))
    return kCommandUsage;
  CommandJournal journal(io, "keys");
  if (!journal.start()) return kCommandJournal;

  RecordWriter writer(io.out, format, kKeyColumns, static_cast<int>(std::size(kKeyColumns)));
  writer.begin();
  int invalid = 0;
  int records = 0;
  int listed = 0;
  CaKeyRecord record;
  const StoreRead read = scan_store(io.err, kCaKeyStoreName, -1, records, [&](const std::uint8_t* b) {
    ++listed;
    std::memcpy(record.bytes.data(), b, record.bytes.size());
    const bool valid = capk_checksum_ok(record);
    if (!valid) ++invalid;
    char expiry[8];
    bcd_month_text(key_expiry(record), expiry);
    const std::uint8_t index = ca_key_index(record);
    writer.begin_record();
    writer.hex(&index, 1);
    writer.number(key_bits(record));
    writer.number(public_exponent(record));
    writer.text(expiry);
    writer.number(custodian_count(record));
    writer.none();  // file or token: inside the custodians' encryption
    writer.boolean(valid);
    writer.hex(stored_checksum(record));
    writer.hex(ca_modulus(record));
    writer.end_record();
  });
  writer.end();
  if (invalid > 0)
    error_line(io.err, "%s: %d CA key record%s not valid (CAPK checksum or key length)", kCaKeyStoreName, invalid,
               invalid == 1 ? " is" : "s are");
  const int status = read != StoreRead::kFailed && invalid == 0 ? kCommandOk : kCommandFailed;
  return journal.record_ended(kListCaKeysEntry, listed, status,
                                read == StoreRead::kFailed ? ResultCode::kCaStoreDamaged : ResultCode::kCaKeyInvalid);
}

int run_certificates_command(const CommandContext& io, const CommandLine& line) {
  constexpr const char* kName = "certificates";
  OutputFormat format;
  if (!read_format(io, kName, line.value(Option::kFormat), format)) return kCommandUsage;
  CertificateFilter filter;
  if (const char* serial = line.value(Option::kSerial); serial != nullptr) {
    if (!parse_hex_text(serial, filter.serial, cert::kSerialSize))
      return usage_error(io, kName, "--serial takes 6 hex digits, not", serial);
    filter.by_serial = true;
  }
  if (const char* month = line.value(Option::kExpiringBefore); month != nullptr) {
    long months = 0;
    if (!parse_month_text(month, months)) return usage_error(io, kName, "--expiring-before takes YYYY-MM, not", month);
    filter.expiring_before = month;
  }
  if (const char* index = line.value(Option::kCaIndex); index != nullptr) {
    if (!parse_hex_text(index, &filter.ca_index, 1))
      return usage_error(io, kName, "--ca-index takes 2 hex digits, not", index);
    filter.by_ca_index = true;
  }

  CommandJournal journal(io, kName);
  if (!journal.start()) return kCommandJournal;
  RevocationSet& set = revocation_set();
  const bool revocations_known = set.load() == ResultCode::kSuccess;
  if (!revocations_known)
    error_line(io.err, "%s is damaged or cannot be read: revoked and reason are unknown", kRevocationStoreName);
  RecordWriter writer(io.out, format, kCertificateColumns, static_cast<int>(std::size(kCertificateColumns)));
  writer.begin();
  int invalid = 0;
  int records = 0;
  int listed = 0;
  const StoreRead read = scan_store(io.err, kCertificateStoreName, -1, records, [&](const std::uint8_t* b) {
    if (!certificate_matches(CertificateView(b), filter)) return;
    ++listed;
    if (!write_certificate(writer, format, b, revocations_known ? &set : nullptr)) ++invalid;
  });
  writer.end();
  if (invalid > 0)
    error_line(io.err, "%s: %d certificate record%s seal", kCertificateStoreName, invalid,
               invalid == 1 ? " fails its" : "s fail their");
  const int status = read != StoreRead::kFailed && invalid == 0 && revocations_known ? kCommandOk : kCommandFailed;
  const ResultCode failure = read == StoreRead::kFailed ? ResultCode::kCertificateStoreDamaged
                             : !revocations_known      ? ResultCode::kRevocationStoreDamaged
                                                       : ResultCode::kCertificateInvalid;
  return journal.record_ended(kListCertificatesEntry, listed, status, failure);
}

int run_revocations_command(const CommandContext& io, const CommandLine& line) {
  constexpr const char* kName = "revocations";
  OutputFormat format;
  if (!read_format(io, kName, line.value(Option::kFormat), format)) return kCommandUsage;
  CommandJournal journal(io, kName);
  if (!journal.start()) return kCommandJournal;

  RecordWriter writer(io.out, format, kRevocationColumns, static_cast<int>(std::size(kRevocationColumns)));
  writer.begin();
  int invalid = 0;
  int records = 0;
  int listed = 0;
  const StoreRead read = scan_store(io.err, kRevocationStoreName, -1, records, [&](const std::uint8_t* b) {
    ++listed;
    const RevocationView r(b);
    const bool valid = record_seal_ok(b);
    if (!valid) ++invalid;
    const std::uint8_t ca_index = revocation_ca_index(r);
    char date[11];
    writer.begin_record();
    writer.hex(revocation_serial(r));
    writer.hex(revocation_rid(r));
    writer.hex(&ca_index, 1);
    writer.text(iso_date(revocation_date(r), date));
    writer.text(revocation_reason_name(revocation_reason(r)));
    writer.digest(revocation_certificate_sha256(r));
    writer.boolean(valid);
    writer.end_record();
  });
  writer.end();
  if (invalid > 0)
    error_line(io.err, "%s: %d revocation record%s seal", kRevocationStoreName, invalid,
               invalid == 1 ? " fails its" : "s fail their");
  const int status = read != StoreRead::kFailed && invalid == 0 ? kCommandOk : kCommandFailed;
  return journal.record_ended(kListRevocationsEntry, listed, status, ResultCode::kRevocationStoreDamaged);
}

int run_export_revocations_command(const CommandContext& io, const CommandLine& line) {
  constexpr const char* kName = "export-revocations";
  if (line.operand_count == 0) {
    error_line(io.err, "%s: name the file to write; see sigilmaker %s --help", kName, kName);
    return kCommandUsage;
  }
  const char* path = line.operands[0];
  CommandJournal journal(io, kName);
  if (!journal.start()) return kCommandJournal;
  Outcome outcome = export_revocation_list_to(path);
  if (!journal.record(kExportRevocationListEntry, outcome)) return kCommandJournal;
  switch (outcome.result) {
    case ResultCode::kSuccess: print_written(io.out, outcome); return kCommandOk;
    case ResultCode::kFileExists:
      error_line(io.err, "%s: %s already exists; nothing was written", kName, path);
      break;
    case ResultCode::kRevocationStoreDamaged:
      error_line(io.err, "%s: %s is damaged or cannot be read; nothing was written", kName, kRevocationStoreName);
      break;
    default: error_line(io.err, "%s: %s cannot be written; nothing was left behind", kName, path); break;
  }
  return kCommandFailed;
}

int run_report_command(const CommandContext& io, const CommandLine& line) {
  if (line.operand_count == 0) {
    error_line(io.err, "report: name the report: expiry; see sigilmaker report --help");
    return kCommandUsage;
  }
  if (std::strcmp(line.operands[0], "expiry") != 0)
    return usage_error(io, "report", "the one report is expiry, not", line.operands[0]);
  OutputFormat format;
  if (!read_format(io, "report expiry", line.value(Option::kFormat), format)) return kCommandUsage;
  return run_expiry_report(io, line, format);
}

int run_export_keys_command(const CommandContext& io, const CommandLine& line) {
  constexpr const char* kName = "export-keys";
  if (line.operand_count == 0) {
    error_line(io.err, "%s: name the file to write; see sigilmaker %s --help", kName, kName);
    return kCommandUsage;
  }
  const char* path = line.operands[0];
  if (!obtain_rid(io, kName, line.value(Option::kRid))) return kCommandUsage;
  CommandJournal journal(io, kName);
  if (!journal.start()) return kCommandJournal;

  // The store is read whole before the file is made: a missing, unreadable
  // or damaged store leaves no file behind (the menu's option leaves an
  // empty or a partial one).
  int records = 0;
  switch (scan_store(io.err, kCaKeyStoreName, -1, records, [](const std::uint8_t*) {})) {
    case StoreRead::kWhole: break;
    case StoreRead::kAbsent:
      error_line(io.err, "%s: there is no %s in the working directory; nothing was written", kName, kCaKeyStoreName);
      return journal.record_ended(kExportCaPublicKeysEntry, 0, kCommandFailed, ResultCode::kKeyNotFound);
    case StoreRead::kFailed:
      return journal.record_ended(kExportCaPublicKeysEntry, 0, kCommandFailed, ResultCode::kCaStoreDamaged);
  }

  Outcome outcome = export_ca_public_keys_to(path);
  if (!journal.record(kExportCaPublicKeysEntry, outcome)) return kCommandJournal;
  switch (outcome.result) {
    case ResultCode::kSuccess: break;
    case ResultCode::kFileExists:
      error_line(io.err, "%s: %s already exists; nothing was written", kName, path);
      return kCommandFailed;
    case ResultCode::kKeyNotFound:
      error_line(io.err, "%s: there is no %s in the working directory; nothing was written", kName, kCaKeyStoreName);
      return kCommandFailed;
    case ResultCode::kCaStoreDamaged:
      error_line(io.err, "%s: %s is damaged or cannot be read; %s is not complete", kName, kCaKeyStoreName, path);
      return kCommandFailed;
    default:
      error_line(io.err, "%s: %s cannot be written; nothing was left behind", kName, path);
      return kCommandFailed;
  }
  print_written(io.out, outcome);
  // The export passes over a key whose checksum fails, as option 4 does;
  // the command names each one.
  int left_out = 0;
  CaKeyRecord record;
  scan_store(io.err, kCaKeyStoreName, records, records, [&](const std::uint8_t* b) {
    std::memcpy(record.bytes.data(), b, record.bytes.size());
    if (capk_checksum_ok(record)) return;
    ++left_out;
    error_line(io.err, "%s: CA key %02X is left out of %s: its CAPK checksum or key length is wrong", kName,
               ca_key_index(record), path);
  });
  return (left_out == 0 ? kCommandOk : kCommandFailed);
}

int run_export_certificate_command(const CommandContext& io, const CommandLine& line) {
  constexpr const char* kName = "export-certificate";
  if (line.operand_count == 0) {
    error_line(io.err, "%s: give the certificate's serial number; see sigilmaker %s --help", kName, kName);
    return kCommandUsage;
  }
  const char* serial_text = line.operands[0];
  std::uint8_t serial[cert::kSerialSize];
  if (!parse_hex_text(serial_text, serial, cert::kSerialSize))
    return usage_error(io, kName, "the serial number is 6 hex digits, not", serial_text);
  if (!obtain_rid(io, kName, line.value(Option::kRid))) return kCommandUsage;

  // The menu's default name, in the directory asked for.
  char base[4096];
  char serial_upper[7];
  hex_encode_str(serial_upper, serial, 3);
  const char* dir = line.value(Option::kDir);
  const int length = dir == nullptr || dir[0] == '\0'
                         ? std::snprintf(base, sizeof base, "exp%s", serial_upper)
                         : std::snprintf(base, sizeof base, "%s%sexp%s", dir,
                                         dir[std::strlen(dir) - 1] == '/' ? "" : "/", serial_upper);
  if (length < 0 || length + 4 >= static_cast<int>(sizeof base))
    return usage_error(io, kName, "the directory's name is too long:", dir);
  CommandJournal journal(io, kName);
  if (!journal.start()) return kCommandJournal;
  // Both names are looked at first: the menu would write the .TXT file and
  // then refuse an existing .XML one; here nothing is written at all then.
  char name[sizeof base + 4];
  for (const char* extension : {".TXT", ".XML"}) {
    std::snprintf(name, sizeof name, "%s%s", base, extension);
    if (file_exists(name) != 0) {
      error_line(io.err, "%s: %s already exists; nothing was written", kName, name);
      Outcome refused(ResultCode::kFileExists);
      refused.has_serial = true;
      std::memcpy(refused.serial.data(), serial, cert::kSerialSize);
      return journal.record(kExportCertificateEntry, refused) ? kCommandFailed : kCommandJournal;
    }
  }

  RevocationRecord revocation;
  Outcome outcome = export_certificate_unless_revoked(serial, base, line.has(Option::kRevoked), revocation);
  if (!journal.record(kExportCertificateEntry, outcome)) return kCommandJournal;
  switch (outcome.result) {
    case ResultCode::kSuccess: print_written(io.out, outcome); return kCommandOk;
    case ResultCode::kCertificateRevoked: {
      char date[11];
      const std::string_view on = iso_date(revocation_date(revocation), date);
      error_line(io.err,
                 "%s: certificate %s was revoked on %.*s (%s); nothing was written; give --revoked to export it all "
                 "the same",
                 kName, serial_upper, static_cast<int>(on.size()), on.data(),
                 revocation_reason_name(revocation_reason(revocation)));
      break;
    }
    case ResultCode::kRevocationStoreDamaged:
      error_line(io.err, "%s: %s is damaged or cannot be read: whether %s is revoked cannot be told; nothing was written",
                 kName, kRevocationStoreName, serial_upper);
      break;
    case ResultCode::kCertificateNotFound:
      error_line(io.err, "%s: no certificate with serial number %s in %s", kName, serial_upper, kCertificateStoreName);
      break;
    case ResultCode::kCertificateStoreDamaged:
      error_line(io.err, "%s: %s is damaged or cannot be read", kName, kCertificateStoreName);
      break;
    case ResultCode::kCertificateInvalid:
      error_line(io.err, "%s: the record of certificate %s fails its seal; nothing was written", kName, serial_upper);
      break;
    case ResultCode::kFileExists:
      error_line(io.err, "%s: %s.TXT or %s.XML appeared meanwhile; it was not overwritten", kName, base, base);
      break;
    default: error_line(io.err, "%s: %s.TXT and %s.XML cannot be written", kName, base, base); break;
  }
  for (int i = 0; i < outcome.file_count; ++i)
    error_line(io.err, "%s: %s was written before the failure and stays", kName,
               outcome.files[static_cast<std::size_t>(i)].name);
  return kCommandFailed;
}

namespace {

constexpr const char* kTokensHelp =
    "Usage: sigilmaker tokens [--format text|json|csv] [--pkcs11-module PATH|NAME]\n"
    "                         [--rid HEX]\n"
    "Lists the tokens in the slots of a PKCS#11 module (label, serial number,\n"
    "model, manufacturer, flags by name as pkcs11-tool shows them, user PIN state)\n"
    "and the key objects each shows without a login, by CKA_ID. With the\n"
    "installation RID each object is named by the CA key of cak.bin it belongs to:\n"
    "\"orphan\" for this installation's RID and an index cak.bin has no record of\n"
    "(left by an interrupted creation), \"other\" for any other CKA_ID; without\n"
    "one, by its CKA_ID only.\n"
    "\n"
    "Fields (JSON, CSV: one record per key object, or per token that shows none):\n"
    "slot, label, serial, model, manufacturer, flags (the CKF_ bits), flag_names,\n"
    "pin (ok, count_low, final_try, locked or not_initialised), object\n"
    "(private_key or public_key), cka_id (hex), belongs (ca_key, orphan or other)\n"
    "and ca_index (hex); null (empty in CSV) where there is none or no RID.\n"
    "\n"
    "  --format FORMAT       text (the default: each token, its objects below it),\n"
    "                        json or csv\n"
    "  --pkcs11-module PATH  the module, or a p11-kit module's name; else\n"
    "                        SIGILMAKER_PKCS11_MODULE, else sigilmaker.conf\n"
    "  --rid HEX             installation RID; else SIGILMAKER_RID, else\n"
    "                        sigilmaker.conf, else none\n"
    "  --help                show this help\n"
    "\n"
    "Exit status: 0 done (no token at all included, which standard error names);\n"
    "1 the module failed while listing, or cak.bin damaged or unreadable; 2 usage\n"
    "error, no module given, or a module that cannot be used.\n";

constexpr Column kTokenColumns[] = {
    {"slot", nullptr, 0},   {"label", nullptr, 0},  {"serial", nullptr, 0},   {"model", nullptr, 0},
    {"manufacturer", nullptr, 0}, {"flags", nullptr, 0}, {"flag_names", nullptr, 0}, {"pin", nullptr, 0},
    {"object", nullptr, 0}, {"cka_id", nullptr, 0}, {"belongs", nullptr, 0},  {"ca_index", nullptr, 0},
};

// The user PIN's state as the token's flags tell it: for people, and for scripts.
struct PinStateName {
  const char* text;
  const char* field;
};
PinStateName pin_state_name(const TokenView& view) {
  if (view.pin.locked) return {"locked", "locked"};
  if (view.pin.final_try) return {"final try", "final_try"};
  if (view.pin.count_low) return {"count low", "count_low"};
  if (!view.user_pin_initialised) return {"not initialised", "not_initialised"};
  return {"ok", "ok"};
}

// What a key object belongs to, where the installation RID is known.
enum class Belongs : std::uint8_t { kUnknown, kCaKey, kOrphan, kOther };

// TokenListing writes the tokens in one of the three formats: the text a
// tree, each token and its objects below it; JSON and CSV one record per
// key object, the token's fields repeated, or one per token that shows none.
class TokenListing {
 public:
  TokenListing(OutStream& out, OutputFormat format)
      : out_(out), format_(format), writer_(out, format, kTokenColumns, static_cast<int>(std::size(kTokenColumns))) {}
  void begin() {
    if (format_ != OutputFormat::kText) writer_.begin();
  }
  void token(const TokenView& v) {
    token_ = &v;
    token_flag_names(v.flags, flag_names_, sizeof flag_names_);
    if (format_ == OutputFormat::kText)
      out_printf(out_, "slot %lu: \"%s\" serial %s model \"%s\" manufacturer \"%s\" PIN %s\n  flags: %s\n", v.slot,
                 v.label, v.serial, v.model, v.manufacturer, pin_state_name(v).text, flag_names_);
  }
  // no_objects ends a token that shows no key object.
  void no_objects() {
    if (format_ == OutputFormat::kText) return;
    token_fields();
    for (int i = 0; i < 4; ++i) writer_.none();
    writer_.end_record();
  }
  void object(const TokenObjectView& o, Belongs belongs, std::uint8_t index) {
    const std::size_t id_size = std::min(o.id_size, sizeof o.id);
    if (format_ == OutputFormat::kText) {
      char id[2 * sizeof o.id + 1] = {};
      hex_encode(id, o.id, static_cast<int>(id_size));
      out_printf(out_, "  %s key CKA_ID %s", o.is_private_key ? "private" : "public", id);
      switch (belongs) {
        case Belongs::kUnknown: out_printf(out_, "\n"); break;
        case Belongs::kCaKey: out_printf(out_, ": CA key %02X\n", index); break;
        case Belongs::kOrphan: out_printf(out_, ": orphan\n"); break;
        case Belongs::kOther: out_printf(out_, ": other\n"); break;
      }
      return;
    }
    token_fields();
    writer_.text(o.is_private_key ? "private_key" : "public_key");
    writer_.hex(o.id, id_size);
    if (belongs == Belongs::kUnknown) {
      writer_.none();
    } else {
      writer_.text(belongs == Belongs::kCaKey ? "ca_key" : belongs == Belongs::kOrphan ? "orphan" : "other");
    }
    if (belongs == Belongs::kCaKey || belongs == Belongs::kOrphan) {
      writer_.hex(&index, 1);
    } else {
      writer_.none();
    }
    writer_.end_record();
  }
  void end() {
    if (format_ != OutputFormat::kText) writer_.end();
  }

 private:
  void token_fields() {
    const TokenView& v = *token_;
    writer_.begin_record();
    writer_.number(static_cast<long long>(v.slot));
    writer_.text(v.label);
    writer_.text(v.serial);
    writer_.text(v.model);
    writer_.text(v.manufacturer);
    writer_.number(static_cast<long long>(v.flags));
    writer_.text(flag_names_);
    writer_.text(pin_state_name(v).field);
  }
  OutStream& out_;
  OutputFormat format_;
  RecordWriter writer_;
  const TokenView* token_ = nullptr;
  char flag_names_[512] = {};
};

// optional_rid takes the RID for a command that can do without one: none
// given anywhere is no RID (false, no line); one given that is not valid
// is a usage error (false after the resolver's line, faulty set).
bool optional_rid(const CommandContext& io, const char* command, const char* option_value, bool& faulty) {
  faulty = false;
  char text[kRidConfigLimit];
  if (option_value == nullptr && std::getenv("SIGILMAKER_RID") == nullptr &&
      !read_config_value("sigilmaker.conf", "rid", text, sizeof text))
    return false;
  faulty = !obtain_rid(io, command, option_value);
  return !faulty;
}

}  // namespace

int run_tokens_command(const CommandContext& io, const CommandLine& line) {
  constexpr const char* kName = "tokens";
  OutputFormat format;
  if (!read_format(io, kName, line.value(Option::kFormat), format)) return kCommandUsage;
  static char module_text[kRidConfigLimit];
  const char* module = line.value(Option::kPkcs11Module);
  if (module == nullptr) module = std::getenv("SIGILMAKER_PKCS11_MODULE");
  if (module == nullptr && read_config_value("sigilmaker.conf", "pkcs11_module", module_text, sizeof module_text))
    module = module_text;
  if (module == nullptr || module[0] == '\0') {
    error_line(io.err, "%s: no PKCS#11 module; give it with --pkcs11-module PATH", kName);
    return kCommandUsage;
  }
  bool rid_faulty = false;
  const bool has_rid = optional_rid(io, kName, line.value(Option::kRid), rid_faulty);
  if (rid_faulty) return kCommandUsage;
  static char resolved[512];
  const char* path = module;
  if (std::strchr(module, '/') == nullptr) {
    if (!resolve_module_name(module, resolved, sizeof resolved)) {
      error_line(io.err, "%s: \"%s\" is no p11-kit module's name (no %s.module file)", kName, module, module);
      return kCommandUsage;
    }
    path = resolved;
  }
  char detail[512];
  if (const TokenOpen loaded = load_token_module(path, detail, sizeof detail); loaded != TokenOpen::kReady) {
    char fault[1024];
    module_fault_text(loaded, path, detail, fault, sizeof fault);
    error_line(io.err, "%s: %s", kName, fault);
    return kCommandUsage;
  }
  CommandJournal journal(io, kName);
  if (!journal.start()) {
    close_token();
    return kCommandJournal;
  }
  // Which indexes cak.bin holds: only an object of this installation's RID can be told by it.
  bool in_store[256] = {};
  StoreRead read = StoreRead::kWhole;
  if (has_rid) {
    int records = 0;
    read = scan_store(io.err, kCaKeyStoreName, -1, records,
                      [&](const std::uint8_t* b) { in_store[ca_key_index(CaKeyView(b))] = true; });
  }
  static TokenView views[64];
  static TokenObjectView objects[256];
  std::size_t count = 0;
  bool ok = token_views(views, std::size(views), count);
  const Rid& rid = installation_rid();
  TokenListing listing(io.out, format);
  listing.begin();
  std::size_t listed = 0;
  for (; ok && listed < count; ++listed) {
    const TokenView& v = views[listed];
    listing.token(v);
    std::size_t found = 0;
    // A token not yet initialised holds nothing and opens no session.
    if (v.initialised && !token_object_views(v.slot, objects, std::size(objects), found)) {
      ok = false;
      break;
    }
    if (found == 0) listing.no_objects();
    for (std::size_t i = 0; i < found; ++i) {
      const TokenObjectView& o = objects[i];
      const bool ours = o.id_size == rid.size() + 1 && std::memcmp(o.id, rid.data(), rid.size()) == 0;
      const std::uint8_t index = ours ? o.id[rid.size()] : 0;
      const Belongs belongs = !has_rid          ? Belongs::kUnknown
                              : !ours           ? Belongs::kOther
                              : in_store[index] ? Belongs::kCaKey
                                                : Belongs::kOrphan;
      listing.object(o, belongs, index);
    }
  }
  listing.end();
  close_token();
  if (!ok) {
    error_line(io.err, "%s: the module failed while listing its tokens", kName);
    // A token that fails is what custody calls a CA key not valid.
    return journal.record_ended(kListTokensEntry, static_cast<int>(listed), kCommandFailed, ResultCode::kCaKeyInvalid);
  }
  if (count == 0) error_line(io.err, "%s: PKCS#11 module \"%s\" shows no token in any slot", kName, path);
  const int status = read != StoreRead::kFailed ? kCommandOk : kCommandFailed;
  return journal.record_ended(kListTokensEntry, static_cast<int>(count), status, ResultCode::kCaStoreDamaged);
}

namespace {

constexpr const char* kVerifyJournalHelp =
    "Usage: sigilmaker --verify-journal [--head HEX] [--rid HEX]\n"
    "Checks journal.log against the stores in the working directory, under shared\n"
    "locks, asking nothing: every line an entry, seq without gaps, every prev the\n"
    "SHA-256 of the line before, every record of every store accounted for once.\n"
    "Other options of the program may stand before --verify-journal.\n"
    "\n"
    "  --head HEX  the 64 hexadecimal digits of a head written down earlier: some\n"
    "              line of the journal must have it\n"
    "  --rid HEX   accepted, as every command that reads the stores takes it; not\n"
    "              needed here\n"
    "  --help      show this help\n"
    "\n"
    "Exit status: 0 all holds; 1 a fault found (each named on standard error);\n"
    "2 usage error.\n";

int run_verify_journal_command(const CommandContext& io, const CommandLine& line) {
  return verify_journal(io.out, io.err, line.value(Option::kHead));
}

using enum Option;

// The menu's row first: its help is main's, which knows the stores and the
// token settings.
constexpr CommandRule kCommandTable[] = {
    {.name = nullptr, .options = option_set(kRid, kPkcs11Module, kPkcs11Token, kHelp, kVersion, kVerifyJournal)},
    {.name = "--verify-journal",
     .options = kCommonOptions | option_set(kVerifyJournal, kHead),
     .help = kVerifyJournalHelp,
     .run = run_verify_journal_command},
    {"keys", kCommonOptions | option_set(kFormat), 0, "keys [--format text|json|csv]", "list the CA keys", kKeysHelp,
     run_keys_command},
    {"certificates", kCommonOptions | option_set(kFormat, kSerial, kExpiringBefore, kCaIndex), 0,
     "certificates [--format ...] [filters]", "list the certificates", kCertificatesHelp, run_certificates_command},
    {"export-keys", kCommonOptions, 1, "export-keys FILE", "write the CA public key export file", kExportKeysHelp,
     run_export_keys_command},
    {"export-certificate", kCommonOptions | option_set(kDir, kRevoked), 1, "export-certificate SERIAL [--dir DIR]",
     "write a certificate's .TXT and .XML files", kExportCertificateHelp, run_export_certificate_command},
    {"report", kCommonOptions | option_set(kWithin, kAsOf, kFormat), 1, "report expiry [--within MONTHS]",
     "what has expired or expires soon", kReportHelp, run_report_command},
    {"revocations", kCommonOptions | option_set(kFormat), 0, "revocations [--format text|json|csv]",
     "list the revoked certificates", kRevocationsHelp, run_revocations_command},
    {"export-revocations", kCommonOptions, 1, "export-revocations FILE", "write the revocation list",
     kExportRevocationsHelp, run_export_revocations_command},
    {"tokens", kCommonOptions | option_set(kFormat, kPkcs11Module), 0, "tokens [--format ...] [--pkcs11-module PATH]",
     "list a PKCS#11 module's tokens and key objects", kTokensHelp, run_tokens_command},
    {"minutes", kCommonOptions | option_set(kFrom, kTo, kSince, kFormat), 0, "minutes [--from SEQ] [--format html]",
     "the minutes of a ceremony, from the journal", kMinutesHelp, run_minutes_command},
};

}  // namespace

std::span<const CommandRule> command_table() { return kCommandTable; }

int run_command(const CommandContext& io, const ParsedCommandLine& parsed, const CommandLine& line) {
  if (parsed.fault != ArgumentFault::kNone) {
    write_argument_fault(io.err, parsed);
    return kCommandUsage;
  }
  if (line.has(Option::kHelp)) {
    io.out.write(parsed.command->help, std::strlen(parsed.command->help));
    return kCommandOk;
  }
  return parsed.command->run(io, line);
}

int run_command_on_standard_streams(const ParsedCommandLine& parsed, const CommandLine& line,
                                    RidResolver resolve_rid) {
  FdStream out(1);
  FdStream err(2);
  const CommandContext io{out, err, resolve_rid};
  int status = run_command(io, parsed, line);
  if (!out.finish()) {
    error_line(err, "%s: standard output cannot be written: %s", parsed.command->name, std::strerror(out.error()));
    status = kCommandFailed;
  }
  err.finish();
  return status;
}
