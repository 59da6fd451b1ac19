#include "app/log_sink.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace vg::log {

namespace {

size_t Lines(std::string_view text) { return std::max<size_t>(1, std::ranges::count(text, '\n')); }

}  // namespace

bool MakeNonBlocking(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  if (S_ISREG(st.st_mode) || S_ISSOCK(st.st_mode)) return true;
  int own = ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (own < 0) return false;  // no /proc, or a FIFO without a reader (whose writes fail anyway)
  const bool moved = ::dup2(own, fd) == fd;
  ::close(own);
  return moved;
}

Sink::Sink(int fd, Report report, size_t queue_bytes) : fd_(fd), report_(std::move(report)), limit_(queue_bytes) {
  struct stat st;
  socket_ = fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

Sink::~Sink() {
  {
    std::lock_guard g(mu_);
    stop_ = true;
  }
  work_.notify_all();
  if (writer_thread_.joinable()) writer_thread_.join();
}

ssize_t Sink::TryWrite(std::string_view text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = socket_ ? ::send(fd_, text.data() + done, text.size() - done, MSG_DONTWAIT | MSG_NOSIGNAL)
                        : ::write(fd_, text.data() + done, text.size() - done);
    if (n >= 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == ENOTSOCK && socket_) {
      socket_ = false;  // the descriptor was replaced by another kind
      continue;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) break;
    return -1;  // EPIPE (SIGPIPE is ignored), a full disk, ...: nowhere to write to
  }
  return static_cast<ssize_t>(done);
}

// A write(2) to a regular file lands whole: the kernel holds the file's
// offset and its inode for it, so lines of two threads never interleave
// there. A pipe, a socket or a terminal may split a long write.
bool LandsWhole(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

void Sink::Write(std::string_view text) {
  // The lock is taken when it is free. When another thread holds it, a
  // write to a regular file goes ahead without it, so that an I/O thread
  // does not sleep while the other one writes; anything else waits for the
  // lock, which is never held across a wait for the reader.
  std::unique_lock g(mu_, std::try_to_lock);
  if (!g.owns_lock()) {
    if (LandsWhole(fd_)) {
      while (!text.empty()) {
        ssize_t n = ::write(fd_, text.data(), text.size());
        if (n < 0) {
          if (errno == EINTR) continue;
          return;  // nowhere to log to (a full disk)
        }
        text.remove_prefix(static_cast<size_t>(n));
      }
      return;
    }
    g.lock();
  }
  if (Pending() == 0) {
    const std::string_view lines = text;
    // Lines dropped before, while nothing waits (their write failed): told first.
    std::string joined;
    if (gap_ > 0) {
      joined = report_(gap_) + std::string(text);
      text = joined;
    }
    ssize_t n = TryWrite(text);
    if (n < 0) {
      Drop(lines);
      return;
    }
    gap_ = 0;
    text.remove_prefix(static_cast<size_t>(n));
    if (text.empty()) return;
    // The line begun on the descriptor is ended before anything else, bound or not.
    size_t end = text.find('\n');
    end = end == std::string_view::npos ? text.size() : end + 1;
    queue_.append(text.substr(0, end));
    text.remove_prefix(end);
    StartWriter();
    work_.notify_one();
    if (text.empty()) return;
  }
  Enqueue(text);
}

void Sink::Enqueue(std::string_view text) {
  if (Pending() + text.size() > limit_) {
    Drop(text);
    return;
  }
  if (gap_ > 0) {
    queue_ += report_(gap_);
    gap_ = 0;
  }
  queue_.append(text);
  StartWriter();
  work_.notify_one();
}

void Sink::Drop(std::string_view text) {
  const size_t n = Lines(text);
  dropped_ += n;
  gap_ += n;
}

void Sink::StartWriter() {
  if (writer_) return;
  writer_ = true;
  writer_thread_ = std::thread([this] { WriterLoop(); });
}

void Sink::WriterLoop() {
  std::unique_lock g(mu_);
  while (true) {
    work_.wait(g, [&] { return stop_ || Pending() > 0; });
    if (stop_) return;
    g.unlock();
    // Woken when the reader takes some, or now and then to see a stop.
    pollfd p{fd_, POLLOUT, 0};
    (void)poll(&p, 1, 100);  // whatever it says, the write below tells
    g.lock();
    ssize_t n = TryWrite(std::string_view(queue_).substr(head_));
    if (n < 0) {
      // The reader went away, or the descriptor fails: what waits is lost,
      // and told by the next write that works.
      Drop(std::string_view(queue_).substr(head_));
      queue_.clear();
      head_ = 0;
    } else {
      head_ += static_cast<size_t>(n);
    }
    if (Pending() == 0) {
      queue_.clear();
      head_ = 0;
      // The reader is back and took all that waited: the lines dropped since are told now.
      if (gap_ > 0 && n >= 0) {
        queue_ = report_(gap_);
        gap_ = 0;
      } else {
        if (queue_.capacity() > limit_) std::string().swap(queue_);
        drained_.notify_all();
      }
    } else if (head_ > (64 << 10) && head_ > queue_.size() / 2) {
      queue_.erase(0, head_);  // the written front goes, now and then, not at every write
      head_ = 0;
    }
  }
}

bool Sink::Flush(std::chrono::milliseconds wait) {
  std::unique_lock g(mu_);
  return drained_.wait_for(g, wait, [&] { return Pending() == 0; });
}

uint64_t Sink::dropped() const {
  std::lock_guard g(mu_);
  return dropped_;
}

size_t Sink::queued() const {
  std::lock_guard g(mu_);
  return Pending();
}

}  // namespace vg::log
