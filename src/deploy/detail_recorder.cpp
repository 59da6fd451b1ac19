#include "deploy/detail_recorder.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <chrono>

#include "deploy/deploy_log.hpp"
#include "deploy/failure_cause.hpp"

namespace vg::deploy {
namespace {

std::string Now() { return tasks::Rfc3339(std::chrono::system_clock::now()); }

// The last `most` bytes of `text`, starting at a character's first byte.
std::string Tail(std::string_view text, size_t most) {
  if (text.size() <= most) return std::string(text);
  text.remove_prefix(text.size() - most);
  while (!text.empty() && (static_cast<unsigned char>(text.front()) & 0xC0) == 0x80) text.remove_prefix(1);
  return std::string(text);
}

// The first `most` bytes of `text`, ending before a character's first byte.
std::string Head(std::string_view text, size_t most) {
  if (text.size() <= most) return std::string(text);
  size_t end = most;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

// The step that ends a server's work for each kind: its success makes the server "ok".
std::string_view LastStep(std::string_view kind) {
  if (kind == "stop") return "stop";
  if (kind == "clear") return "clear";
  return "check";
}

bool Closed(const tasks::ServerDetail& s) { return s.state == "failed" || s.state == "unreachable"; }

bool Has(const tasks::ServerDetail& s, std::string_view step, std::string_view status) {
  for (const auto& one : s.steps)
    if (one.step == step && one.status == status) return true;
  return false;
}

}  // namespace

DetailRecorder::DetailRecorder(const tasks::DetailStore& store, tasks::TaskDetail detail)
    : store_(store), detail_(std::move(detail)), checks_(detail_.servers.size(), 0) {}

std::shared_ptr<DetailRecorder> DetailRecorder::Make(const tasks::DetailStore& store, std::string id, std::string kind,
                                                     const std::vector<Server>& servers) {
  tasks::TaskDetail d;
  d.TaskID = std::move(id);
  d.kind = std::move(kind);
  d.started = Now();
  for (const Server& s : servers) {
    if (d.servers.size() == tasks::kMaxDetailServers) {
      ++d.omitted;
      continue;
    }
    tasks::ServerDetail one;
    one.hostIp = Head(s.HostIp, kMaxHostIp);
    one.port = s.Port;
    d.servers.push_back(std::move(one));
  }
  d.Settle();
  auto r = std::make_shared<DetailRecorder>(store, std::move(d));
  std::lock_guard lock(r->mu_);
  if (r->detail_.TaskStatus != "process") {  // a stop or clear of no server is done at once
    r->detail_.ended = r->detail_.started;
    r->end_ = r->detail_.TaskStatus;
  }
  r->dirty_ = true;
  return r;
}

std::shared_ptr<DetailRecorder> DetailRecorder::Start(const tasks::DetailStore& store, std::string id, std::string kind,
                                                      const std::vector<Server>& servers) {
  auto r = Make(store, std::move(id), std::move(kind), servers);
  std::lock_guard lock(r->mu_);
  r->ScheduleLocked();
  return r;
}

vg::Awaitable<std::shared_ptr<DetailRecorder>> DetailRecorder::Open(const tasks::DetailStore& store, std::string id,
                                                                    std::string kind,
                                                                    const std::vector<Server>& servers) {
  auto r = Make(store, std::move(id), std::move(kind), servers);
  {
    std::lock_guard lock(r->mu_);
    r->flushing_ = true;  // the write below is the record's only one until it ends
  }
  // On the store's executor, as every write of a record.
  co_await boost::asio::co_spawn(store.executor(), r->Flush(), vg::kUseAwaitable);
  co_return r;
}

bool DetailRecorder::Written() const {
  std::lock_guard lock(mu_);
  return written_;
}

void DetailRecorder::Began(size_t server, Step step) {
  std::lock_guard lock(mu_);
  if (server >= detail_.servers.size()) return;
  auto& s = detail_.servers[server];
  if (Closed(s) || s.steps.size() >= tasks::kMaxDetailSteps) return;
  // The health check polls from the deployment's start; a server's check
  // is its step once its node has been started.
  if (step == Step::Check && !Has(s, "start", "ok")) {
    checks_[server] |= kCheckWanted;
    return;
  }
  s.steps.push_back(tasks::StepDetail{std::string(StepName(step)), "running", Now(), "", "", ""});
  s.state = "running";
  ChangedLocked(server, StepName(step), "running", "");
}

void DetailRecorder::Ended(size_t server, Step step, const Error* error, std::string_view output) {
  std::lock_guard lock(mu_);
  if (server >= detail_.servers.size()) return;
  auto& s = detail_.servers[server];
  if (Closed(s)) return;  // what comes after a server's failure is not its story
  const std::string_view name = StepName(step);
  if (step == Step::Check && !error && !Has(s, "start", "ok")) {
    checks_[server] |= kCheckFound;  // told once its start has ended
    return;
  }
  tasks::StepDetail* open = nullptr;
  for (auto it = s.steps.rbegin(); it != s.steps.rend() && !open; ++it) {
    if (it->step == name && it->status == "running") open = &*it;
  }
  if (!open) {
    if (s.steps.size() >= tasks::kMaxDetailSteps) return;
    open = &s.steps.emplace_back(tasks::StepDetail{std::string(name), "running", Now(), "", "", ""});
  }
  open->ended = Now();
  open->output = Tail(output, tasks::kMaxDetailOutput);
  if (error) {
    open->status = "failed";
    open->error = Head(error->message, tasks::kMaxDetailError);
    s.state = std::string(FailedState(error->message));
    s.reason = Head(Reason(Classify(error->message), name, error->message), tasks::kMaxDetailError);
  } else {
    open->status = "ok";
    s.state = name == LastStep(detail_.kind) ? "ok" : "running";
  }
  ChangedLocked(server, name, open->status, open->error);
  if (step == Step::Start && !error) {
    const int held = std::exchange(checks_[server], 0);
    if (held != 0) {
      s.steps.push_back(tasks::StepDetail{"check", "running", Now(), "", "", ""});
      ChangedLocked(server, "check", "running", "");
    }
    if (held & kCheckFound) {
      auto& check = s.steps.back();
      check.status = "ok";
      check.ended = check.started;
      s.state = "ok";
      ChangedLocked(server, "check", "ok", "");
    }
  }
}

void DetailRecorder::Settled(std::string_view status) {
  std::lock_guard lock(mu_);
  if (!end_.empty()) return;
  detail_.TaskStatus = std::string(status);
  detail_.ended = Now();
  end_ = detail_.TaskStatus;
  dirty_ = true;
  ScheduleLocked();
}

tasks::TaskDetail DetailRecorder::Snapshot() const {
  std::lock_guard lock(mu_);
  return detail_;
}

void DetailRecorder::ChangedLocked(size_t server, std::string_view step, std::string_view status,
                                   std::string_view error) {
  const auto& s = detail_.servers[server];
  if (seq_ < static_cast<int64_t>(tasks::kMaxDetailEvents)) {
    pending_.push_back(
        tasks::StepEvent{++seq_, Now(), s.hostIp, s.port, std::string(step), std::string(status), std::string(error)});
  }
  detail_.Settle();
  if (detail_.kind != "deploy" && detail_.TaskStatus != "process" && end_.empty()) {
    detail_.ended = Now();
    end_ = detail_.TaskStatus;
  }
  dirty_ = true;
  ScheduleLocked();
}

void DetailRecorder::ScheduleLocked() {
  if (flushing_) return;  // the write under way takes this change with it
  flushing_ = true;
  // Posted, never run here: on the store's own thread co_spawn would start
  // the write at once, under this lock.
  boost::asio::post(store_.executor(), [self = shared_from_this()] {
    boost::asio::co_spawn(self->store_.executor(), self->Flush(), boost::asio::detached);
  });
}

vg::Awaitable<void> DetailRecorder::Flush() {
  auto self = shared_from_this();  // the writes outlive the procedure
  for (;;) {
    std::string lease;
    {
      std::lock_guard lock(mu_);
      lease = lease_;
    }
    if (lease.empty()) {
      auto granted = co_await store_.Lease();
      std::lock_guard lock(mu_);
      if (granted) {
        lease_ = lease = *granted;
      } else if (!warned_) {
        warned_ = true;
        CommonLog().Warn("detail record not written", {{"task", detail_.TaskID}, {"err", granted.error().message}});
      }
    }
    tasks::TaskDetail snapshot;
    std::vector<tasks::StepEvent> events;
    std::string end;
    {
      std::lock_guard lock(mu_);
      // Without a lease nothing is written (it would never expire): the
      // record waits for the next change, which asks for one again.
      if (!dirty_ || lease.empty()) {
        flushing_ = false;
        co_return;
      }
      dirty_ = false;
      snapshot = detail_;
      events = std::move(pending_);
      pending_.clear();
      if (!end_.empty() && !end_written_) end = end_;
    }
    auto r = co_await store_.Write(snapshot, events, end, lease);
    std::lock_guard lock(mu_);
    if (r) {
      written_ = true;
      if (!end.empty()) end_written_ = true;
      continue;
    }
    // Kept for the next change's write, never tried again at once (etcd away
    // would make that a busy loop); the stream's sequence keeps no gap.
    pending_.insert(pending_.begin(), events.begin(), events.end());
    if (!warned_) {
      warned_ = true;
      CommonLog().Warn("detail record not written", {{"task", detail_.TaskID}, {"err", r.error().message}});
    }
  }
}

}  // namespace vg::deploy
