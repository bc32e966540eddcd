/*
 * Sorts a run's end by precedence: success first, then an interrupt, and only then whether -i
 * passes over the failure.
 */
#include "jobs/verdict.h"

#include "jobs/interrupt.h"

RunVerdict verdict_of(const JobResult& result, bool output_lost, bool ignore_errors) {
  if (result.status == 0 && !output_lost) return RunVerdict::passed;
  if (result.interrupt_came || shell_interrupted(result)) return RunVerdict::interrupted;
  return ignore_errors ? RunVerdict::ignored : RunVerdict::failed;
}
