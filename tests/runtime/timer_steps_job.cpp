// A small MPI job for the timer tests: every process times two stages,
// in the same order ("same") or, on the processes after the first, in the
// other order ("swapped"), as a step reached in another place of the
// program would. Exit status 0 after the stages.
#include "runtime/run.hpp"
#include "runtime/timers.hpp"
#include "test_support.hpp"

#include <cstring>
#include <utility>

int main(int argc, char** argv) {
  talvero::run_mpi_start(&argc, &argv);
  talvero::test::init_runtime(16, 16);
  const bool swapped = argc > 1 && std::strcmp(argv[1], "swapped") == 0;
  const char* first = "first stage";
  const char* second = "second stage";
  if (swapped && talvero::run_state.rank > 0) std::swap(first, second);
  for (const char* stage : {first, second}) {
    talvero::timer_op(stage, '-');
    talvero::timer_op(stage, '+');
  }
  talvero::timer_op(first, 'r');
  return talvero::run_end();
}
