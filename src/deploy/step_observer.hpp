#pragma once
// What the procedures tell about each server's steps as they go: the detail
// record listens here (deploy/detail_recorder.hpp), so that the deployment
// code knows nothing of where the record is kept. Every step that ends is
// also counted (vgate_deploy_steps_total{step,outcome}).
#include <cstddef>
#include <memory>
#include <string_view>

#include "base/error.hpp"

namespace vg::deploy {

enum class Step { Connect, Mkdir, Copy, Start, Check, Stop, Clear };

std::string_view StepName(Step step);

// Called from the procedures' threads, several at once: an implementation
// keeps itself safe. `server` is the entry's place in the request's list.
class StepObserver {
 public:
  virtual ~StepObserver() = default;
  virtual void Began(size_t server, Step step) = 0;
  // `error`: null when the step succeeded. `output`: what the command printed.
  virtual void Ended(size_t server, Step step, const Error* error, std::string_view output) = 0;
  // The task has its final status ("success" or "fail").
  virtual void Settled(std::string_view status) = 0;
};
using StepObserverPtr = std::shared_ptr<StepObserver>;

// The calls the procedures make: nothing is told to a null observer, but an
// ended step is counted either way.
void NoteBegan(StepObserver* observer, size_t server, Step step);
void NoteEnded(StepObserver* observer, size_t server, Step step, const Result<void>& outcome,
               std::string_view output = {});
void NoteSettled(StepObserver* observer, std::string_view status);

}  // namespace vg::deploy
