#pragma once
// What the process re-reads while it runs (ApiKeysFile, ...): each reader is
// called on one thread of its own, with `forced` true when SIGHUP came and
// false at each poll, when it looks whether its file changed. SIGHUP is
// blocked in every thread from the start (BlockHangup) and taken only here;
// with no reader, it ends the process as it would without this watch (and
// stays ignored when it was ignored at the start).
#include <signal.h>

#include <chrono>
#include <functional>
#include <vector>

namespace vg::app {

using Reader = std::function<void(bool forced)>;

// Blocks SIGHUP in the calling thread and those it makes later; call it
// before any thread is made. Returns the set holding SIGHUP.
sigset_t BlockHangup();

// Starts the watch's thread (detached): it lives as long as the process.
void StartReloadWatch(sigset_t hangup, std::vector<Reader> readers, std::chrono::milliseconds poll);

}  // namespace vg::app
