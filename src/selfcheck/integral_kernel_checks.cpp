/*
 * Checks integral kernels against a second result and returns the largest deviation. The first
 * three tests compare analytic derivatives with central differences, displacing one coordinate at
 * a time and restoring it. The others compute three-centre integrals or their gradients by two
 * routes: route 1 works on pairs sorted by exponent, route 2 on lists sorted by angular momentum.
 * Small helpers build the lists of each route on the memory stack, hand them to the kernels and
 * release them, while the tests supply the kernel calls and bring both results into one index
 * order.
 */
#include "selfcheck/integral_kernel_checks.hpp"

#include "integrals/centre_blocks/threecentre_blocks.hpp"
#include "integrals/coulomb_fit/coulomb3c_kernels.hpp"
#include "integrals/eri/spinor_quartet.hpp"
#include "integrals/hermite/onecentre_hermite.hpp"
#include "integrals/hermite/pair_hermite.hpp"
#include "integrals/local_fit/local_fit_derivatives.hpp"
#include "integrals/local_fit/local_fit_gradient.hpp"
#include "integrals/one_electron/nuclear_attraction.hpp"
#include "integrals/one_electron/potential_derivatives.hpp"
#include "integrals/pairs/pair_densities.hpp"
#include "integrals/pairs/pair_records.hpp"
#include "integrals/pairs/potential_matrices.hpp"
#include "integrals/pairs/shell_pairs.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"
#include "selfcheck/loaded_system.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

// kFactor is 1 / (2 kStep) and has to follow any change of the step.
constexpr double kStep = 1e-4, kFactor = 5000.0;

// Gives 0 for n = 0, so an empty tensor reports full agreement.
double max_abs_diff(const double* x, const double* y, i64 n) {
  double m = 0.0;
  for (i64 k = 0; k < n; ++k) m = std::max(m, std::fabs(x[k] - y[k]));
  return m;
}

// Releases everything taken from the memory stack after it.
struct stack_mark {
  // The small block only marks a height of the stack. Declare the mark before the lists it shall
  // release; a copy would release the same block twice, hence the deleted copy operations.
  void* at = mem(nullptr, 8, 1);
  ~stack_mark() { mem(at, 0, -1); }
  stack_mark() = default;
  stack_mark(const stack_mark&) = delete;
  stack_mark& operator=(const stack_mark&) = delete;
};

} // namespace

// All 3 natom analytic matrices are formed first, at the undisplaced geometry; then each
// coordinate is moved and its numerical matrix compared with the stored one. Only the master keeps
// matrices, the other processes pass null to the same calls.
double test_nuclear_attraction_deriv_fd(int relativistic) {
  constexpr double thr = 1e-30;
  const bool master = run_state.master;
  loaded_system sys(rec::Molecule, rec::Basis, rec::Basis2);
  const int natom = sys.mol->natom, m = 3 * natom;
  const i64 L = i64{sys.basis->nf} * (sys.basis->nf + 1) / 2;
  // V holds two packed matrices, the one at +kStep first and the one at -kStep behind it.
  MemDoubles A(master ? m * L : 0), V(master ? 2 * L : 0);
  // Analytic matrices, two atoms at a time.
  for (int a0 = 0; a0 < natom; a0 += 2) {
    // An odd atom count leaves a last chunk of one: five atoms are done as 2, 2 and 1.
    const int count = std::min(2, natom - a0);
    // Each atom owns three matrices of L entries, so a0 = 2 starts at matrix 6, the x derivative
    // of the third atom.
    double* chunk = master ? A.data() + 3 * a0 * L : nullptr;
    if (master) std::fill(chunk, chunk + 3 * count * L, 0.0);
    if (relativistic)
      int1e_potential_deriv1_rel(chunk, sys.basis, sys.mol, a0, count, thr);
    else
      int1e_potential_deriv1(chunk, sys.basis, sys.mol, a0, count, thr);
  }
  // Takes the same branch as the derivative call above, so that values and derivatives belong to
  // the same operator.
  auto attraction = [&](double* out) {
    if (relativistic)
      int1e_nuclear_attraction_rel(out, sys.basis, sys.mol, 1, thr);
    else
      int1e_nuclear_attraction(out, sys.basis, sys.mol, thr);
  };
  double worst = 0.0;
  for (int i = 0; i < m; ++i) {
    // A reference into the molecule record: assigning to x moves the atom for the integral call
    // that follows.
    double& x = sys.mol->coords[i];
    const double x0 = x;
    if (master) std::fill(V.data(), V.data() + 2 * L, 0.0);
    x = x0 + kStep;
    attraction(master ? V.data() : nullptr);
    x = x0 - kStep;
    attraction(master ? V.data() + L : nullptr);
    x = x0;
    // The other processes may skip the comparison only here, after both collective calls and the
    // restored coordinate.
    if (!master) continue;
    double r = 0.0;
    for (i64 k = 0; k < L; ++k)
      r = std::max(r, std::fabs((V.data()[k] - V.data()[L + k]) * kFactor - A.data()[i * L + k]));
    worst = std::max(worst, r);
    std::printf("r(%2d)=%13.10lf\n", i, r);
    std::fflush(stdout);
  }
  return worst;
}

