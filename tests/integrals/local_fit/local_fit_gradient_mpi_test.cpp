// The local-fit derivative drivers on any number of processes: with the row
// atoms dealt over the processes (each writing and reading its own records)
// the master's result equals that of the same records held by the master
// alone, for every engine, the Hessian, the half-transformed form and the
// per-shell-pair form; the other processes' arrays stay untouched.
#include "integrals/local_fit/local_fit_derivatives.hpp"
#include "integrals/local_fit/local_fit_gradient.hpp"

#include "integrals/pairs/atom_dealing.hpp"
#include "local_fit_support.hpp"
#include "runtime/run.hpp"
#include "scf/record_names.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

namespace talvero::test {
namespace local_fit_gradient_mpi_test {
namespace {

using i64 = std::int64_t;

// Feeds seeded random densities and list-filtered integrals through record files into the
// derivative drivers, then compares what arrives on the master. Every process builds the same
// system and lists and makes the same driver calls in the same order, and the processes that are
// not the master leave only after the last of these. The first test varies who owns the rows; the
// second takes the owners from shell-pair estimates and checks against the plain stored driver.
// The coordinates are x, y, z triples, so four atoms give the 12 gradient components.
const std::vector<double> kCoords = {0.0, 0.0, 0.0, 1.5, 0.3, -0.2, -0.6, 1.4, 0.9, 2.2, -1.1, 0.4};

// The rule is not symmetric in its arguments: (3, 0) is dropped while (0, 3) is kept, so swapped
// shell indices would change the result.
bool listA(int s, int t) { return (s + 2 * t) % 5 != 3; }
bool listB(int s, int Q) { return (s + Q) % 4 != 1; }

// Owner tables: dealt over the processes, and all on the master.
std::vector<int> dealt(int natom) {
  // Dealing runs backwards, so the last atom always goes to process 0: four atoms on two processes
  // give 1, 0, 1, 0. Beyond four processes some own no row at all.
  std::vector<int> o(natom);
  for (int i = 0; i < natom; ++i) o[i] = (natom - 1 - i) % run_state.nproc;
  return o;
}

// Starting from 1.0 makes the tolerances relative for large results and absolute for small ones.
double largest(const std::vector<double>& v) {
  double m = 1.0;
  for (double x : v) m = std::max(m, std::fabs(x));
  return m;
}

TEST(LocalFitGradientMpi, DealtRowsGiveTheMastersResult) {
  const bool master = run_state.master != 0;
  FitSystem sys(kCoords, {0, 1, 1, 0}, orbital_elements(), fit_elements());
  const int natom = 4, dim = 12;
  // Atoms 1 and 3 are excluded in both orders, which keeps the pair relation symmetric.
  const auto partner = [](int i, int j) { return !((i == 1 && j == 3) || (i == 3 && j == 1)); };
  const std::size_t n = static_cast<std::size_t>(sys.nbf()) * sys.nbf() * sys.nfit();
  const auto D = random_vec(n, 21u);
  using Engine = void (*)(const char*, const char*, const basis_rec*, const basis_rec*, double*,
                          const int*, double, const int*, int);
  const Engine engines[3] = {int2e_coulomb_fit_grad_stored, int2e_coulomb_fit_grad_stored_atom,
                             int2e_coulomb_fit_grad_stored_atomtriple};
  // First index is the ownership layout, second the driver: 0 to 2 the engines, 3 the Hessian, 4
  // the half-transformed form.
  std::vector<double> result[2][5];
  for (int layout = 0; layout < 2; ++layout) {
    const LocalFitLists l =
        make_lists(natom, layout == 0 ? dealt(natom) : std::vector<int>(natom, 0), partner);
    write_local_fit_records(sys, l, D, listA, listB, rec::VMNN, rec::IMNN);
    // The other processes start from -7.0, so any write to their arrays shows up in the exact
    // comparison below.
    const double fill = master ? 0.0 : -7.0;
    for (int e = 0; e < 3; ++e) {
      result[layout][e].assign(dim, fill);
      engines[e](rec::VMNN, rec::IMNN, sys.orbital, sys.fit, result[layout][e].data(), l.Kpr.data(),
                 1e-12, l.Krr.data(), 0);
    }
    // The Hessian is held as a packed triangle, 12 * 13 / 2 = 78 values.
    result[layout][3].assign(dim * (dim + 1) / 2, fill);
    int2e_coulomb_fit_hess_stored(rec::VMNN, rec::IMNN, sys.orbital, sys.fit, result[layout][3].data(),
                                  l.Kpr.data(), 1e-12, l.Krr.data(), 0);
    // Half-transformed form: two orbitals of three, from the second.
    const int nbf = sys.nbf(), nfit = sys.nfit();
    const auto C = random_vec(static_cast<std::size_t>(nbf) * 3, 22u);
    // Only the master creates and frees the orbital record; one that already exists is freed
    // before the allocation.
    if (master) {
      if (rec_exists(rec::Ca)) rec_free(rec::Ca);
      rec_alloc(rec::Ca, 8LL * nbf * 3);
      rec_write(rec::Ca, 0, C.data(), 8LL * nbf * 3);
    }
    const auto X = random_vec(static_cast<std::size_t>(nbf) * 2 * nfit, 23u);
    write_half_transformed(sys, l, X, C, 1, 2, 2, listB, rec::VmnoA);
    result[layout][4].assign(dim, fill);
    int2e_coulomb_fit_grad_halftrans(rec::VmnoA, rec::Ca, sys.orbital, sys.fit, result[layout][4].data(),
                                     l.Kpr.data(), 1e-12, l.Krr.data(), 1, 2, 0);
    // Freed by every process, unlike the orbital record, before the next layout writes it again.
    rec_free(rec::VmnoA);
    if (master) rec_free(rec::Ca);
    if (!master) {
      for (const auto& v : result[layout])
        for (double x : v) EXPECT_EQ(x, -7.0);
    }
  }
  // The others return only here, after taking part in every driver call of both layouts.
  if (!master) return;
  for (int k = 0; k < 5; ++k) {
    const auto& a = result[0][k];
    const auto& b = result[1][k];
    EXPECT_LE(max_abs_diff(a.data(), b.data(), a.size()), 1e-13 * largest(b)) << "driver " << k;
  }
  // The engines are also held to each other, with a bound ten times wider than the one between
  // layouts.
  for (int e = 1; e < 3; ++e)
    EXPECT_LE(max_abs_diff(result[0][e].data(), result[0][0].data(), dim), 1e-12 * largest(result[0][0]));
}

TEST(LocalFitGradientMpi, ShellPairFormDealsItsRowsByTheEstimates) {
  const bool master = run_state.master != 0;
  FitSystem sys(kCoords, {0, 1, 1, 0}, orbital_elements(), fit_elements());
  const int natom = 4, nS = sys.orbital->nshell;
  // Estimates that make the heavy atoms' rows the larger ones.
  std::vector<double> E(static_cast<std::size_t>(nS) * (nS + 1) / 2);
  // The estimates cycle through seven values from 0.5 to 2.0, all far above the 1e-10 passed to
  // the dealing.
  for (std::size_t k = 0; k < E.size(); ++k) E[k] = 0.5 + (k % 7) * 0.25;
  if (master) {
    rec_alloc(rec::QNN, 8 * static_cast<i64>(E.size()));
    rec_write(rec::QNN, 0, E.data(), 8 * static_cast<i64>(E.size()));
  }
  std::vector<int> owner(natom);
  // One buffer holds two arrays of one entry per process; the second starts at nproc.
  std::vector<i64> counts(2 * run_state.nproc);
  // The shell-pair driver takes no owner table, only the estimate record, so the owners are worked
  // out here from the same estimates to place each row's records.
  gint_deal_atoms_by_estimates(E.data(), sys.orbital->shell_first, sys.orbital->atom_first_shell,
                               owner.data(), counts.data(), counts.data() + run_state.nproc, 1e-10,
                               nS, natom);
  // Least-loaded dealing: with several processes the first atoms go to
  // different processes.
  if (run_state.nproc > 1) {
    EXPECT_NE(owner[0], owner[1]);
  }
  // That driver takes no pair lists either, so every atom pair is kept and the reference driver
  // covers the same terms.
  const LocalFitLists all = make_lists(natom, owner, [](int, int) { return true; });
  const auto D = random_vec(static_cast<std::size_t>(sys.nbf()) * sys.nbf() * sys.nfit(), 24u);
  write_local_fit_records(sys, all, D, listA, listB, rec::VMNN, rec::IMNN);
  std::vector<double> g(12, master ? 0.0 : -7.0), ref(12, master ? 0.0 : -7.0);
  int2e_coulomb_fit_grad_shellpair(rec::VMNN, rec::IMNN, rec::QNN, sys.orbital, sys.fit, g.data(), 1e-12);
  int2e_coulomb_fit_grad_stored(rec::VMNN, rec::IMNN, sys.orbital, sys.fit, ref.data(), all.Kpr.data(),
                                1e-12, all.Krr.data(), 0);
  if (!master) {
    for (double x : g) EXPECT_EQ(x, -7.0);
    return;
  }
  EXPECT_LE(max_abs_diff(g.data(), ref.data(), 12), 1e-11 * largest(ref));
}

} // namespace
}  // namespace local_fit_gradient_mpi_test
} // namespace talvero::test
