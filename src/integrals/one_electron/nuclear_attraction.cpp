// Nuclear-attraction matrices (plain, relativistic components, field
// derivative): row atoms are dealt cyclically over the processes; each
// builds the strip(s) of its row atom (all atom blocks (c, d), c <= d) from
// the pair lists, the potential kernel and the driver's contraction, and the
// master adds or writes the strips into the packed outputs in row-atom
// order, so every element is computed by exactly one process.
#include "integrals/one_electron/nuclear_attraction.hpp"

#include "integrals/hermite/boys.hpp"
#include "integrals/hermite/hermite_coulomb.hpp"
#include "integrals/one_electron/potential_strips.hpp"
#include "integrals/pairs/potential_matrices.hpp"
#include "integrals/pairs/shell_pairs.hpp"
#include "integrals/shells/cartesian_tables.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_storage.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/timers.hpp"

#include <cmath>
#include <cstdint>

namespace talvero {

namespace {

constexpr const char* kTimerNuclearAttraction = "One-Electron Integrals";
constexpr double kInvPi32NuclearAttraction = 0.17958712212516656; // pi^(-3/2)

// Takes a block of doubles from the run's memory stack. Blocks come back with mem(ptr, 0, -1),
// which also releases what was taken after ptr, so the order of takes matters to the callers.
double* take_nuclear_attraction(std::int64_t doubles) { return static_cast<double*>(mem(nullptr, doubles * 8, 1)); }

} // namespace

// Forms one Hermite table per pair and centre and adds it to buf2. With zero == 0 the result lands
// on top of what buf2 already holds. The nuclear and point-charge drivers use this to sum many
// centres into one block, with one call per centre, before a single contraction.
void int1e_potential_kernel(prim_pair_rec* pairs, const double* positions,
                            const double* exponents, const double* weights, int npairs,
                            int ncentre, int zero) {
  double* work = take_nuclear_attraction(HERMITE_WORK_DOUBLES);
  // One scratch block serves both tables: seq has the first 41 doubles and table the rest. The
  // Boys values of orders 0 ... L therefore fit in front of table as long as L <= 40.
  double* seq = work;
  double* table = work + 41;
  const int* codes = nullptr;
  gint_cart_tables(nullptr, nullptr, &codes);
  for (int k = 0; k < npairs; ++k) {
    prim_pair_rec& r = pairs[k];
    const int L = r.Lsum;
    // gint_ncomp counts the Hermite components of all orders up to L, not of order L alone: 1, 4,
    // 10, 20 for L = 0 ... 3.
    const int len = gint_ncomp(L);
    if (zero != 0) vec_fill(r.buf2, static_cast<std::int64_t>(ncentre) * len, 0.0);
    // The minus sign makes the potential attractive, so a positive weight (a nuclear charge) gives
    // a negative contribution.
    const double scale = -r.K * kInvPi32NuclearAttraction;
    for (int c = 0; c < ncentre; ++c) {
      const double* C = positions + 3 * c;
      const double PC[3] = {r.P[0] - C[0], r.P[1] - C[1], r.P[2] - C[2]};
      const double R2 = PC[0] * PC[0] + PC[1] * PC[1] + PC[2] * PC[2];
      const double zeta = exponents[c];
      // A Gaussian charge and the pair's Gaussian combine into one reduced exponent: p = 2 and
      // zeta = 6 give 12 / 8 = 1.5. A point charge is the limit of infinite zeta, where this tends
      // to p. It is coded as zeta == 0, for which the formula would give 0, hence the separate
      // case.
      const double alpha = zeta == 0.0 ? r.p : r.p * zeta / (r.p + zeta);
      gint_boys(seq, L, R2, alpha, scale);
      irec_hermite_r(table, seq, PC, L);
      // Block c starts at c * len with the pair's own len, so the spacing of the centres differs
      // between pairs of different Lsum.
      irec_gather_dot(r.buf2 + static_cast<std::int64_t>(c) * len, table, weights + c, codes, len,
                      1);
    }
  }
  mem(work, 0, -1);
}

// Differentiating the potential raises the Hermite order, so one table up to Lsum holds every
// derivative component. Component q is read from the same table with a shifted start, and no
// recursion is repeated per component.
void int1e_potential_deriv_kernel(double exponent, double weight, prim_pair_rec* pairs,
                                  const double* position, int npairs, int L) {
  double* work = take_nuclear_attraction(HERMITE_WORK_DOUBLES);
  double* seq = work;
  double* table = work + 41;
  const int* codes = nullptr;
  gint_cart_tables(nullptr, nullptr, &codes);
  const int nder = (L + 1) * (L + 2) / 2;
  // Skips the codes of orders below L, so triples[0] is the first triple of order L. For L = 2
  // that is an offset of 4 (one of order 0, three of order 1), followed by the 6 second-order
  // triples.
  const int* triples = codes + (L > 0 ? gint_ncomp(L - 1) : 0);
  // d/dC = -d/dP on a function of P - C: odd orders change sign.
  const double w = (L % 2 == 0) ? weight : -weight;
  for (int k = 0; k < npairs; ++k) {
    prim_pair_rec& r = pairs[k];
    const int Ltop = r.Lsum;
    const int len = gint_ncomp(Ltop);
    // Clearing comes before the order test, so a pair that is skipped below still leaves zeros for
    // the contraction instead of values from the previous centre.
    vec_fill(r.buf2, static_cast<std::int64_t>(nder) * len, 0.0);
    // Below this point Ltop - L is used as an order and must not be negative.
    if (Ltop < L) continue;
    // Just the orders 0 ... Ltop - L can be filled, since L orders are used up by the derivative.
    // With Ltop = 4 and L = 2 a block has 35 entries, of which the first 10 are set and 25 stay
    // zero.
    const int count = gint_ncomp(Ltop - L);
    const double PC[3] = {r.P[0] - position[0], r.P[1] - position[1], r.P[2] - position[2]};
    const double R2 = PC[0] * PC[0] + PC[1] * PC[1] + PC[2] * PC[2];
    const double alpha = exponent == 0.0 ? r.p : r.p * exponent / (r.p + exponent);
    gint_boys(seq, Ltop, R2, alpha, -r.K * kInvPi32NuclearAttraction);
    irec_hermite_r(table, seq, PC, Ltop);
    // Codes add like the triples they stand for: entry table[triples[q] + codes[i]] is the
    // component whose triple is the sum of the two. Shifting the table's start by triples[q] thus
    // selects derivative q.
    for (int q = 0; q < nder; ++q)
      irec_gather_dot(r.buf2 + static_cast<std::int64_t>(q) * len, table + triples[q], &w, codes,
                      count, 1);
  }
  mem(work, 0, -1);
}

namespace {

constexpr int kAngular = -1;

// The nuclear-attraction drivers. rel 0: the plain matrix added to out.
// rel = 1, 2, 5: the relativistic components (V_L, then W_1 ... W_4 over the
// small-component coefficients, each W times 1/4); 1 adds V_L + W_1/4 to
// out, 2 and 5 overwrite that many matrices. rel = kAngular: the three
// field-derivative matrices added to code-2 matrices.
void nuclear_driver(double* out, const basis_rec* basis, const molecule_rec* mol, int rel,
                    double threshold) {
  timer_op(kTimerNuclearAttraction, '-');
  const bool angular = rel == kAngular;
  strip_plan plan;
  // raise is the order the pair expansions carry beyond L_A + L_B: none for the plain matrix, one
  // for the field derivative, and two for the relativistic form with a gradient on each side.
  plan.raise = rel == 0 ? 0 : (angular ? 1 : 2);
  plan.nblocks = 1;
  plan.ncomp = angular ? 3 : (rel <= 1 ? 1 : rel);
  // nwork counts the matrices the contraction writes into block, ncomp those delivered to out.
  // They differ for rel = 1, where V_L and W_1 are both formed but one sum is delivered.
  plan.nwork = angular ? 3 : (rel == 0 ? 1 : (rel > 2 ? rel : 2));
  // The test also covers kAngular, which is -1, so the field-derivative matrices are added as
  // well.
  plan.accumulate = rel <= 1;
  const int* first = basis->atom_first;
  const double* coords = basis->coords;
  // The first function fills the block of atoms c and d from their primitive pairs; the second
  // gives the storage code of output matrix k. For rel = 5, matrices 0 and 1 get code 0 and
  // matrices 2 to 4 the antisymmetric code 2.
  strip_driver(
      out, basis, plan, threshold,
      [&](prim_pair_rec* pairs, int npairs, int c, int d, double* block) {
        if (rel != kAngular && rel != 0 && rel != 1 && rel != 2 && rel != 5) run_abort();
        // The nuclei are summed on the Hermite tables, so the contraction below runs once per atom
        // pair whatever the number of nuclei.
        for (int a = 0; a < mol->natom; ++a)
          int1e_potential_kernel(pairs, mol->coords + 3 * a, mol->nuc_exponent + a,
                                 mol->charge + a, npairs, 1, 0);
        // Elements in one matrix of this atom pair, and so the distance between consecutive
        // matrices in block: 5 functions on c and 3 on d give 15.
        const std::int64_t nb =
            static_cast<std::int64_t>(first[c + 1] - first[c]) * (first[d + 1] - first[d]);
        if (angular) {
          gint_prim_2c_cross_r(pairs, coords + 3 * c, coords + 3 * d, basis->sets[c],
                               basis->sets[d], block, npairs, 1);
        } else if (rel == 0) {
          gint_prim_2c_value_b(pairs, nullptr, coords + 3 * c, coords + 3 * d, basis->sets[c],
                               basis->sets[d], block, npairs, 1);
        } else {
          gint_prim_2c_multi(pairs, nullptr, coords + 3 * c, coords + 3 * d, basis->sets[c],
                             basis->sets[d], block, npairs, plan.nwork, 1, 1);
          // Scales every work matrix but the first, V_L. With rel = 5 this covers the 4 * nb
          // elements of W_1 ... W_4.
          vec_scale(block + nb, (plan.nwork - 1) * nb, 0.25);
          // Needs the scaling above to have run: block then holds V_L + W_1/4, and the second
          // matrix is left as scratch.
          if (rel == 1) vec_axpy(block, block + nb, nb, 1.0);
        }
      },
      [&](int k) { return angular ? 2 : (k >= 2 ? 2 : 0); });
  timer_op(kTimerNuclearAttraction, '+');
}

// Copies n values from the master's src into a fresh stack block on every
// process and broadcasts them.
double* broadcast_copy_nuclear_attraction(const double* src, std::int64_t n) {
  // At least one double is taken, so that n = 0 still yields a block the caller can release.
  double* dst = take_nuclear_attraction(n > 0 ? n : 1);
  if (run_state.master && n > 0) vec_copy(dst, src, n);
  // The count is narrowed to int, so n must stay within the int range.
  if (n > 0) message(dst, static_cast<int>(n), MSG_DOUBLE, 0, 'b');
  return dst;
}

// The per-centre drivers: op 0 plain matrices with the given weights, 1 the
// three cross-product components, 2 the nine tensor components per centre.
void per_centre_driver(double* out, const basis_rec* basis, const double* positions,
                       const double* weights, const double* exponents, int n, int op,
                       double threshold) {
  timer_op(kTimerNuclearAttraction, '-');
  double* pos = nullptr;
  double* expo = nullptr;
  double* wts = nullptr;
  // Plain matrices use the caller's arrays directly on each process. The casts just let these
  // pointers share variables with the owned copies; the kernel takes them as const.
  if (op == 0) {
    pos = const_cast<double*>(positions);
    expo = const_cast<double*>(exponents);
    wts = const_cast<double*>(weights);
  } else {
    // pos must be taken first, because the release at the end frees expo and wts through it.
    pos = broadcast_copy_nuclear_attraction(positions, 3 * static_cast<std::int64_t>(n));
    expo = broadcast_copy_nuclear_attraction(exponents, n);
    wts = take_nuclear_attraction(n > 0 ? n : 1);
    vec_fill(wts, n, 1.0);
  }
  if (n > 0) {
    // Matrices per centre. The output index runs over centres first: with op 2 and n = 4 there are
    // 36 matrices, and centre 1 starts at matrix 9.
    const int per = op == 0 ? 1 : (op == 1 ? 3 : 9);
    strip_plan plan;
    plan.raise = op == 0 ? 0 : (op == 1 ? 2 : 3);
    // One potential block per centre keeps the centres apart, unlike nuclear_driver, which sums
    // them in a single block.
    plan.nblocks = n;
    plan.ncomp = per * n;
    plan.nwork = per * n;
    plan.accumulate = false;
    const double* coords = basis->coords;
    strip_driver(
        out, basis, plan, threshold,
        [&](prim_pair_rec* pairs, int npairs, int c, int d, double* block) {
          int1e_potential_kernel(pairs, pos, expo, wts, npairs, n, 0);
          const double* A = coords + 3 * c;
          const double* B = coords + 3 * d;
          if (op == 0)
            gint_prim_2c_value_b(pairs, nullptr, A, B, basis->sets[c], basis->sets[d], block,
                                 npairs, n);
          else if (op == 1)
            gint_prim_2c_grad_cross(pairs, A, B, basis->sets[c], basis->sets[d], block, npairs, n);
          else
            gint_prim_2c_tensor(pairs, A, B, basis->sets[c], basis->sets[d], block, npairs, n);
        },
        [&](int) { return op == 1 ? 2 : 0; });
  }
  // Releases the three stack blocks together. For op 0 the pointers belong to the caller and must
  // not be released here.
  if (op != 0) mem(pos, 0, -1);
  timer_op(kTimerNuclearAttraction, '+');
}

} // namespace

void int1e_nuclear_attraction(double* out, const basis_rec* basis, const molecule_rec* mol,
                              double threshold) {
  nuclear_driver(out, basis, mol, 0, threshold);
}

void int1e_nuclear_attraction_rel(double* out, const basis_rec* basis, const molecule_rec* mol,
                                  int mode, double threshold) {
  nuclear_driver(out, basis, mol, mode, threshold);
}

void int1e_nuclear_angular(double* out, const basis_rec* basis, const molecule_rec* mol,
                           double threshold) {
  nuclear_driver(out, basis, mol, kAngular, threshold);
}

void int1e_point_charge_matrix(double* out, const double* charges, const double* positions,
                               const basis_rec* basis, int n, int relativistic, double threshold) {
  timer_op(kTimerNuclearAttraction, '-');
  // As in per_centre_driver, pos is taken before q so that releasing pos also releases q.
  double* pos = broadcast_copy_nuclear_attraction(positions, 3 * static_cast<std::int64_t>(n));
  double* q = broadcast_copy_nuclear_attraction(charges, n);
  // Exponent zero selects the point-charge branch of the kernel.
  const double zero = 0.0;
  if (n > 0) {
    strip_plan plan;
    plan.raise = relativistic ? 2 : 0;
    plan.nblocks = 1;
    plan.ncomp = 1;
    plan.nwork = relativistic ? 2 : 1;
    plan.accumulate = true;
    const int* first = basis->atom_first;
    const double* coords = basis->coords;
    strip_driver(
        out, basis, plan, threshold,
        [&](prim_pair_rec* pairs, int npairs, int c, int d, double* block) {
          // Calling with one centre at a time sends each charge to the same block 0. A single call
          // with ncentre = n would write n separate blocks instead of the sum.
          for (int k = 0; k < n; ++k)
            int1e_potential_kernel(pairs, pos + 3 * k, &zero, q + k, npairs, 1, 0);
          const double* A = coords + 3 * c;
          const double* B = coords + 3 * d;
          if (!relativistic) {
            gint_prim_2c_value_b(pairs, nullptr, A, B, basis->sets[c], basis->sets[d], block,
                                 npairs, 1);
            return;
          }
          const std::int64_t nb =
              static_cast<std::int64_t>(first[c + 1] - first[c]) * (first[d + 1] - first[d]);
          gint_prim_2c_multi(pairs, nullptr, A, B, basis->sets[c], basis->sets[d], block, npairs,
                             2, 1, 1);
          // Adds W_1/4 to V_L in one step; block + nb itself stays unscaled, since just the first
          // matrix is delivered.
          vec_axpy(block, block + nb, nb, 0.25);
        },
        [](int) { return 0; });
  }
  mem(pos, 0, -1);
  timer_op(kTimerNuclearAttraction, '+');
}

void int1e_potential_per_centre(double* out, const basis_rec* basis, const double* positions,
                                const double* weights, const double* exponents, int n,
                                double threshold) {
  per_centre_driver(out, basis, positions, weights, exponents, n, 0, threshold);
}

void int1e_potential_cross_per_centre(double* out, const basis_rec* basis,
                                      const double* positions, const double* exponents, int n,
                                      double threshold) {
  // The null weights are never read: for op 1 and 2 the driver fills its own weights with ones.
  per_centre_driver(out, basis, positions, nullptr, exponents, n, 1, threshold);
}

void int1e_potential_tensor_per_centre(double* out, const basis_rec* basis,
                                       const double* positions, const double* exponents, int n,
                                       double threshold) {
  per_centre_driver(out, basis, positions, nullptr, exponents, n, 2, threshold);
}

void int1e_potential_deriv_matrices(double* out, const basis_rec* basis, const molecule_rec* mol,
                                    int first_atom, int natoms, int L, double threshold) {
  // Leaves before the timer call, so the '-' and '+' calls stay paired.
  if (natoms <= 0) return;
  timer_op(kTimerNuclearAttraction, '-');
  const int nder = (L + 1) * (L + 2) / 2;
  strip_plan plan;
  plan.raise = L;
  // Blocks for one atom suffice, since the atoms are handled in turn and the derivative kernel
  // clears the blocks at each call.
  plan.nblocks = nder;
  plan.ncomp = natoms * nder;
  plan.nwork = natoms * nder;
  plan.accumulate = true;
  const int* first = basis->atom_first;
  const double* coords = basis->coords;
  strip_driver(
      out, basis, plan, threshold,
      [&](prim_pair_rec* pairs, int npairs, int c, int d, double* block) {
        const std::int64_t nb =
            static_cast<std::int64_t>(first[c + 1] - first[c]) * (first[d + 1] - first[d]);
        for (int k = 0; k < natoms; ++k) {
          const int a = first_atom + k;
          int1e_potential_deriv_kernel(mol->nuc_exponent[a], 1.0, pairs, mol->coords + 3 * a,
                                       npairs, L);
          // The contraction must follow directly, as the next atom overwrites the pair tables.
          // Results go to separate places: with L = 1, atom k = 1 starts at 3 * nb.
          gint_prim_2c_value_b(pairs, nullptr, coords + 3 * c, coords + 3 * d, basis->sets[c],
                               basis->sets[d], block + k * nder * nb, npairs, nder);
        }
      },
      [](int) { return 0; });
  timer_op(kTimerNuclearAttraction, '+');
}

} // namespace talvero