// Differentiates the analytic gradient numerically, so the Hessian is tested against
// int2e_coulomb_fit_grad_stored and not against an energy. Both routines get the same stored
// records, atom list, pair table and threshold.
double test_coulomb_fit_hessian_fd(const coulomb_fit_hessian_records& r) {
  const bool master = run_state.master;
  loaded_system sys(r.molecule, r.basis, r.fit_basis);
  const int natom = sys.mol->natom, c = 3 * natom;
  const i64 P = i64{c} * (c + 1) / 2;
  // H has room for two packed triangles, the analytic one and, from P on, the numerical one. R
  // keeps the full square of numerical rows.
  MemDoubles g(master ? c : 0), H(master ? 2 * P : 0), R(master ? i64{c} * c : 0);
  std::vector<int> list(static_cast<std::size_t>(natom)), table(static_cast<std::size_t>(natom) * natom);
  if (master) {
    rec_read_as(r.atom_list, list.data(), natom);
    rec_read_as(r.pair_table, table.data(), i64{natom} * natom);
  }
  // The list and the table are read on the master but passed to the integral routines by every
  // process, so they are broadcast first.
  message(list.data(), natom, 1, 0, 'b');
  message(table.data(), natom * natom, 1, 0, 'b');
  if (master) std::fill(H.data(), H.data() + P, 0.0);
  timer_op("Coulomb-type 2nd derivatives", '0');
  int2e_coulomb_fit_hess_stored(r.values, r.index, sys.basis, sys.fit, master ? H.data() : nullptr,
                                list.data(), r.threshold, table.data(), r.dual);
  timer_op("Coulomb-type 2nd derivatives", 'r');
  if (master) {
    std::printf("H:\n");
    out_print_matrix(H.data(), c, 0, 0);
    std::printf("num:\n");
    std::fflush(stdout);
    std::fill(R.data(), R.data() + i64{c} * c, 0.0);
  }
  for (int i = 0; i < c; ++i) {
    double& x = sys.mol->coords[i];
    const double x0 = x;
    for (const double sign : {1.0, -1.0}) {
      x = x0 + sign * kStep;
      // The gradient is cleared for each displaced geometry; otherwise the contribution of the
      // previous sign would enter again.
      if (master) std::fill(g.data(), g.data() + c, 0.0);
      int2e_coulomb_fit_grad_stored(r.values, r.index, sys.basis, sys.fit,
                                    master ? g.data() : nullptr, list.data(), r.threshold,
                                    table.data(), r.dual);
      // Row i becomes (g(+h) - g(-h)) * 5000, the derivative of the whole gradient with respect to
      // coordinate i.
      if (master) vec_axpy(R.data() + i64{i} * c, g.data(), c, sign * kFactor);
    }
    x = x0;
    if (master) {
      out_print_matrix(R.data() + i64{i} * c, 1, c, 0);
      std::fflush(stdout);
    }
  }
  double worst = 0.0;
  if (master) {
    // Lower triangle of the numerical rows, packed, subtracted from H.
    double* num = H.data() + P;
    // Entry (i, j) with j <= i goes to i (i + 1) / 2 + j, so (2, 1) lands at 4. The upper half of
    // R is printed but not compared.
    for (int i = 0; i < c; ++i)
      for (int j = 0; j <= i; ++j) num[i64{i} * (i + 1) / 2 + j] = R.data()[i64{i} * c + j];
    // Overwrites the analytic Hessian, which has been printed by now, with analytic minus
    // numerical.
    for (i64 k = 0; k < P; ++k) H.data()[k] -= num[k];
    worst = vec_max_abs(H.data(), P);
    std::printf("diff:\n");
    out_print_matrix(H.data(), c, 0, 0);
    std::fflush(stdout);
  }
  return worst;
}

