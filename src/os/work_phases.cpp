/*
 * Credits measured time to the calling thread's policy, looked up per call.
 */
#include "os/work_phases.h"

#include "os/io_policy.h"

namespace NOsAbstract {

void OSAddWorkPhaseNanos(WorkPhase phase, uint64_t nanos) {
    if (IoPolicy* policy = currentIoPolicy()) policy->phases().add(phase, nanos);
}

}  // namespace NOsAbstract
