#pragma once
// Runs a function with a standard descriptor sent to a file (or a pipe) and
// returns what it wrote.
#include <unistd.h>

#include <cstdio>
#include <thread>
#include <fstream>
#include <sstream>
#include <string>

namespace vgtest {

template <class F>
std::string CaptureFd(int target, F fn) {
  std::fflush(stdout);
  std::fflush(stderr);
  char path[] = "/tmp/vglog-XXXXXX";
  int fd = mkstemp(path);
  int saved = dup(target);
  dup2(fd, target);
  fn();
  std::fflush(stdout);
  std::fflush(stderr);
  dup2(saved, target);
  close(saved);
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
  std::fflush(stdout);
  std::fflush(stderr);
  int ends[2];
  if (pipe(ends) != 0) return "pipe failed";
  std::string out;
  std::thread reader([&] {
    char buf[4096];
    for (ssize_t n; (n = read(ends[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  });
  int saved = dup(target);
  dup2(ends[1], target);
  close(ends[1]);
  fn();
  std::fflush(stdout);
  std::fflush(stderr);
  dup2(saved, target);  // the last write end closes: the reader sees the end
  close(saved);
  reader.join();
  close(ends[0]);
  return out;
}

template <class F>
std::string CaptureStdout(F fn) {
  return CaptureFd(STDOUT_FILENO, fn);
}

}  // namespace vgtest