namespace {

// Re <D, block> = Re sum_i conj(D_i) block_i of the quartet at the centres
// in c (value pair data).
double spinor_quartet_trace(const spinor_quartet_check& t, const double* c, double* block,
                            long long n) {
  // The sets point into c, and the pair data depend on the centres, so they are built anew for
  // every displaced geometry.
  spinor_quartet_sets q{{t.set[0], t.set[1], t.set[2], t.set[3]},
                        {c, c + 3, c + 6, c + 9},
                        {t.L[0], t.L[1], t.L[2], t.L[3]}};
  const spinor_quartet_pairs p = int2e_spinor_quartet_pairs(q, t.threshold, false);
  int2e_spinor_quartet_block(block, p, q, t.threshold);
  // Released after the block is formed, as the kernel reads the pair data; without it each of the
  // 24 displaced evaluations would leave its data on the stack.
  if (p.ket != nullptr) mem(p.ket, 0, -1);
  double e = 0.0;
  // Real and imaginary parts alternate, and Re(conj(D) B) is the sum of the products of like
  // parts: D = 1 + 2i and B = 3 + 4i give 3 + 8 = 11.
  for (long long k = 0; k < 2 * n; k += 2) e += t.D[k] * block[k] + t.D[k + 1] * block[k + 1];
  return e;
}

} // namespace

// Compares the gradient contracted with D to differences of the contracted value for the twelve
// coordinates of the four centres. The density stays fixed, so only the integrals vary.
double test_spinor_quartet_grad_fd(const spinor_quartet_check& t) {
  double c[12];
  // The positions are copied, which leaves the caller's untouched and lets each centre move alone
  // even if two entries of t.pos name the same atom.
  for (int k = 0; k < 4; ++k) std::copy(t.pos[k], t.pos[k] + 3, c + 3 * k);
  const spinor_quartet_sets q{{t.set[0], t.set[1], t.set[2], t.set[3]},
                              {c, c + 3, c + 6, c + 9},
                              {t.L[0], t.L[1], t.L[2], t.L[3]}};
  const long long n = int2e_spinor_quartet_size(q);
  // n counts complex numbers, hence 2 n doubles.
  std::vector<double> block(static_cast<std::size_t>(2 * n));
  double g[12] = {}, h[12] = {};
  {
    // The gradient kernel gets pair data built with the last argument true, the value kernel with
    // false; the two kinds are not interchanged.
    const spinor_quartet_pairs p = int2e_spinor_quartet_pairs(q, t.threshold, true);
    int2e_spinor_quartet_grad(t.D, g, p, q, t.threshold);
    if (p.ket != nullptr) mem(p.ket, 0, -1);
  }
  for (int i = 0; i < 12; ++i) {
    const double x0 = c[i];
    c[i] = x0 + kStep;
    const double up = spinor_quartet_trace(t, c, block.data(), n);
    c[i] = x0 - kStep;
    const double down = spinor_quartet_trace(t, c, block.data(), n);
    c[i] = x0;
    h[i] = (up - down) * kFactor;
  }
  double worst = 0.0;
  for (int i = 0; i < 12; ++i) {
    // From here on h holds numerical minus analytic, and that is what the second printed row
    // shows.
    h[i] -= g[i];
    worst = std::max(worst, std::fabs(h[i]));
  }
  std::printf("L=%d,%d,%d,%d: g=%12.6e\n", t.L[0], t.L[1], t.L[2], t.L[3], worst);
  out_print_matrix(g, 1, 12, 0);
  out_print_matrix(h, 1, 12, 0);
  std::fflush(stdout);
  return worst;
}

