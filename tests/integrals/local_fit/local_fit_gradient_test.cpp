// Local-fit three-centre gradient and its variants on a three-atom system:
// records written in the stored layouts with partial lists (shells and fit
// shells left out, a pair of atoms that are not partners, an atom without
// rows), the gradient of every engine against central differences of
// E = sum D (ab|P) at every atom (the fit atom's derivative included), the
// engines against each other, the two-set form, the Hessian against
// differences of the gradient, the half-transformed and per-shell-pair
// forms, and records that do not fit the call.
#include "integrals/local_fit/local_fit_gradient.hpp"

#include "integrals/coulomb_fit/coulomb3c_prim_kernels.hpp"
#include "integrals/hermite/onecentre_hermite.hpp"
#include "integrals/hermite/pair_hermite.hpp"
#include "integrals/local_fit/local_fit_derivatives.hpp"
#include "integrals/pairs/atom_dealing.hpp"
#include "integrals/pairs/pair_records.hpp"
#include "local_fit_support.hpp"
#include "molecules.hpp"
#include "scf/record_names.hpp"
#include "test_support.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace talvero::test {
namespace local_fit_gradient_test {
namespace {

using i64 = std::int64_t;

// Coordinates run x, y, z per atom, so gradient component q belongs to atom q / 3 and axis q % 3;
// q = 5 is z of atom 1, here -0.2. The three atoms are not collinear.
const std::vector<double> kCoords = {0.1, -0.2, 0.3, 1.5, 0.4, -0.2, -0.7, 1.3, 0.9};

using Engine = void (*)(const char*, const char*, const basis_rec*, const basis_rec*, double*,
                        const int*, double, const int*, int);
// One shared signature lets the tests loop over the engines. Entry 0 is the one held against
// finite differences; entries 1 and 2 are then held against entry 0 with a much tighter bound.
const Engine kEngines[3] = {int2e_coulomb_fit_grad_stored, int2e_coulomb_fit_grad_stored_atom,
                            int2e_coulomb_fit_grad_stored_atomtriple};

// Atom 1 does not list atom 2 (and the other way round); some orbital and
// fit shells are left out of the rows' lists.
LocalFitLists partial_lists(const std::vector<int>& owner) {
  // An atom is its own partner here. The rows become {0, 1, 2} for atom 0, {0, 1, -1} for atom 1
  // and {0, 2, -1} for atom 2; the full row has no room for the closing -1, so a reader must also
  // stop after natom entries.
  return make_lists(3, owner, [](int i, int j) { return !((i == 1 && j == 2) || (i == 2 && j == 1)); });
}
// The rule is not symmetric in s and t: (3, 0) gives 3 and is dropped, while (0, 3) gives 6 % 5 =
// 1 and is kept. A block and its transpose can therefore differ in whether they are stored, and an
// engine may not infer one from the other.
bool listA(int s, int t) { return (s + 2 * t) % 5 != 3; }
bool listB(int s, int Q) { return (s + Q) % 4 != 1; }

// The records for sys and l must be written before this call. The array starts at zero because the
// engines add to it, and dual = 1 selects the form with the second coefficient set.
std::vector<double> gradient(Engine e, const FitSystem& sys, const LocalFitLists& l, int dual) {
  std::vector<double> g(9, 0.0);
  e(rec::VMNN, rec::IMNN, sys.orbital, sys.fit, g.data(), l.Kpr.data(), 1e-12, l.Krr.data(), dual);
  return g;
}

// With owner -1 no process rank matches atom 1, so the writer gives it no rows. Its gradient
// components must still come out right, since atom 1 remains a partner of atom 0 and a fit centre.
TEST(LocalFitGradient, EnginesMatchFiniteDifferencesAtEveryAtom) {
  init_runtime(256, 64);
  for (const std::vector<int>& owner : {std::vector<int>{0, 0, 0}, std::vector<int>{0, -1, 0}}) {
    FitSystem sys(kCoords, {0, 1, 1}, orbital_elements(), fit_elements());
    const LocalFitLists lists = partial_lists(owner);
    const auto D = random_vec(static_cast<std::size_t>(sys.nbf()) * sys.nbf() * sys.nfit(), 3u);
    // The energy below has to use held, not D: held is zero wherever the lists left something out.
    // With the full D the differences would include terms that the engines never read.
    const auto held = write_local_fit_records(sys, lists, D, listA, listB, rec::VMNN, rec::IMNN);
    std::vector<double> xyz = sys.coords;
    // The density in held stays fixed while the atoms move, so only the integrals are
    // differentiated.
    const auto fd = fd_gradient(sys.coords, [&] { return local_fit_energy(sys, held); }, 1e-3);
    const auto g0 = gradient(kEngines[0], sys, lists, 0);
    // The bound is absolute for small components and relative for large ones: fd = 0 allows 1e-9
    // and fd = 99 allows 1e-7.
    for (int q = 0; q < 9; ++q)
      EXPECT_NEAR(g0[q], fd[q], 1e-9 * (1.0 + std::fabs(fd[q]))) << "owner " << owner[1] << " " << q;
    // These comparisons involve no difference quotient, only rounding and the screening at 1e-12,
    // hence the bound a thousand times smaller.
    for (int e = 1; e < 3; ++e) {
      const auto g = gradient(kEngines[e], sys, lists, 0);
      for (int q = 0; q < 9; ++q)
        EXPECT_NEAR(g[q], g0[q], 1e-12 * (1.0 + std::fabs(g0[q]))) << "engine " << e << " " << q;
    }
  }
}

// The gradient passed in is added to; two calls add twice.
TEST(LocalFitGradient, GradientIsAddedTo) {
  init_runtime(256, 64);
  FitSystem sys(kCoords, {0, 1, 1}, orbital_elements(), fit_elements());
  const LocalFitLists lists = partial_lists({0, 0, 0});
  const auto D = random_vec(static_cast<std::size_t>(sys.nbf()) * sys.nbf() * sys.nfit(), 4u);
  write_local_fit_records(sys, lists, D, listA, listB, rec::VMNN, rec::IMNN);
  const auto once = gradient(kEngines[0], sys, lists, 0);
  // Starting from 1.0 tells adding from overwriting: with once = 0.5 two adding calls give 2.0,
  // whereas an engine that cleared the array first would leave 0.5.
  std::vector<double> g(9, 1.0);
  for (int k = 0; k < 2; ++k)
    int2e_coulomb_fit_grad_stored(rec::VMNN, rec::IMNN, sys.orbital, sys.fit, g.data(),
                                  lists.Kpr.data(), 1e-12, lists.Krr.data(), 0);
  for (int q = 0; q < 9; ++q) EXPECT_NEAR(g[q], 1.0 + 2.0 * once[q], 1e-12 * (1.0 + std::fabs(once[q])));
}

// A system whose orbital shells carry a second coefficient set.
struct DualSystem {
  // Both bases are built on this array and are not rebuilt later; the finite differences move the
  // atoms by changing it in place, so it must keep its storage as long as the bases are used.
  std::vector<double> coords = kCoords;
  basis_rec* orbital = nullptr;
  basis_rec* fit = nullptr;
  DualSystem() {
    // The heavy atom gets shells with l = 0, 0, 1, 2, which is 1 + 1 + 3 + 5 = 10 functions, and a
    // light atom l = 0, 1 with 4, so the system has 10 + 4 + 4 = 18. The shell structure must
    // agree with orbital_elements(), because the records are written from a system built on that.
    const auto shells = [](bool heavy) {
      std::vector<shell_input_rec> s;
      if (heavy) {
        s.push_back(shell_input(0, {6.0, 1.3}, {0.3, 0.7}, {1.0, 0.8}));
        s.push_back(shell_input(0, {0.3}, {1.0}, {1.0, 0.6}));
        s.push_back(shell_input(1, {2.2, 0.45}, {0.5, 0.8}, {1.0, -0.6}));
        s.push_back(shell_input(2, {0.9}, {1.0}, {1.0, 0.5}));
      } else {
        s.push_back(shell_input(0, {3.1, 0.55}, {0.35, 0.85}, {1.0, 1.2}));
        s.push_back(shell_input(1, {0.7}, {1.0}, {1.0, 0.9}));
      }
      return s;
    };
    const auto h = shells(true), l = shells(false);
    const shell_set_rec* os[2] = {bas_shell_set_build(h.data(), static_cast<int>(h.size()), 0),
                                  bas_shell_set_build(l.data(), static_cast<int>(l.size()), 0)};
    const shell_set_rec* fs[2] = {make_shell_set(fit_elements()[0]), make_shell_set(fit_elements()[1])};
    // Atoms 1 and 2 share shell set 1 and differ only in position.
    const int index[3] = {0, 1, 1};
    orbital = bas_build(3, index, os, coords.data());
    fit = bas_build(3, index, fs, coords.data());
  }
};

// V[(a nbf + b) nfit + P] = (ab|P) with the first coefficients plus 1/4 of
// (grad a . grad b | P) with the second ones, from the two-set value kernel.
std::vector<double> dual_tensor(const basis_rec* ob, const basis_rec* fb) {
  // For each block of angular momenta the primitive integrals are computed once and then spread
  // over the contracted shells with those momenta. Nothing is taken from symmetry: both orders of
  // an atom pair are computed, as the random density multiplied with V is not symmetric in a and
  // b.
  const int nbf = ob->nf, nfit = fb->nf, natom = ob->natom;
  std::vector<double> V(static_cast<std::size_t>(nbf) * nbf * nfit, 0.0);
  // Taken before the lists and released after them, so that releases run in the reverse order of
  // allocation: fits, then pairs, then this mark.
  void* mark = mem(nullptr, 8, 1);
  // Coefficients are stored by primitive first and shell second: with ns = 4, primitive 2 of shell
  // 1 is at 2 * 4 + 1 = 9.
  const auto c = [](const double* m, const shell_set_rec* s, int e, int t) { return m[e * s->ns + t]; };
  for (int i = 0; i < natom; ++i)
    for (int j = 0; j < natom; ++j) {
      const shell_set_rec *si = ob->sets[i], *sj = ob->sets[j];
      const double *pi = ob->coords + 3 * i, *pj = ob->coords + 3 * j;
      for (int lA = 0; lA <= si->lmax; ++lA)
        for (int lB = 0; lB <= sj->lmax; ++lB) {
          prim_pair_rec* pairs = nullptr;
          int np = 0;
          // Atom j is passed as the first centre and atom i as the second. This is why ia picks
          // the coefficients of sj and ib those of si further down; exchanging one without the
          // other would mix up the exponents.
          gint_pairs_lblock(&pairs, &np, sj, si, pj, pi, 0.0, lB, lA, 2, 2);
          if (np == 0) continue;
          gint_pairexp_value2(pairs, sj, si, pj, pi, np, 0.0, lB, lA);
          const int cp = (2 * lA + 1) * (2 * lB + 1);
          for (int k = 0; k < natom; ++k) {
            const shell_set_rec* sk = fb->sets[k];
            for (int lC = 0; lC <= sk->lmax; ++lC) {
              prim_centre_rec* fits = nullptr;
              int nf = 0;
              gint_onecentre_lblock(&fits, &nf, sk, ob->coords + 3 * k, lC, 1);
              gint_onecentre_sph(fits, nf, sk, ob->coords + 3 * k, lC);
              const int cf = 2 * lC + 1;
              // The two buffers are reused for successive primitive combinations without being
              // cleared, so the kernel has to overwrite them, not add to them.
              std::vector<double> o1(cp * cf), o2(cp * cf);
              for (int r = 0; r < np; ++r)
                for (int q = 0; q < nf; ++q) {
                  // A nonzero return means that this combination contributes nothing, and the
                  // buffers are not read.
                  if (int2e_coulomb3c_prim_value_kernel(o1.data(), o2.data(), &fits[q], &pairs[r], cf, cp, 0.0)) continue;
                  for (int tA = si->l_first[lA]; tA < si->l_first[lA + 1]; ++tA)
                    for (int tB = sj->l_first[lB]; tB < sj->l_first[lB + 1]; ++tB)
                      for (int tC = sk->l_first[lC]; tC < sk->l_first[lC + 1]; ++tC) {
                        const double wc = c(sk->c1, sk, fits[q].ia, tC);
                        const double w1 = c(sj->c1, sj, pairs[r].ia, tB) * c(si->c1, si, pairs[r].ib, tA) * wc;
                        // The fit function uses its first coefficients in both terms; only the
                        // orbital pair switches to the second set. The factor 1/4 is applied here
                        // and is not part of the kernel's o2.
                        const double w2 = 0.25 * c(sj->c2, sj, pairs[r].ia, tB) * c(si->c2, si, pairs[r].ib, tA) * wc;
                        for (int mA = 0; mA <= 2 * lA; ++mA)
                          for (int mB = 0; mB <= 2 * lB; ++mB)
                            for (int mC = 0; mC <= 2 * lC; ++mC) {
                              const int a = ob->atom_first[i] + si->shell_first[tA] + mA;
                              const int b = ob->atom_first[j] + sj->shell_first[tB] + mB;
                              const int P = fb->atom_first[k] + sk->shell_first[tC] + mC;
                              // In the kernel's output mC runs fastest, then mB, then mA. For lA =
                              // 1, lB = 2, lC = 1 the element mA = 1, mB = 3, mC = 2 is at (1 * 5
                              // + 3) * 3 + 2 = 26 of 45.
                              const int x = (mA * (2 * lB + 1) + mB) * cf + mC;
                              V[(static_cast<std::size_t>(a) * nbf + b) * nfit + P] += w1 * o1[x] + w2 * o2[x];
                            }
                      }
                }
              mem(fits, 0, -1);
            }
          }
          mem(pairs, 0, -1);
        }
    }
  mem(mark, 0, -1);
  return V;
}

TEST(LocalFitGradient, TwoSetFormMatchesFiniteDifferences) {
  init_runtime(256, 64);
  DualSystem dual;
  // The two-set tensor without its second set equals the integrals of the
  // projection (an independent check of the tensor).
  FitSystem plain(kCoords, {0, 1, 1}, orbital_elements(), fit_elements());
  const LocalFitLists lists = partial_lists({0, 0, 0});
  const std::size_t n = static_cast<std::size_t>(plain.nbf()) * plain.nbf() * plain.nfit();
  const auto Dp = random_vec(n, 5u);
  {
    // This checks the indexing, the contraction and the first-coefficient term before the tensor
    // serves as reference. The second term is tested only by the comparison with the engines
    // below.
    const auto V = dual_tensor(plain.orbital, plain.fit);
    double e = 0.0;
    for (std::size_t k = 0; k < n; ++k) e += Dp[k] * V[k];
    EXPECT_NEAR(e, local_fit_energy(plain, Dp), 1e-11 * std::fabs(e));
  }
  // The system with second coefficients: the records of a FitSystem view
  // of it (same shells, the writer only needs the bases).
  const int nbf = dual.orbital->nf, nfit = dual.fit->nf;
  const std::size_t m = static_cast<std::size_t>(nbf) * nbf * nfit;
  const auto D = random_vec(m, 6u);
  FitSystem view(kCoords, {0, 1, 1}, orbital_elements(), fit_elements()); // same counts
  // The records are laid out by the counts and offsets of view but read with the bases of dual,
  // and D is sized from dual. A mismatch has to stop the test before anything is written.
  ASSERT_EQ(view.nbf(), nbf);
  ASSERT_EQ(view.nfit(), nfit);
  const auto held = write_local_fit_records(view, lists, D, listA, listB, rec::VMNN, rec::IMNN);
  std::vector<double> g[3];
  for (int e = 0; e < 3; ++e) {
    g[e].assign(9, 0.0);
    kEngines[e](rec::VMNN, rec::IMNN, dual.orbital, dual.fit, g[e].data(), lists.Kpr.data(), 1e-12,
                lists.Krr.data(), 1);
  }
  // The whole tensor is rebuilt at each displaced geometry, while held is kept. It has the index
  // order of held, so the energy is a plain dot product.
  const auto energy = [&] {
    const auto V = dual_tensor(dual.orbital, dual.fit);
    double e = 0.0;
    for (std::size_t k = 0; k < m; ++k) e += held[k] * V[k];
    return e;
  };
  // The coordinates moved are those of dual; view only supplied the shell layout and stays where
  // it is.
  const auto fd = fd_gradient(dual.coords, energy, 1e-3);
  for (int q = 0; q < 9; ++q) {
    EXPECT_NEAR(g[0][q], fd[q], 1e-9 * (1.0 + std::fabs(fd[q]))) << q;
    for (int e = 1; e < 3; ++e) EXPECT_NEAR(g[e][q], g[0][q], 1e-12 * (1.0 + std::fabs(g[0][q]))) << e;
  }
}

TEST(LocalFitGradient, HessianMatchesDifferencesOfTheGradient) {
  init_runtime(256, 64);
  FitSystem sys(kCoords, {0, 1, 1}, orbital_elements(), fit_elements());
  const LocalFitLists lists = partial_lists({0, 0, 0});
  const auto D = random_vec(static_cast<std::size_t>(sys.nbf()) * sys.nbf() * sys.nfit(), 7u);
  write_local_fit_records(sys, lists, D, listA, listB, rec::VMNN, rec::IMNN);
  // Packed lower triangle of the symmetric 9 x 9 matrix: 9 * 10 / 2 = 45 elements.
  std::vector<double> H(45, 0.0);
  int2e_coulomb_fit_hess_stored(rec::VMNN, rec::IMNN, sys.orbital, sys.fit, H.data(), lists.Kpr.data(),
                                1e-12, lists.Krr.data(), 0);
  for (int q = 0; q < 9; ++q) {
    const double x0 = sys.coords[q];
    std::vector<double> fd(9, 0.0);
    for (int step : {1, -1, 2, -2}) {
      sys.coords[q] = x0 + step * 1e-3;
      const auto g = gradient(kEngines[0], sys, lists, 0);
      // Five-point weights 8, -8, -1, 1 over 12 h with h = 1e-3. For a linear function of slope s
      // the sum is (8 + 8 - 2 - 2) h s = 12 h s, which gives s back; the error is of fourth order
      // in h.
      const double f = (step == 1 ? 8.0 : step == -1 ? -8.0 : step == 2 ? -1.0 : 1.0) / 12e-3;
      for (int p = 0; p < 9; ++p) fd[p] += f * g[p];
    }
    // The saved value is put back directly, so no rounding from the steps carries over to the next
    // coordinate.
    sys.coords[q] = x0;
    for (int p = 0; p < 9; ++p) {
      // The larger index selects the packed row: p = 2, q = 5 reads 5 * 6 / 2 + 2 = 17.
      // Off-diagonal elements are checked twice, once from the differences along either
      // coordinate.
      const double h = H[p >= q ? p * (p + 1) / 2 + q : q * (q + 1) / 2 + p];
      EXPECT_NEAR(h, fd[p], 1e-8 * (1.0 + std::fabs(fd[p]))) << p << ", " << q;
    }
  }
}

// D(a, b, P) = sum_k X(a, k, P) c(b, k0 + k) over all functions b of the
// partner atoms and the listed fit functions P.
TEST(LocalFitGradient, HalfTransformedFormMatchesFiniteDifferences) {
  init_runtime(256, 64);
  FitSystem sys(kCoords, {0, 1, 1}, orbital_elements(), fit_elements());
  const basis_rec* ob = sys.orbital;
  const basis_rec* fb = sys.fit;
  const int nbf = sys.nbf(), nfit = sys.nfit();
  const LocalFitLists lists = partial_lists({0, 0, 0});
  // The batch takes orbitals 1 and 2 out of 4. With an orbital left out on both sides, a wrong
  // offset or a wrong batch length changes the result.
  const int norb = 4, k0 = 1, no = 2;
  const auto C = random_vec(static_cast<std::size_t>(nbf) * norb, 8u);
  rec_alloc(rec::Ca, 8LL * nbf * norb);
  rec_write(rec::Ca, 0, C.data(), 8LL * nbf * norb);
  const auto X = random_vec(static_cast<std::size_t>(nbf) * no * nfit, 9u); // X[(a no + k) nfit + P]
  const LocalFitLists lists2 = lists;
  // There is no list of partner shells in this form: the orbital coefficients spread a row over
  // the full function range of its partner atoms. The returned D is built the same way and so is
  // the density to differentiate.
  const auto D = write_half_transformed(sys, lists2, X, C, k0, no, no, listB, rec::VmnoA);
  // With nb = 0 the header, the rows and their fit lists are still written, but the value blocks
  // have length zero.
  write_half_transformed(sys, lists2, X, C, k0, no, 0, listB, rec::VmnoB);
  std::vector<double> g(9, 0.0);
  int2e_coulomb_fit_grad_halftrans(rec::VmnoA, rec::Ca, ob, fb, g.data(), lists.Kpr.data(), 1e-12,
                                   lists.Krr.data(), k0, no, 0);
  const auto fd = fd_gradient(sys.coords, [&] { return local_fit_energy(sys, D); }, 1e-3);
  for (int q = 0; q < 9; ++q) EXPECT_NEAR(g[q], fd[q], 1e-9 * (1.0 + std::fabs(fd[q]))) << q;
  // No orbitals: nothing is added (a record of zero-length blocks).
  std::vector<double> none(9, 2.0);
  int2e_coulomb_fit_grad_halftrans(rec::VmnoB, rec::Ca, ob, fb, none.data(), lists.Kpr.data(), 1e-12,
                                   lists.Krr.data(), k0, 0, 0);
  // Exact equality is right here, as not even a rounded zero-sum contribution should touch the
  // array; the start value 2.0 would also reveal clearing.
  for (double v : none) EXPECT_EQ(v, 2.0);
}

// The per-shell-pair form deals the rows by the estimates and takes every
// atom as a partner: with records written for that dealing it gives the
// gradient of the L-block engine.
TEST(LocalFitGradient, ShellPairFormEqualsTheStoredForm) {
  init_runtime(256, 64);
  FitSystem sys(kCoords, {0, 1, 1}, orbital_elements(), fit_elements());
  const int nS = sys.orbital->nshell, natom = 3;
  // Equal estimates of 1.0 lie far above the thresholds, so no shell pair is singled out as small.
  // The array is a packed triangle, 36 entries for 8 shells.
  std::vector<double> E(static_cast<std::size_t>(nS) * (nS + 1) / 2, 1.0);
  rec_alloc(rec::QNN, 8 * static_cast<i64>(E.size()));
  rec_write(rec::QNN, 0, E.data(), 8 * static_cast<i64>(E.size()));
  std::vector<int> owner(natom);
  std::vector<i64> counts(2 * run_state.nproc);
  // The engine under test receives the estimates but neither an owner table nor partner lists. The
  // records must therefore be written for the owners that this dealing yields, or their rows would
  // not be the ones it expects.
  gint_deal_atoms_by_estimates(E.data(), sys.orbital->shell_first, sys.orbital->atom_first_shell,
                               owner.data(), counts.data(), counts.data() + run_state.nproc, 1e-10,
                               nS, natom);
  const LocalFitLists all = make_lists(natom, owner, [](int, int) { return true; });
  const auto D = random_vec(static_cast<std::size_t>(sys.nbf()) * sys.nbf() * sys.nfit(), 10u);
  write_local_fit_records(sys, all, D, listA, listB, rec::VMNN, rec::IMNN);
  std::vector<double> g(9, 0.0);
  int2e_coulomb_fit_grad_shellpair(rec::VMNN, rec::IMNN, rec::QNN, sys.orbital, sys.fit, g.data(), 1e-12);
  const auto ref = gradient(kEngines[0], sys, all, 0);
  for (int q = 0; q < 9; ++q) EXPECT_NEAR(g[q], ref[q], 1e-11 * (1.0 + std::fabs(ref[q]))) << q;
}

// Records written for another fit basis, another owner table or other
// partner lists are refused with a message and exit status 1.
TEST(LocalFitGradient, RecordsThatDoNotFitTheCallAreRefused) {
  struct Case {
    const char* what;
    // The first argument is the system of the call, the second one has the smaller fit basis; a
    // case writes its records from either and then makes the call that must fail.
    std::function<void(FitSystem&, FitSystem&)> run;
  };
  const auto call = [](FitSystem& s, const LocalFitLists& l) {
    std::vector<double> g(9, 0.0);
    int2e_coulomb_fit_grad_stored(rec::VMNN, rec::IMNN, s.orbital, s.fit, g.data(), l.Kpr.data(), 1e-12,
                                  l.Krr.data(), 0);
  };
  const std::vector<Case> cases = {
      {"shell counts or function offsets", [&](FitSystem& s, FitSystem& other) {
         const auto l = partial_lists({0, 0, 0});
         const auto D = random_vec(static_cast<std::size_t>(other.nbf()) * other.nbf() * other.nfit(), 1u);
         write_local_fit_records(other, l, D, listA, listB, rec::VMNN, rec::IMNN);
         call(s, l);
       }},
      {"row shells", [&](FitSystem& s, FitSystem&) {
         const auto D = random_vec(static_cast<std::size_t>(s.nbf()) * s.nbf() * s.nfit(), 1u);
         write_local_fit_records(s, partial_lists({0, 0, 0}), D, listA, listB, rec::VMNN, rec::IMNN);
         call(s, partial_lists({0, -1, 0}));
       }},
      {"no partner atom", [&](FitSystem& s, FitSystem&) {
         const auto D = random_vec(static_cast<std::size_t>(s.nbf()) * s.nbf() * s.nfit(), 1u);
         const auto full = make_lists(3, {0, 0, 0}, [](int, int) { return true; });
         write_local_fit_records(s, full, D, listA, listB, rec::VMNN, rec::IMNN);
         call(s, partial_lists({0, 0, 0}));
       }},
  };
  for (const Case& c : cases) {
    // The refusal ends the process, so each case runs in a child with its own runtime and records,
    // and the parent inspects exit status and output.
    const auto r = run_in_child([&] {
      init_runtime(256, 64);
      FitSystem sys(kCoords, {0, 1, 1}, orbital_elements(), fit_elements());
      auto fits = fit_elements();
      fits[1].pop_back(); // the light atoms' fit set without its d shell
      FitSystem other(kCoords, {0, 1, 1}, orbital_elements(), fits);
      c.run(sys, other);
    });
    EXPECT_EQ(r.status, 1) << c.what << "\n" << r.out;
    EXPECT_NE(r.out.find("stored three-centre record IMNN of process 0 does not fit this call"),
              std::string::npos)
        << r.out;
    // The reason must appear too; otherwise a case could pass because a different check refused
    // the records.
    EXPECT_NE(r.out.find(c.what), std::string::npos) << r.out;
  }
}

} // namespace
}  // namespace local_fit_gradient_test
} // namespace talvero::test
