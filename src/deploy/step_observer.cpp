#include "deploy/step_observer.hpp"

#include "metrics/service.hpp"

namespace vg::deploy {

std::string_view StepName(Step step) {
  switch (step) {
    case Step::Connect: return "connect";
    case Step::Mkdir: return "mkdir";
    case Step::Copy: return "copy";
    case Step::Start: return "start";
    case Step::Check: return "check";
    case Step::Stop: return "stop";
    case Step::Clear: return "clear";
  }
  return "other";
}

void NoteBegan(StepObserver* observer, size_t server, Step step) {
  if (observer) observer->Began(server, step);
}

void NoteEnded(StepObserver* observer, size_t server, Step step, const Result<void>& outcome, std::string_view output) {
  metrics::DeployStep(StepName(step), outcome.has_value());
  if (observer) observer->Ended(server, step, outcome ? nullptr : &outcome.error(), output);
}

void NoteSettled(StepObserver* observer, std::string_view status) {
  if (observer) observer->Settled(status);
}

}  // namespace vg::deploy
