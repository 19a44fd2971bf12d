// The real binary on the slave side of a pseudo-terminal, driven from the
// master side as an operator's keyboard and screen. As a job the binary runs
// the way a shell starts it (own process group, the terminal's foreground
// group, under a session leader), so that job-control stops really stop it.
#pragma once
#include <sys/types.h>
#include <termios.h>

#include <string>

class PtySession {
 public:
  enum class Start {
    kSessionLeader,  // the binary leads its own session (its stops are ignored by the kernel)
    kShellJob,       // a small shell leads the session and runs the binary as its foreground job
  };
  explicit PtySession(const std::string& dir, Start start = Start::kSessionLeader);
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // read_until collects output until text appears after the last mark (or a
  // timeout) and moves the mark past it.
  bool read_until(const std::string& text, int timeout_ms = 10000);
  // settle reads whatever arrives within ms and returns everything after the
  // mark, then moves the mark to the end.
  std::string settle(int ms);
  void send(const std::string& keys);
  // wait_exit reaps the binary (through the shell as a job) and returns its
  // wait status, -1 when it has not ended within the timeout.
  int wait_exit(int timeout_ms = 10000);
  termios now() const;
  // set_settings changes the terminal's settings from outside, as a shell
  // does while its job is stopped.
  void set_settings(const termios& t);
  const termios& before() const { return before_; }
  void signal_child(int sig);
  // process_state is the binary's state letter from /proc/PID/stat ('T' when
  // stopped), or '?' when it cannot be read.
  char process_state() const;
  // wait_for_state polls process_state until it is want (or a timeout).
  bool wait_for_state(char want, int timeout_ms = 10000) const;
  // wait_for_settings polls the terminal until its local modes, masked,
  // equal want (or a timeout).
  bool wait_for_local_modes(tcflag_t mask, tcflag_t want, int timeout_ms = 10000) const;
  const std::string& screen() const { return screen_; }

 private:
  void pump(int ms);
  int master_ = -1, slave_ = -1;
  pid_t child_ = -1;    // the process this side forked and reaps
  pid_t program_ = -1;  // the binary itself
  termios before_{};
  std::string screen_;
  std::size_t mark_ = 0;
};

// same_settings compares the modes and control characters of two settings.
bool same_settings(const termios& a, const termios& b);
