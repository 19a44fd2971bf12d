// Text output files handed to issuers and terminal makers: created
// exclusively (an existing file is never overwritten) and written with CR LF
// line ends on every platform.
#pragma once
#include <cstdio>

#include "base/out_stream.h"
#include "base/result_code.h"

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

 private:
  std::FILE* file_ = nullptr;
  bool failed_ = false;
  char name_[4096] = {};
};
