/*
 * Runs a spin-orbital CI from stored orbital integrals to printed states and returned energies.
 * Two checks can stop every process early: one on the orbital counts before the class tables are
 * built, one on the determinant counts after. The master then creates named scratch records, and
 * these carry the integrals, lists, vectors and energies from one engine step to the next. The
 * Davidson step must come before the fit, which reads each state and stores its remainder n
 * vectors later in the same record.
 */
#include "correlation/config_ci/gsci_driver.hpp"

#include "correlation/ci/ci_solver.hpp"
#include "correlation/config_ci/gsci_engine.hpp"
#include "correlation/config_ci/gsci_fit.hpp"
#include "correlation/record_names.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <climits>
#include <cstdint>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Nc is counted in spin orbitals, hence the doubled core count. The three NT totals are active
// strings, internal configurations and determinants, and each row prints its class's share as the
// difference of neighbouring offsets.
void print_classes_gsci_driver(const gsci_tables_rec& t, int Ncore) {
  std::printf("\n CI: Nc=%d No=%d Nf=%d Nv=%d Na=%d NT=%lld,%lld,%lld\n", 2 * Ncore, t.No, t.Nf,
              t.Nv, t.Na, static_cast<long long>(t.NTf.back()),
              static_cast<long long>(t.NTo.back()), static_cast<long long>(t.NT.back()));
  for (int c = 0; c < t.nclass; ++c)
    std::printf(" no=%d nv=%d NT=%3lld,%5lld,%8lld\n", t.rows[c].x, t.rows[c].y,
                static_cast<long long>(t.NTf[c + 1] - t.NTf[c]),
                static_cast<long long>(t.NTo[c + 1] - t.NTo[c]),
                static_cast<long long>(t.NT[c + 1] - t.NT[c]));
  std::fflush(stdout);
}

// Spaces that do not fit the orbitals, determinant indices beyond 32 bits
// and more states than reference determinants stop with a message.
void check_space_gsci_driver(const corr_gsci_args& a, const gsci_tables_rec* t) {
  // The first call has no tables yet and tests only orbital and electron counts; the second tests
  // determinant counts. With n=10, Ncore=2, Nd=3, Nact=2 and two active electrons, m is 8, so the
  // 3+2 orbitals fit, and the C(4,2)=6 reference determinants then allow one to six states.
  const int m = a.n - a.Ncore;
  const char* why = nullptr;
  if (!t) {
    if (a.Ncore < 0 || a.Nd < 0 || a.Nact < 0 || a.na + a.nb < 0 || a.Nd + a.Nact > m ||
        a.na + a.nb > 2 * a.Nact)
      why = "the orbital spaces do not fit";
  } else if (t->NT.back() > INT_MAX) {
    why = "its determinant indices exceed 32 bits";
  } else if (a.nstates < 1 || a.nstates > t->NT[1]) {
    why = "fewer reference determinants than states";
  }
  if (!why) return;
  if (run_state.master)
    std::printf("\n CI: spin-orbital CI with Nc=%d Nd=%d Nact=%d Na=%d of %d orbitals, %d states"
                " cannot be solved: %s\n",
                a.Ncore, a.Nd, a.Nact, a.na + a.nb, a.n, a.nstates, why);
  run_stop_all();
}

} // namespace

