/*
 * Turns a method word into a converged total energy. The word is mapped to an enum, the job's
 * counts and the free record space are checked, the records are created and filled, and the solver
 * picked by the enum runs on them. The checks made here come before any record is created, so a
 * job refused by them leaves the record store as it was. Failures stop the run instead of
 * returning a value, so a caller that gets an energy back can use it without a further convergence
 * test.
 */
#include "correlation/spin_orbital_full/sn_entry.hpp"

#include "correlation/spin_orbital_full/sn_cc02.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"

#include <cstdio>

namespace talvero {

namespace {

// Only the master prints, while the stop is called by whichever process gets here. The explicit
// length in %.*s is needed because a string_view need not end in a zero byte.
[[noreturn]] void refuse(std::string_view word, const char* why) {
  if (run_state.master)
    std::printf("\n theory SN_%.*s: %s\n", int(word.size()), word.data(), why);
  run_stop_all();
}

} // namespace

// The match is exact and case-sensitive, so "cc02" gives none; callers must handle that value.
so_nn_method so_nn_method_of(std::string_view word) {
  if (word == "CC02") return so_nn_method::cc02;
  if (word == "CC02C") return so_nn_method::cc02c;
  if (word == "CCD&MP2") return so_nn_method::ccd_mp2;
  if (word == "CCSD&MP2") return so_nn_method::ccsd_mp2;
  return so_nn_method::none;
}

bool so_nn_needs_second_basis(so_nn_method m) {
  return m == so_nn_method::ccd_mp2 || m == so_nn_method::ccsd_mp2;
}

void so_nn_check_method_word(std::string_view word) {
  const so_nn_method m = so_nn_method_of(word);
  if (m == so_nn_method::none) {
    if (run_state.master)
      std::printf("\n theory SN_%.*s: the full-spin-basis family has no method \"%.*s\"; its"
                  " methods: CC02, CC02C, CCD&MP2, CCSD&MP2\n",
                  int(word.size()), word.data(), int(word.size()), word.data());
    run_stop_all();
  }
}

so_nn_result so_nn_dispatch(const so_nn_dispatch_args& a) {
  // Filled by position, so this list must follow the field order of so_nn_method_inputs.
  const so_nn_method_inputs in{a.r, a.e_nuc, a.n, a.m, a.nc, a.No};
  switch (a.method) {
  case so_nn_method::cc02: return so_run_cc02(in);
  case so_nn_method::cc02c: return so_run_cc02c(in);
  case so_nn_method::ccd_mp2: return so_run_ccd_mp2(in);
  case so_nn_method::ccsd_mp2: return so_run_ccsd_mp2(in);
  default: break;
  }
  so_nn_check_method_word("");
  return {};
}

double so_nn_run(const so_nn_run_args& a) {
  const so_nn_counts& c = a.c;
  if (run_state.nproc != 1) refuse(a.word, "the full-spin-basis family runs on one process only"
                                           ": start the job with mpiexec -n 1");
  if (run_state.master)
    std::printf(" Nc=%d No=%d Nv=%d N=%d,%d\n", c.nc(), c.No(), c.Nv(), c.n(), c.m());
  std::fflush(stdout);
  const so_nn_method method = so_nn_method_of(a.word);
  so_nn_check_method_word(a.word);
  if (!a.in.eri) refuse(a.word, "needs the stored two-electron integrals; use direct=0");
  // Each spin is tested by itself because the orbital columns built later need N - Nc - Na and N -
  // Nc - Nb virtuals, neither negative. With N = 5 and Nc = 1, Na = 4 still passes and Na = 5 is
  // refused.
  if (c.Nc < 0 || c.Na < 0 || c.Nb < 0 || c.Nc + c.Na > c.N || c.Nc + c.Nb > c.N)
    refuse(a.word, "the core and occupied orbitals of a spin outnumber the basis functions");
  if (so_nn_needs_second_basis(method)) {
    if (c.M < 1) refuse(a.word, "needs a second basis (a set line naming two sets, main&second)");
    // For N = 10, M = 6, Nc = 1, Na = Nb = 4 the second basis has m = 12 spin functions against nc
    // + No = 10, which leaves Nw = 2 leading virtuals.
    if (c.M > c.N || c.m() < c.nc() + c.No()) {
      if (run_state.master)
        std::printf("\n theory SN_%.*s: the second basis has %d spin functions; the method needs"
                    " between nc + No = %d and n = %d\n",
                    int(a.word.size()), a.word.data(), c.m(), c.nc() + c.No(), c.n());
      run_stop_all();
    }
  }
  // Element counts and offsets are 64-bit; the records must fit the store.
  // CC02 and CC02C leave their relaxed densities in ci_Dnn and ci_Pnnnn.
  const bool densities = method == so_nn_method::cc02 || method == so_nn_method::cc02c;
  const double need = so_nn_record_bytes(c, densities);
  const double left = double(rec_free_space());
  if (need > left) {
    if (run_state.master)
      std::printf("\n theory SN_%.*s holds every integral over the %d spin basis functions: it"
                  " needs %.0lf MB of records; the record store has %.0lf MB left\n",
                  int(a.word.size()), a.word.data(), c.n(), need / 1048576.0, left / 1048576.0);
    run_stop_all();
  }
  const so_nn_record_set r = so_nn_default_records();
  if (densities) so_nn_create_density_records(r, c);
  so_nn_create_records(r, c);
  timer_op("SN_ records", '-');
  so_nn_setup_records(r, a.in, c);
  timer_op("SN_ records", '+');
  timer_op("SN_ method", '-');
  const so_nn_result e = so_nn_dispatch({r, a.e_nuc, method, c.n(), c.m(), c.nc(), c.No()});
  timer_op("SN_ method", '+');
  // An energy whose equations were not solved is no result.
  if (!e.converged)
    refuse(a.word, "the equations did not converge within the iteration limit; no energy is"
                   " stored");
  so_nn_free_records(r, c);
  return e.energy;
}

} // namespace talvero
