// The test run by mirb-judge itself: both sides started by the system
// layer, with no runner and no guard between.
#include "judge/run.h"

namespace judge {

jsys::TestOutcome RunTest(const jsys::TestPlan& plan) {
  jsys::TestOutcome outcome = jsys::RunSides(plan);
  // Ended by a signal: nothing of the run is left, and mirb-judge ends
  // the same way.
  if (outcome.run.interruptedBy != 0) {
    jsys::EndBySignal(outcome.run.interruptedBy);
  }
  return outcome;
}

}  // namespace judge
