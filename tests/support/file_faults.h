// Fault injection for the tests: one object installs the file-operation
// hook of storage/file_faults.h for its lifetime, counts the operations it
// sees and fails the ones a test picks.
#pragma once
#include <functional>
#include <optional>

#include "storage/file_faults.h"

// FileFaults is installed from construction to destruction; only one may be
// alive at a time. Until told otherwise it fails nothing and only counts.
class FileFaults {
 public:
  FileFaults();
  ~FileFaults();
  FileFaults(const FileFaults&) = delete;
  FileFaults& operator=(const FileFaults&) = delete;

  // fail_nth fails the nth operation from now (1 is the next one); 0 fails
  // none. The count of operations starts again.
  void fail_nth(int n);
  // fail_nth(op, n) fails the nth operation of kind op from now.
  void fail_nth(FileOp op, int n);
  // fail_every fails every operation of kind op from now.
  void fail_every(FileOp op);
  // on_each hands every operation to callback instead, whose answer says
  // whether it fails.
  void on_each(std::function<bool(FileOp)> callback);
  // operations is the number of operations seen since the last change of plan.
  int operations() const { return seen_; }

 private:
  static bool hook(FileOp op);
  void restart();

  int seen_ = 0;
  int matched_ = 0;  // operations of the chosen kind (any kind when none is chosen)
  int fail_at_ = 0;
  bool every_ = false;
  std::optional<FileOp> kind_;
  std::function<bool(FileOp)> callback_;
};