namespace {

// Slots are LB + 10 LA, so both momenta must stay below 10; LB = 2 and LA = 1 use slot 12.
constexpr int kPairSlots = 100;

// The test density v[(a nB + b) nF + P] (v_0 = 1, v_i = cos 3i) and, per
// fit function P, its nB x nA slice over (B function, A function), column
// by column: the layout of the pair-list density blocks with B first.
struct test_density {
  // Both arrays hold the same numbers in two orders, v for route 2 and w for route 1. With nF = 2,
  // nA = 3, nB = 4 the element P = 1, a = 0, b = 2 is v[5] and w[14].
  std::vector<double> v, w;
  test_density(int nF, int nA, int nB) {
    const i64 n = i64{nF} * nA * nB;
    v.resize(static_cast<std::size_t>(n));
    w.resize(static_cast<std::size_t>(n));
    // The cosine gives uneven values of both signs, so a kernel that mixes up indices changes the
    // contracted result.
    for (i64 i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] = i == 0 ? 1.0 : std::cos(3.0 * double(i));
    for (int a = 0; a < nA; ++a)
      for (int b = 0; b < nB; ++b)
        for (int P = 0; P < nF; ++P)
          w[static_cast<std::size_t>((i64{P} * nA + a) * nB + b)] =
              v[static_cast<std::size_t>((i64{a} * nB + b) * nF + P)];
  }
};

// Route 1 fit side: the exponent records of F with the unit matrix as the
// coefficients of its nF functions, so that set P is function P.
struct unit_fit_records {
  prim_centre_rec* fits = nullptr;
  prim_centre_rec* tails = nullptr;
  int count = 0;
  explicit unit_fit_records(const three_centre_atoms& t) {
    const int nF = t.setF->nf;
    std::vector<double> unit(static_cast<std::size_t>(nF) * nF, 0.0);
    // With unit coefficients the contraction over the fit shells keeps the functions apart, and
    // the result is the full tensor instead of one sum over P.
    for (int P = 0; P < nF; ++P) unit[static_cast<std::size_t>(P) * nF + P] = 1.0;
    gint_shell_blocks(&fits, &tails, &count, t.posF, t.setF, unit.data(), nF);
  }
};

// Route 1 pairs of (B, A), B the first centre.
struct exponent_pairs {
  prim_pair_rec* list = nullptr;
  int count = 0;
  exponent_pairs(const three_centre_atoms& t, int extra, int sets) {
    // The last argument compares the pointers, not the coordinates: it is 0 only if both positions
    // are the same storage.
    gint_pairs_by_exponent(&list, &count, t.posB, t.posA, t.setB, t.setA, t.threshold, extra,
                           sets, 0, t.posA != t.posB ? 1 : 0);
  }
};

// Route 2 lists: (B, A) pairs by slot LB + 10 LA, F's one-centre records by L.
struct lblock_lists {
  prim_pair_rec* pairs[kPairSlots] = {};
  int pair_counts[kPairSlots] = {};
  prim_centre_rec* fits[BAS_MAX_L + 2] = {};
  int fit_counts[BAS_MAX_L + 1] = {};
  lblock_lists(const three_centre_atoms& t, int extra, int copies) {
    gint_pairs_by_l(pairs, pair_counts, t.setB, t.setA, t.posB, t.posA, t.threshold, extra, copies);
    // The order of the two calls matters: the second gets the lists and counts that the first has
    // set up.
    gint_onecentre_by_l(fits, fit_counts, t.setF, t.posF, 1);
    gint_onecentre_sph_by_l(fits, fit_counts, t.setF);
  }
};

// Route 1 value blocks [P][a][b] (b fastest) into route 2's order [a][b][P].
void to_tensor_order(double* T, const double* blocks, int nF, int nA, int nB) {
  // The reverse of the mapping in test_density: with nF = 2, nA = 3, nB = 4, blocks[14] goes to
  // T[5].
  for (int P = 0; P < nF; ++P)
    for (int a = 0; a < nA; ++a)
      for (int b = 0; b < nB; ++b)
        T[(i64{a} * nB + b) * nF + P] = blocks[(i64{P} * nA + a) * nB + b];
}

double print_rmax(double r) {
  std::printf("rmax=%17.15lf\n", r);
  std::fflush(stdout);
  return r;
}

// Route 1 values: the fit side contracted onto the exponent pairs of (B, A)
// of kind `extra`; `blocks` writes the [P][a][b] value blocks of the pairs
// and returns them, T receives them in tensor order. Nothing for an empty
// tensor or no pairs.
template <class Blocks>
void exponent_pair_values(double* T, const three_centre_atoms& t, int extra, Blocks&& blocks) {
  const int nF = t.setF->nf, nA = t.setA->nf, nB = t.setB->nf;
  // T is left as the caller passed it, so callers hand in zeros; the same holds if no pair
  // survives the threshold.
  if (i64{nF} * nA * nB == 0) return;
  // Stands before the two record lists, so that it releases both on every way out, including the
  // early return.
  stack_mark mark;
  unit_fit_records f(t);
  exponent_pairs p(t, extra, nF);
  if (p.count == 0) return;
  // The fit side has to be contracted onto the pairs first, since blocks(p) turns what lies on the
  // pairs into values over the functions of A and B.
  int2e_coulomb3c_contract_kernel(p.list, f.fits, f.tails, p.count, f.count, nF, 0.0, t.threshold,
                                  0);
  to_tensor_order(T, blocks(p), nF, nA, nB);
}

// Route 1 gradient: `densities` puts the test densities of the 6 nF sets on
// the exponent pairs of kind `extra`, the fit side's kernel adds the six
// components into g.
template <class Densities>
void exponent_pair_gradient(double* g, const three_centre_atoms& t, int extra,
                            Densities&& densities) {
  const int nF = t.setF->nf, nA = t.setA->nf, nB = t.setB->nf;
  if (i64{nF} * nA * nB == 0) return;
  stack_mark mark;
  unit_fit_records f(t);
  // Six sets for each fit function, one per gradient component, match the nF and 6 given to the
  // gradient kernel below.
  exponent_pairs p(t, extra, 6 * nF);
  if (p.count == 0) return;
  // The reverse order of the value route: here the density is put on the pairs first, and the
  // kernel then contracts it with the fit side.
  densities(p);
  int2e_coulomb3c_grad_kernel(f.fits, f.tails, p.list, g, f.count, p.count, 0.0, t.threshold, nF,
                              6);
}

using pair_exponents_fn = void (*)(prim_pair_rec* const*, const int*, const shell_set_rec*,
                                   const shell_set_rec*, const double*, const double*);

// Route 2: the lists of kind `extra` with `copies`, their pair exponent
// records by `pair_exponents`, then `use` on the lists. Nothing for an
// empty tensor.
template <class Use>
void by_l_lists(const three_centre_atoms& t, int extra, int copies, pair_exponents_fn pair_exponents,
                Use&& use) {
  if (i64{t.setF->nf} * t.setA->nf * t.setB->nf == 0) return;
  stack_mark mark;
  lblock_lists l(t, extra, copies);
  // The exponent records extend the pair lists just built, and the kernels called in use() get
  // those lists, so this step cannot move behind it.
  pair_exponents(l.pairs, l.pair_counts, t.setB, t.setA, t.posB, t.posA);
  use(l);
}

} // namespace

