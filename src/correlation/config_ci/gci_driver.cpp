/*
 * Runs one configuration-interaction calculation from class counting to the returned energies. The
 * class tables are first built for counts alone, printed and checked, and only then are the lists,
 * integrals and result arrays sized from them and stored as records on the master. The solvers
 * receive record names rather than arrays, so these records must exist before a solver starts and
 * stay until the report has read the results. Both solver routes leave vectors and energies in the
 * same two records, which lets the reporting code serve either.
 */
#include "correlation/config_ci/gci_driver.hpp"

#include "correlation/ci/ci_solver.hpp"
#include "correlation/config_ci/gci_contracted.hpp"
#include "correlation/config_ci/gci_engine.hpp"
#include "correlation/record_names.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"

#include <climits>
#include <cstdint>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;

// The tables hold cumulative offsets, so the last entry is a total and the difference of
// neighbours is the size of one class: offsets 0, 9, 45 mean classes of 9 and 36.
void print_classes_driver(const gci_class_tables_rec& t, int Nc) {
  std::printf("\n Configuration Interaction:\n\n Nc=%d No=%d Nf=%d Na=%d Nb=%d Nv=%d NTf=%lld NTo=%lld"
              " NT=%lld\n",
              Nc, t.No, t.Nf, t.Na, t.Nb, t.Nv, static_cast<long long>(t.NTf.back()),
              static_cast<long long>(t.NTo.back()), static_cast<long long>(t.NT.back()));
  for (int c = 0; c < t.nclass; ++c) {
    const cci_class_rec& r = t.rows[c];
    std::printf(" no=%d,%d nv=%d,%d NT=%4lld,%6lld,%8lld\n", r.ha, r.hb, r.va, r.vb,
                static_cast<long long>(t.NTf[c + 1] - t.NTf[c]),
                static_cast<long long>(t.NTo[c + 1] - t.NTo[c]),
                static_cast<long long>(t.NT[c + 1] - t.NT[c]));
  }
  std::fflush(stdout);
}

// Stops with a message for spaces the engine cannot address (32-bit
// determinant indices) or states the reference block cannot start.
void check_space_driver(const gci_class_tables_rec& t, int M) {
  // Offsets start at 0, so entry 1 is the size of class 0, the reference class.
  const i64 NT = t.NT.back(), F = t.NT[1];
  const char* why = nullptr;
  if (NT > INT_MAX) why = "its determinant indices exceed 32 bits";
  if (F < 1) why = "the reference class holds no configuration";
  // Tested only if no earlier reason was found, since an empty reference class would also fail M >
  // F and hide the more specific message. With F = 2, asking for 3 states stops here.
  if (!why && (M < 1 || M > F)) why = "fewer reference configurations than states";
  if (!why) return;
  if (run_state.master)
    std::printf("\n CI: the space of %lld determinants (reference class %lld, %d states) cannot be"
                " solved: %s\n",
                static_cast<long long>(NT), static_cast<long long>(F), M, why);
  run_stop_all();
}

} // namespace

