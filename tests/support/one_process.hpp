// Runs a piece of code on this process as if it were the only one (the
// serial reference of a distributed operation inside a multi-process test).
#pragma once

#include "runtime/run.hpp"

namespace talvero::test {

template <class F>
void as_one_process(F&& f) {
  const RunState keep = run_state;
  run_state.rank = 0;
  run_state.nproc = 1;
  run_state.master = 1;
  f();
  run_state = keep;
}

} // namespace talvero::test
