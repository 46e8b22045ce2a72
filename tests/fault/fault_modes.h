// The three parts of the fault sweep, all in one program so that the sweep can start the
// other two as child processes: the workload (run under the shim), the restart check (run
// without it) and the sweep over N itself.
#ifndef QUARNIX_TESTS_FAULT_FAULT_MODES_H
#define QUARNIX_TESTS_FAULT_FAULT_MODES_H

#include <string>
#include <vector>

namespace faultmodes {

// How long the workload's waitUntilApplied waits; the sweep's bound for a call is on top.
constexpr int kWaitMs = 5000;

// run DATA ACKS SEED: executes the plan on an engine over DATA (settings already there) and
// appends "init <rc> <ms>", "op <i> <rc> <ms>" and "end <ms>" (unInit) to ACKS after each
// call returns, with the milliseconds the call took.
int runWorkload(const std::vector<std::string>& args);

// check DATA ACKS SEED: restarts the engine on DATA and compares every record with what
// ACKS says was acknowledged. Prints one line per wrong record; 1 when there is any.
int checkRestart(const std::vector<std::string>& args);

// sweep --shim PATH --kind KIND [--errno EIO|ENOSPC] [--sticky] [--cap N] [--jobs N]
//       [--call-bound SECONDS]: a point is bad also when a call took longer than the bound
//       (waitUntilApplied: its own wait and the bound), or the run did not end.
int sweep(const std::string& self, const std::vector<std::string>& args);

}  // namespace faultmodes

#endif
