// The tests' file-fault injector.
#include "support/file_faults.h"

#include <cstdlib>
#include <utility>

namespace {
// Connects the storage hook, a static function without an object, to the one live plan through
// g_active. Choosing a plan clears the previous one and its counts. Each operation is then counted
// and judged by the callback, or else by kind and position.
FileFaults* g_active = nullptr;
}  // namespace

FileFaults::FileFaults() {
  // Two at once would silently replace each other's plan.
  if (g_active != nullptr) std::abort();
  g_active = this;
  set_file_fault_hook(&FileFaults::hook);
}

FileFaults::~FileFaults() {
  set_file_fault_hook(nullptr);
  g_active = nullptr;
}

void FileFaults::restart() {
  seen_ = 0;
  matched_ = 0;
  fail_at_ = 0;
  every_ = false;
  kind_.reset();
  callback_ = nullptr;
}

void FileFaults::fail_nth(int n) {
  restart();
  fail_at_ = n;
}

void FileFaults::fail_nth(FileOp op, int n) {
  restart();
  kind_ = op;
  fail_at_ = n;
}

void FileFaults::fail_every(FileOp op) {
  restart();
  kind_ = op;
  every_ = true;
}

void FileFaults::on_each(std::function<bool(FileOp)> callback) {
  restart();
  callback_ = std::move(callback);
}

bool FileFaults::hook(FileOp op) {
  FileFaults& f = *g_active;
  ++f.seen_;
  if (f.callback_) return f.callback_(op);
  // Other kinds do not advance matched_, so failing the second A in A, B, A hits the third
  // operation.
  if (f.kind_ && op != *f.kind_) return false;
  ++f.matched_;
  return f.every_ || f.matched_ == f.fail_at_;
}
