// The run-time choice of the decoding loops (see wide_loops.h).
#include "wide_loops.h"

namespace {

bool processor_has_wide() {
#if RAR_WIDE_LOOPS
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
         __builtin_cpu_supports("bmi2");
#else
  return false;
#endif
}

// Function-local, so that the processor is asked on first use whatever the order in which
// static objects are set up.
bool processor_wide() {
  static const bool has = processor_has_wide();
  return has;
}

}  // namespace

bool wide_loops_allowed = true;

bool wide_loops_enabled() { return wide_loops_allowed && processor_wide(); }
