#include "jobs/task_dispatch.hpp"
#include "runtime/run.hpp"

int main(int argc, char** argv) {
  using namespace talvero;
  run_mpi_start(&argc, &argv);
  run_install_signals();
  run_redirect_io(argv + 1, argc - 1);
  run_banner();
  run_print_nodes();
  run_read_system();
  job_run_task();
  run_summary();
  // Status 1 when a report could not be written completely or holds a
  // number that is not finite.
  return run_end();
}