double test_3c_block_routes(const three_centre_atoms& t) {
  const int nF = t.setF->nf, nA = t.setA->nf, nB = t.setB->nf;
  const i64 n = i64{nF} * nA * nB;
  // Both results start as zeros of equal length, so a route that returns early still gives a
  // defined comparison.
  std::vector<double> route1(static_cast<std::size_t>(n), 0.0), route2(route1), blocks(route1);
  exponent_pair_values(route1.data(), t, 0, [&](const exponent_pairs& p) {
    gint_prim_2c_value_b(p.list, nullptr, t.posB, t.posA, t.setB, t.setA, blocks.data(), p.count,
                         nF);
    return blocks.data();
  });
  by_l_lists(t, 0, 1, gint_pairexp_by_l, [&](const lblock_lists& l) {
    gint_3c_atoms_block(route2.data(), t.setF, t.setB, t.setA, l.fits, l.pairs, t.threshold,
                        l.fit_counts, l.pair_counts);
  });
  return print_rmax(max_abs_diff(route1.data(), route2.data(), n));
}

// Obtains the six components in three ways: g1 by route 1, g2 by the gradient kernel of route 2,
// and g3 by contracting the derivative tensor of route 2 with the same density.
double test_3c_grad_routes(const three_centre_atoms& t) {
  const int nF = t.setF->nf, nA = t.setA->nf, nB = t.setB->nf;
  const i64 n = i64{nF} * nA * nB;
  const test_density dens(nF, nA, nB);
  double g1[6] = {}, g2[6] = {}, g3[6] = {};
  exponent_pair_gradient(g1, t, 1, [&](const exponent_pairs& p) {
    gint_prim_2c_grad(p.list, nullptr, t.posB, t.posA, t.setB, t.setA, dens.w.data(), p.count, nF,
                      0);
  });
  by_l_lists(t, 1, 7, gint_pairexp_by_l_grad, [&](const lblock_lists& l) {
    gint_3c_atoms_grad(dens.v.data(), g2, t.setF, t.setB, t.setA, l.fits, l.pairs, t.threshold,
                       l.fit_counts, l.pair_counts);
    // The tensor has seven blocks of n entries. The first is not used here; blocks 1 to 6 are the
    // derivatives that give g3.
    std::vector<double> T(static_cast<std::size_t>(7 * n));
    gint_3c_atoms_block_deriv(T.data(), t.setF, t.setB, t.setA, l.fits, l.pairs, t.threshold,
                              l.fit_counts, l.pair_counts);
    for (int x = 0; x < 6; ++x) g3[x] = vec_dot(T.data() + (x + 1) * n, dens.v.data(), n);
  });
  const double r2 = print_rmax(max_abs_diff(g2, g1, 6));
  // Both comparisons refer to g1, so two large and nearly equal deviations mean that g2 and g3
  // agree with each other and g1 stands apart.
  const double r3 = print_rmax(max_abs_diff(g3, g1, 6));
  return std::max(r2, r3);
}

