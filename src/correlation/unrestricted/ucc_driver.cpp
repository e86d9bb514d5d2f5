#include "correlation/unrestricted/ucc_driver.hpp"

#include "correlation/mp2/first_index_transform.hpp"
#include "correlation/unrestricted/ucc_cis.hpp"
#include "correlation/unrestricted/ucc_dispatch.hpp"
#include "correlation/unrestricted/ucc_mp2.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"

#include <algorithm>
#include <cstdio>
#include <string>

namespace talvero {

namespace {

using i64 = std::int64_t;

double mib(double bytes) { return bytes / 1048576.0; }

[[noreturn]] void stop(const std::string& theory, const char* why) {
  if (run_state.master) std::printf("\n theory %s %s\n", theory.c_str(), why);
  run_stop_all();
}

// The records and the work space of the run fit into the store and the
// memory stack (all counts 64-bit).
void check_room(const ucc_run_args& a, const ucc_dims& d, const std::string& theory) {
  const int m = a.n - a.nc;
  const i64 n2 = i64(a.n) * a.n;
  // Fock and integral blocks, the method's records, and the larger of the
  // largest set of transformation intermediates (both first-index records
  // with the four second-index ones) and the records the method adds while
  // it runs.
  const ucc_call call{d, a.word, a.s, a.N};
  const double records =
      double(ucc_integral_record_bytes(d)) + double(ucc_method_record_bytes(d)) +
      8.0 * std::max(2.0 * double(m) * double(dcc_first_index_slot_size(a.n)) +
                         4.0 * double(m) * double(m) * double(n2),
                     double(ucc_method_scratch_record_doubles(call)));
  const double work =
      8.0 * double(std::max({ucc_transform_work_doubles(a.n, a.nc),
                             ucc_mp2_work_doubles(d, a.word == "MP2_DIAG"),
                             ucc_cis_work_doubles(d), ucc_method_work_doubles(call)}));
  std::int64_t left = 0;
  mem(&left, 0, 'm');
  const std::int64_t store = rec_free_space();
  if (work <= double(left) && records <= double(store)) return;
  std::printf("\n theory %s needs %.0lf MB of work space and %.0lf MB of records; the memory"
              " stack has %.0lf MB and the record store %.0lf MB left\n",
              theory.c_str(), mib(work), mib(records), mib(double(left)), mib(double(store)));
  run_abort();
}

} // namespace

double ucc_run(const ucc_run_args& a) {
  const std::string theory = "U_" + std::string(a.word);
  if (run_state.nproc != 1) stop(theory, "runs on one process only"
                                         ": start the job with mpiexec -n 1");
  if (!a.sources.ao_integrals)
    stop(theory, "needs the stored two-electron integrals; use direct=0");
  ucc_check_method_word(a.word, a.restricted_open_shell);
  const int m = a.n - a.nc;
  const ucc_dims d{a.oa, a.ob, m - a.oa, m - a.ob};
  if (a.oa < 0 || a.ob < 0 || d.va < 0 || d.vb < 0)
    stop(theory, "has more electrons than orbitals of a spin outside the frozen core");
  ucc_check_method_states({d, a.word, a.s, a.N});
  std::printf(" No=%2d,%2d, Nv=%2d,%2d\n", d.oa, d.ob, d.va, d.vb);
  std::fflush(stdout);
  check_room(a, d, theory);

  timer_op("U_ integral blocks", '-');
  ucc_transform_integrals(a.sources, a.n, a.nc, a.oa, a.ob);
  timer_op("U_ integral blocks", '+');
  timer_op("U_ reference MP2 and CIS", '-');
  double energy = 0.0;
  if (a.restricted_open_shell) {
    // Its Fock blocks are not diagonal: an MP2 energy from their diagonal
    // elements would depend on the orbitals chosen.
    std::printf("\n E2: not formed for a restricted open-shell reference\n\n");
    std::fflush(stdout);
  } else {
    energy = ucc_mp2_energy(d);
  }
  ucc_cis_energies(d, ucc_reference_cis_states({d, a.word, a.s, a.N}));
  timer_op("U_ reference MP2 and CIS", '+');
  timer_op("U_ method", '-');
  if (a.word == "MP2_DIAG") {
    energy = ucc_mp2_pair_energies(d);
  } else {
    ucc_create_method_records(d);
    energy = ucc_dispatch_method({d, a.word, a.s, a.N});
    ucc_free_method_records();
  }
  timer_op("U_ method", '+');
  ucc_free_integral_records();
  return energy;
}

} // namespace talvero
