#pragma once
// Runs a function with a standard descriptor sent to a file (or a pipe) and
// returns what it wrote.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace vgtest {

// Runs fn with `target` sent to `to`, then puts `target` back. stdio's
// buffers are flushed on both sides, so nothing crosses over.
template <class F>
void Redirected(int target, int to, F& fn) {
  std::fflush(stdout);
  std::fflush(stderr);
  int saved = dup(target);
  dup2(to, target);
  fn();
  std::fflush(stdout);
  std::fflush(stderr);
  dup2(saved, target);
  close(saved);
}

template <class F>
std::string CaptureFd(int target, F fn) {
  char path[] = "/tmp/vglog-XXXXXX";
  int fd = mkstemp(path);
  Redirected(target, fd, fn);
  close(fd);
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  unlink(path);
  return ss.str();
}

// The same through a pipe, read as it fills: writes longer than the pipe
// takes at once may be split there.
template <class F>
std::string CaptureFdThroughPipe(int target, F fn) {
  int ends[2];
  if (pipe(ends) != 0) return "pipe failed";
  std::string out;
  std::thread reader([&] {
    char buf[4096];
    for (ssize_t n; (n = read(ends[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  });
  auto write_end_only_on_target = [&] {
    close(ends[1]);  // `target` holds the write end now: putting it back shows the reader the end
    fn();
  };
  Redirected(target, ends[1], write_end_only_on_target);
  reader.join();
  close(ends[0]);
  return out;
}

template <class F>
std::string CaptureStdout(F fn) {
  return CaptureFd(STDOUT_FILENO, fn);
}

}  // namespace vgtest