double test_3c_dual_block_routes(const three_centre_atoms& t) {
  const int nF = t.setF->nf, nA = t.setA->nf, nB = t.setB->nf;
  const i64 n = i64{nF} * nA * nB, size = i64{nA} * nB;
  std::vector<double> route1(static_cast<std::size_t>(n), 0.0), route2(route1),
      blocks(static_cast<std::size_t>(2 * n), 0.0), combined(route1);
  exponent_pair_values(route1.data(), t, 2, [&](const exponent_pairs& p) {
    gint_prim_2c_multi(p.list, nullptr, t.posB, t.posA, t.setB, t.setA, blocks.data(), p.count, 2,
                       nF, 1);
    for (int P = 0; P < nF; ++P) {
      // Each fit function has two consecutive blocks of size entries. With size = 12, P = 1 starts
      // at 24 and its second block at 36, while the sum goes to 12; entries 2 and 4 combine to 2 +
      // 0.25 * 4 = 3.
      const double* first = blocks.data() + 2 * P * size;
      for (i64 k = 0; k < size; ++k) combined[P * size + k] = first[k] + 0.25 * first[size + k];
    }
    return combined.data();
  });
  // The dual lists take twice the copies of the plain ones: 2 instead of 1 here, 14 instead of 7
  // for the gradient. The factor 0.25 is not applied to route 2, whose kernel returns one tensor.
  by_l_lists(t, 2, 2, gint_pairexp_by_l_stl, [&](const lblock_lists& l) {
    gint_3c_atoms_block_dual(route2.data(), t.setF, t.setB, t.setA, l.fits, l.pairs, t.threshold,
                             l.fit_counts, l.pair_counts);
  });
  return print_rmax(max_abs_diff(route1.data(), route2.data(), n));
}

// Contracting w with first + 0.25 second equals contracting w with the first block and 0.25 w with
// the second. Route 1 therefore gets two densities per fit function, while route 2 gets the single
// density v.
double test_3c_dual_grad_routes(const three_centre_atoms& t) {
  const int nF = t.setF->nf, nA = t.setA->nf, nB = t.setB->nf;
  const i64 n = i64{nF} * nA * nB, size = i64{nA} * nB;
  const test_density dens(nF, nA, nB);
  double g1[6] = {}, g2[6] = {};
  exponent_pair_gradient(g1, t, 3, [&](const exponent_pairs& p) {
    // Per fit function the two densities of the pair: w and 0.25 w.
    std::vector<double> two(static_cast<std::size_t>(2 * n));
    for (int P = 0; P < nF; ++P)
      for (i64 k = 0; k < size; ++k) {
        // Density 2 P is w and density 2 P + 1 is the scaled one, the same alternation as the
        // value blocks in test_3c_dual_block_routes.
        two[static_cast<std::size_t>(2 * P * size + k)] = dens.w[static_cast<std::size_t>(P * size + k)];
        two[static_cast<std::size_t>((2 * P + 1) * size + k)] =
            0.25 * dens.w[static_cast<std::size_t>(P * size + k)];
      }
    gint_prim_1e_stl_grad(p.list, nullptr, t.posB, t.posA, t.setB, t.setA, two.data(), p.count, nF,
                          1);
  });
  by_l_lists(t, 3, 14, gint_pairexp_by_l_stl_grad, [&](const lblock_lists& l) {
    gint_3c_atoms_grad_dual(dens.v.data(), g2, t.setF, t.setB, t.setA, l.fits, l.pairs,
                            t.threshold, l.fit_counts, l.pair_counts);
  });
  // The first row is the gradient of route 2, the second that of route 1.
  std::printf("gkij:\n");
  out_print_matrix(g2, 1, 6, 0);
  std::printf("gijk:\n");
  out_print_matrix(g1, 1, 6, 0);
  return print_rmax(max_abs_diff(g2, g1, 6));
}

} // namespace talvero