std::vector<double> mcscf_gci_driver(const mcscf_gci_args& a) {
  // Virtuals are what remains: N=24, Nc=1, No=4, Nf=6 gives m=23 and Nv=13. A negative remainder
  // means the spaces exceed the basis.
  const int m = a.N - a.Nc, Nv = m - a.No - a.Nf;
  if (a.Nc < 0 || a.No < 0 || a.Nf < 0 || Nv < 0 || a.Na < 0 || a.Nb < 0) {
    if (run_state.master)
      std::printf("\n CI: the orbital spaces do not fit: Nc=%d No=%d Nf=%d Na=%d Nb=%d of %d"
                  " orbitals\n",
                  a.Nc, a.No, a.Nf, a.Na, a.Nb, a.N);
    run_stop_all();
  }
  // Null buffers request rows and counts only; the lists are filled by a second call once their
  // sizes are known.
  const gci_class_tables_rec t =
      corr_gci_class_tables(nullptr, nullptr, nullptr, a.No, a.Nf, a.Na, a.Nb, Nv, a.c);
  if (run_state.master) print_classes_driver(t, a.Nc);
  check_space_driver(t, a.M);
  const i64 NT = t.NT.back(), NTo = t.NTo.back();
  // Ints per internal configuration, both spins: No=4, Na=Nb=3 gives 7 + 7 = 14.
  const int L = t.la() + t.lb();

  // Core energy, core Fock operator and integrals over the correlated
  // orbitals.
  const corr_ci_core_rec core = corr_ci_core_and_integrals(a.integrals, a.N, a.Nc, a.e_nuc);
  if (run_state.master) {
    rec_alloc(rec::ci_Fm, 8 * static_cast<i64>(core.h.size()));
    rec_write(rec::ci_Fm, 0, core.h.data(), 8 * static_cast<i64>(core.h.size()));
    rec_alloc(rec::ci_Rmm, 8 * static_cast<i64>(core.g.size()));
    rec_write(rec::ci_Rmm, 0, core.g.data(), 8 * static_cast<i64>(core.g.size()));
    rec_alloc(rec::ci_E, 8 * i64(a.M));
    rec_alloc(rec::ci_T, 8 * i64(a.M) * NT);
    // Occupation lists: internal configurations, active-space
    // determinants and, for the explicit matrix, all determinants.
    const i64 NTf = t.NTf.back(), Lf = a.Na + a.Nb + 4, NTn = a.b == 1 ? NT : 0;
    // Kn stays empty unless the explicit matrix is wanted, because it grows with NT: a million
    // determinants of 14 ints take 56 MB.
    std::vector<int> Ko(static_cast<std::size_t>(NTo * L)), Kf(static_cast<std::size_t>(NTf * Lf)),
        Kn(static_cast<std::size_t>(NTn * L));
    corr_gci_class_tables(a.b == 1 ? Kn.data() : nullptr, Ko.data(), Kf.data(), a.No, a.Nf, a.Na,
                          a.Nb, Nv, a.c);
    rec_alloc(rec::ci_Ko, 4 * NTo * L);
    rec_write(rec::ci_Ko, 0, Ko.data(), 4 * NTo * L);
    rec_alloc(rec::ci_Kf, 4 * NTf * Lf);
    rec_write(rec::ci_Kf, 0, Kf.data(), 4 * NTf * Lf);
    if (a.b == 1) {
      rec_alloc(rec::ci_Kn, 4 * NT * L);
      rec_write(rec::ci_Kn, 0, Kn.data(), 4 * NT * L);
    }
  }
  gci_engine_args e;
  // Only the address is kept, so t must outlive e and the copy of e handed to the solver.
  e.t = &t;
  e.ncorr = m;
  e.Fm = rec::ci_Fm;
  e.Rmm = rec::ci_Rmm;
  e.Ko = rec::ci_Ko;
  if (a.b == 1)
    e.Kn = rec::ci_Kn;
  else
    e.Kf = rec::ci_Kf;

  if (a.b == 1) {
    timer_op("CI Matrix", '0');
    timer_op("CI Matrix", '-');
    const i64 nh = corr_gci_build_matrix(rec::ci_HI, e);
    timer_op("CI Matrix", '+');
    timer_op("CI Matrix", 'r');
    if (run_state.master) {
      std::printf(" NH=%lld\n", static_cast<long long>(nh));
      std::fflush(stdout);
    }
    timer_op("CI Energy", '0');
    timer_op("CI Energy", '-');
    mcscf_ci_list_davidson(rec::ci_HI, rec::ci_T, rec::ci_E, core.E0, a.eps, a.M, NT, t.NT[1]);
    timer_op("CI Energy", '+');
    timer_op("CI Energy", 'r');
  } else {
    timer_op("CI Energy", '0');
    timer_op("CI Energy", '-');
    gci_solver_args s;
    s.e = e;
    s.T = rec::ci_T;
    s.E = rec::ci_E;
    // The integrals leave out the core energy, so it travels separately and is added to the
    // eigenvalues.
    s.E0 = core.E0;
    s.eps = a.eps;
    s.n = a.M;
    // Any negative b selects the contracted solver; any other value except 1 ends in the Davidson
    // branch.
    if (a.b < 0)
      corr_cci_solve(s);
    else
      corr_gci_davidson(s);
    timer_op("CI Energy", '+');
    timer_op("CI Energy", 'r');
  }

  std::vector<double> energies;
  if (run_state.master) {
    corr_gci_print_vectors(rec::ci_T, rec::ci_E, e, 0.01, a.M);
    if (a.b == 1) {
      std::vector<double> T(static_cast<std::size_t>(NT * a.M));
      rec_read(rec::ci_T, 0, T.data(), 8 * NT * a.M);
      // Narrowing NT is lossless here because check_space_driver stopped larger spaces.
      out_print_magnitude_histogram(T.data(), static_cast<int>(NT), a.M);
    }
    energies.resize(static_cast<std::size_t>(a.M));
    rec_read(rec::ci_E, 0, energies.data(), 8 * i64(a.M));
  }
  // Freed by every process, unlike the records below, which the master alone allocated.
  if (a.b == 1) rec_free(rec::ci_HI);
  if (run_state.master) {
    if (a.b == 1) rec_free(rec::ci_Kn);
    rec_free(rec::ci_Kf);
    rec_free(rec::ci_Ko);
    rec_free(rec::ci_T);
    rec_free(rec::ci_E);
    rec_free(rec::ci_Rmm);
    rec_free(rec::ci_Fm);
  }
  return energies;
}

} // namespace talvero