std::vector<double> corr_gsci_driver(const corr_gsci_args& a) {
  check_space_gsci_driver(a, nullptr);
  const int m = a.n - a.Ncore, No = 2 * a.Nd, Nf = 2 * a.Nact, Nv = 2 * m - No - Nf;
  const int Na = a.na + a.nb, n = a.nstates;
  // A null list asks for the counts alone; the list itself is filled further down, once its size
  // is known and the memory test has passed.
  const gsci_tables_rec t = corr_gsci_class_tables(nullptr, No, Nf, Na, Nv, 2);
  if (run_state.master) print_classes_gsci_driver(t, a.Ncore);
  check_space_gsci_driver(a, &t);
  const i64 NT = t.NT.back(), F = t.NT[1], NTo = t.NTo.back();
  const i64 K = i64(m) * (m + 1) / 2, S = i64(m) * (2 * m + 1);
  {
    // Every process holds the spin-orbital integrals (about 2 m^4 doubles)
    // and two CI vectors in each sigma vector: stop with a message when they
    // exceed what the memory given has left.
    const double need = 8.0 * (0.5 * double(S) * double(S + 1) + double(S) + 2.0 * double(NT));
    std::int64_t left = 0;
    mem(&left, 0, 'm');
    // The master's verdict is broadcast, so all processes take the same branch even if their
    // remaining memory differs.
    int bad = need > static_cast<double>(left);
    message(&bad, 1, MSG_INT, 0, 'b');
    if (bad) {
      if (run_state.master)
        std::printf("\n CI: the spin-orbital integrals and vectors need %.0lf MB, the memory given"
                    " has %.0lf MB left\n",
                    need / 1048576.0, static_cast<double>(left) / 1048576.0);
      run_stop_all();
    }
  }

  const corr_ci_core_rec core = corr_ci_core_and_integrals(a.integrals, a.n, a.Ncore, a.e_nuc);
  if (run_state.master) {
    // E and T have room for 2n entries: the first n slots belong to the states, the next n to the
    // remainders of the fit.
    rec_alloc(rec::ci_E, 8 * 2 * i64(n));
    rec_alloc(rec::ci_T, 8 * 2 * i64(n) * NT);
    rec_alloc(rec::ci_T0, 8 * i64(n) * F);
    rec_alloc(rec::ci_Ko, 4 * NTo * t.len());
    rec_alloc(rec::sci_H, 8 * S);
    rec_alloc(rec::sci_R, 8 * (S * (S + 1) / 2));
    rec_alloc(rec::ci_Hm, 8 * K);
    rec_alloc(rec::ci_Rm, 8 * (K * (K + 1) / 2));
    rec_write(rec::ci_Hm, 0, core.h.data(), 8 * K);
    rec_write(rec::ci_Rm, 0, core.g.data(), 8 * (K * (K + 1) / 2));
    corr_gsci_spin_orbital_integrals(rec::sci_H, rec::sci_R, rec::ci_Hm, rec::ci_Rm, m);
    std::vector<int> Ko(static_cast<std::size_t>(NTo * t.len()));
    corr_gsci_class_tables(Ko.data(), No, Nf, Na, Nv, 2);
    rec_write(rec::ci_Ko, 0, Ko.data(), 4 * NTo * t.len());
    const std::vector<double> zero(static_cast<std::size_t>(2 * n), 0.0);
    // Davidson fills only the first n energies. The zeros in the rest become the column headings
    // of the remainders when the second listing reads 2n energies.
    rec_write(rec::ci_E, 0, zero.data(), 8 * 2 * i64(n));
  }
  gsci_engine_args e;
  e.t = &t;
  e.M2 = 2 * m;
  e.H = rec::sci_H;
  e.R = rec::sci_R;
  e.Ko = rec::ci_Ko;

  corr_gsci_davidson(e, rec::ci_T, rec::ci_E, rec::ci_T0, core.E0, a.eps, n);
  corr_gsci_print_vectors(rec::ci_T, rec::ci_E, e, 0.001, n);
  // Writing the remainder of state i to slot n+i leaves the state intact, while vector i of T0 is
  // replaced by that state's own reference part.
  for (int i = 0; i < n; ++i) corr_gsci_contracted_fit(e, rec::ci_T, rec::ci_T0, i, n + i);
  corr_gsci_print_vectors(rec::ci_T, rec::ci_E, e, 0.001, 2 * n);

  std::vector<double> energies;
  if (run_state.master) {
    energies.resize(static_cast<std::size_t>(n));
    rec_read(rec::ci_E, 0, energies.data(), 8 * i64(n));
    rec_free(rec::ci_Rm);
    rec_free(rec::ci_Hm);
    rec_free(rec::sci_R);
    rec_free(rec::sci_H);
    rec_free(rec::ci_Ko);
    rec_free(rec::ci_T0);
    rec_free(rec::ci_T);
    rec_free(rec::ci_E);
  }
  return energies;
}

} // namespace talvero
