// The subcommands' JSON and CSV read back by real parsers: python3's json
// and csv modules in a child process, never by code of the program. Each
// value comes back tagged with its JSON type, so a number written as a
// string (or the reverse) is seen.
#pragma once
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "support/hex.h"
#include "support/scripted_terminal.h"

// One JSON object as (name, tagged value) pairs in document order: "s:" and
// the text of a string, "n:" and the digits of an integer, "b:true",
// "b:false", "z:" for null, "x:" and the JSON of anything else.
using ParsedObject = std::vector<std::pair<std::string, std::string>>;

struct ParsedJson {
  bool ok = false;
  std::string error;  // the parser's complaint when not ok
  ParsedObject top;   // the document's members but records
  std::vector<ParsedObject> records;
};

namespace structured_output_detail {

// run_python runs script over data, both in temporary files, and gives what
// it prints; ok is false when it exits with a failure.
inline std::string run_python(const char* script, const std::string& data, bool& ok) {
  char script_path[] = "/tmp/sigil-parse-XXXXXX";
  char data_path[] = "/tmp/sigil-data-XXXXXX";
  const int script_fd = mkstemp(script_path);
  const int data_fd = mkstemp(data_path);
  ok = false;
  if (script_fd < 0 || data_fd < 0) return "mkstemp failed";
  close(script_fd);
  close(data_fd);
  write_file(script_path, script);
  write_file(data_path, data);
  // Debian's own interpreter when there is one: a version manager's shim in
  // PATH can take seconds to start.
  const char* python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
  const std::string command = std::string(python) + " " + script_path + " " + data_path + " 2>&1";
  std::string output;
  if (std::FILE* pipe = popen(command.c_str(), "r"); pipe != nullptr) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    ok = pclose(pipe) == 0;
  }
  unlink(script_path);
  unlink(data_path);
  return output;
}

inline std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

inline ParsedObject object_of(const std::string& line) {
  ParsedObject object;
  if (line.empty()) return object;
  for (const std::string& member : split(line, '\x1e')) {
    const std::vector<std::string> parts = split(member, '\x1f');
    if (parts.size() != 2) continue;
    const std::string& tagged = parts[1];
    // Strings travel as hex of their UTF-8 bytes, so any text survives the line format.
    object.emplace_back(parts[0], tagged.rfind("s:", 0) == 0 ? "s:" + hex_bytes(tagged.substr(2)) : tagged);
  }
  return object;
}

}  // namespace structured_output_detail

// parse_json_document reads text as one JSON document (strictly: a
// duplicated member, a constant like NaN or trailing text fails), an object
// holding a "records" array of objects.
inline ParsedJson parse_json_document(const std::string& text) {
  static constexpr const char* kScript = R"PY(
import json, sys
def pairs(items):
    names = [k for k, _ in items]
    if len(names) != len(set(names)):
        raise ValueError("duplicated member")
    return dict(items)
def bad_constant(name):
    raise ValueError("constant " + name)
with open(sys.argv[1], "rb") as f:
    doc = json.loads(f.read().decode("utf-8"), object_pairs_hook=pairs, parse_constant=bad_constant)
def tag(v):
    if v is None: return "z:"
    if isinstance(v, bool): return "b:" + ("true" if v else "false")
    if isinstance(v, int): return "n:" + str(v)
    if isinstance(v, str): return "s:" + v.encode("utf-8").hex()
    return "x:" + json.dumps(v)
def line(obj):
    return "\x1e".join(k + "\x1f" + tag(v) for k, v in obj.items() if k != "records")
print(line(doc))
for record in doc["records"]:
    print(line(record))
)PY";
  ParsedJson parsed;
  bool ok = false;
  const std::string output = structured_output_detail::run_python(kScript, text, ok);
  if (!ok) {
    parsed.error = output;
    return parsed;
  }
  std::vector<std::string> lines = structured_output_detail::split(output, '\n');
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  if (lines.empty()) {
    parsed.error = "no output";
    return parsed;
  }
  parsed.ok = true;
  parsed.top = structured_output_detail::object_of(lines[0]);
  for (std::size_t i = 1; i < lines.size(); ++i)
    parsed.records.push_back(structured_output_detail::object_of(lines[i]));
  return parsed;
}

// parse_csv reads text with python's csv reader in strict mode (a stray
// quote fails); ok false with the complaint as the only cell otherwise.
inline std::vector<std::vector<std::string>> parse_csv(const std::string& text, bool& ok) {
  static constexpr const char* kScript = R"PY(
import csv, sys
with open(sys.argv[1], newline="", encoding="utf-8") as f:
    for row in csv.reader(f, strict=True):
        print("\x1e".join(cell.encode("utf-8").hex() for cell in row))
)PY";
  const std::string output = structured_output_detail::run_python(kScript, text, ok);
  std::vector<std::vector<std::string>> rows;
  if (!ok) {
    rows.push_back({output});
    return rows;
  }
  for (const std::string& line : structured_output_detail::split(output, '\n')) {
    if (line.empty()) continue;
    std::vector<std::string> row;
    for (const std::string& cell : structured_output_detail::split(line, '\x1e')) row.push_back(hex_bytes(cell));
    rows.push_back(row);
  }
  return rows;
}
