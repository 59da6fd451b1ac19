#pragma once
// Where log lines go: a descriptor (standard output or error) written
// without ever blocking the writer. While the reader keeps up (the common
// case) a line is written at once, as one write(2) or send(2) under the
// sink's lock. When the reader stalls (a pipe nobody reads, journald's
// stream socket backed up), the rest waits in a bounded queue that a thread
// of the sink writes as the reader takes it; lines that do not fit are
// dropped and counted, and one line saying how many is written where they
// are missing. Lines keep their order. A write that fails (EPIPE: the reader
// went away) drops its lines, counted too; SIGPIPE must be ignored (main does).
//
// The sink writes to the descriptor number it was given, whatever that
// descriptor is at the time (tests send standard output elsewhere for a
// while). A socket is written with MSG_DONTWAIT; anything else is written as
// it is, so a pipe or a terminal must be non-blocking for a write never to
// wait: MakeNonBlocking does that at start. A regular file never stalls, and
// lines of two threads land whole there without the lock.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace vg::log {

// Puts a private non-blocking description of the pipe or terminal at `fd`
// in its place (opened anew through /proc: O_NONBLOCK on the inherited one
// would change it for the shell or whoever shares it). Regular files and
// sockets are left as they are. False when it could not be done.
bool MakeNonBlocking(int fd);

class Sink {
 public:
  // The text of the line that reports `dropped` lines missing before it ('\n' ended).
  using Report = std::function<std::string(uint64_t dropped)>;
  static constexpr size_t kDefaultQueueBytes = 4 << 20;

  // `fd` stays owned by the caller.
  Sink(int fd, Report report, size_t queue_bytes = kDefaultQueueBytes);
  ~Sink();
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  // Whole lines (one or many). Never waits for the reader.
  void Write(std::string_view text);
  // Waits until every queued line is written, `wait` at most; true when it was.
  bool Flush(std::chrono::milliseconds wait);

  // Lines dropped so far (queue full, or the reader gone).
  uint64_t dropped() const;
  // Bytes waiting in the queue now.
  size_t queued() const;

 private:
  // Writes `text` without waiting: the bytes taken (fewer when the reader
  // is full); -1 when the write failed (the reader is gone, a full disk).
  ssize_t TryWrite(std::string_view text);
  void Enqueue(std::string_view text);  // under mu_
  void Drop(std::string_view text);     // under mu_
  void StartWriter();                   // under mu_
  void WriterLoop();
  size_t Pending() const { return queue_.size() - head_; }  // under mu_

  int fd_;
  bool socket_;  // fd_ was a socket when the sink was made (send(2) is tried first)
  Report report_;
  size_t limit_;

  mutable std::mutex mu_;
  std::condition_variable work_;     // the writer waits for queued lines
  std::condition_variable drained_;  // Flush waits for an empty queue
  std::string queue_;                // from head_ on: bytes not yet written, whole lines but for the first
  size_t head_ = 0;
  size_t gap_ = 0;  // lines dropped since the last report
  uint64_t dropped_ = 0;
  bool writer_ = false;  // the writer thread runs
  bool stop_ = false;
  std::thread writer_thread_;
};

}  // namespace vg::log
