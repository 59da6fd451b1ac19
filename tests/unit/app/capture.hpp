#pragma once
// Runs a function with a standard descriptor sent to a file and returns what it wrote.
#include <unistd.h>

#include <cstdio>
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

template <class F>
std::string CaptureStdout(F fn) {
  return CaptureFd(STDOUT_FILENO, fn);
}

}  // namespace vgtest
