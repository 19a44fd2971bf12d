// Reading and appending the two record stores (cak.bin, certif.bin): whole
// 1024-byte records only, and an append either lands whole and synced to the
// disk or leaves the store exactly as long as it was.
#pragma once
#include <sys/types.h>

#include <cstdint>

// Reads a store from its start, one record at a time.
class StoreReader {
 public:
  explicit StoreReader(const char* path);
  ~StoreReader();
  StoreReader(const StoreReader&) = delete;
  StoreReader& operator=(const StoreReader&) = delete;
  // is_open is false when the store cannot be opened for reading.
  bool is_open() const { return fd_ >= 0; }
  // read_record reads up to 1024 bytes into image and returns the count:
  // 1024 a record, 0 the end, anything else (-1 a read error) a damaged store.
  int read_record(std::uint8_t* image);

 private:
  // Records are handed out from a buffer refilled 64 at a time: one system
  // call per record made a scan of a large register several times slower.
  static constexpr int kBufferSize = 64 * 1024;
  int fd_;
  int buffered_ = 0;  // bytes in buffer_
  int next_ = 0;      // first byte not yet handed out
  bool failed_ = false;
  std::uint8_t buffer_[kBufferSize];
};

// append_record appends one 1024-byte image to path (created with
// create_mode when absent), flushes and syncs it. Returns 0, or 7 with the
// store cut back to its former length after any failure.
int append_record(const char* path, const std::uint8_t* image, mode_t create_mode);
