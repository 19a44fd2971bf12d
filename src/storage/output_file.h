// Text output files handed to issuers and terminal makers: created
// exclusively (an existing file is never overwritten) and written with CR LF
// line ends on every platform. Each file keeps the SHA-256 of the bytes it
// put on the disk, for the outcome of the operation that wrote it.
#pragma once
#include <cstdio>

#include "base/out_stream.h"
#include "base/outcome.h"
#include "base/result_code.h"
#include "crypto/sha256.h"

class OutputFile : public OutStream {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // create makes the file only if the name is free: kSuccess; kFileExists when an entry of
  // any kind takes it (a FIFO, a directory or a dangling link included;
  // none of them is opened or followed); kWriteFailed when it cannot be created.
  ResultCode create(const char* name);
  // write turns every "\n" into CR LF.
  void write(const char* data, std::size_t n) override;
  // close flushes, syncs and closes; returns false when any of that failed.
  bool close();
  // finish closes the file and removes it when it did not reach the disk
  // whole, so no half-written file is handed on; false in that case.
  bool finish();
  // sha256 is the digest of every byte handed to the file, each line end as
  // the CR LF written; it is complete once the file is closed.
  const Sha256Digest& sha256() const { return digest_; }

 private:
  // put writes n bytes as they are and digests them.
  void put(const char* data, std::size_t n);

  std::FILE* file_ = nullptr;
  bool failed_ = false;
  char name_[4096] = {};
  // Digested as written, so the digest is of the very bytes in the file
  // without reading it back.
  Sha256Context hash_;
  Sha256Digest digest_{};
};

// name_output_fault writes the line that says why a file could not be
// made, when the file system can tell: something of that name is there
// already, or a folder of its path is missing. True when it wrote one.
bool name_output_fault(OutStream& out, const char* name);
