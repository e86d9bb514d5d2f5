// Potential of a density at points: one Hermite expansion of each atom
// block of the density (doubled off the diagonal) serves all points; the
// parallel forms deal the row atoms and their density strips as the
// density-traced drivers do and sum the point blocks onto the master.
#include "integrals/one_electron/density_potential.hpp"

#include "integrals/hermite/boys.hpp"
#include "integrals/hermite/hermite_coulomb.hpp"
#include "integrals/one_electron/density_rows.hpp"
#include "integrals/pairs/pair_densities.hpp"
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

#include <cstdint>

namespace talvero {

namespace {

using i64 = std::int64_t;
using namespace row_density;

constexpr const char* kTimerDensityPotential = "One-Electron Integrals";
constexpr double kInvPi32DensityPotential = 0.17958712212516656; // pi^(-3/2)
constexpr double kNucleiThreshold = 1e-12;

// The Hermite density of atom block (c, d) of D (blocks: nf_c x nf_d, already
// doubled off the diagonal) into the pairs; the relativistic form adds the
// gradient-product density of D/4 (blocks must have room for two).
void expand_density(const Pairs& P, const basis_rec* basis, int c, int d, double* blocks,
                    bool relativistic) {
  const int* first = basis->atom_first;
  const double* A = basis->coords + 3 * c;
  const double* B = basis->coords + 3 * d;
  if (!relativistic) {
    gint_prim_2c_value(P.list, nullptr, A, B, basis->sets[c], basis->sets[d], blocks, P.n, 1);
    return;
  }
  const i64 size = static_cast<i64>(first[c + 1] - first[c]) * (first[d + 1] - first[d]);
  vec_copy(blocks + size, blocks, size);
  vec_scale(blocks + size, size, 0.25);
  gint_prim_1e_stl(P.list, nullptr, A, B, basis->sets[c], basis->sets[d], blocks, P.n, 2, 1);
}

// The potential blocks of one atom block at all points.
void atom_block(double* out, const basis_rec* basis, int c, int d, double* blocks,
                const double* positions, const double* exponents, int n, int L, double threshold,
                bool relativistic) {
  const Pairs P(basis, c, d, relativistic ? 2 : 0, 1, threshold);
  if (P.n == 0) return;
  expand_density(P, basis, c, d, blocks, relativistic);
  int1e_potential_values_kernel(out, positions, exponents, P.list, P.n, n, L);
}

// Copies n values from the master's src into a fresh stack block on every
// process and broadcasts them.
double* broadcast_copy_density_potential(const double* src, i64 n) {
  double* dst = mem_take_doubles(n > 0 ? n : 1);
  if (run_state.master && n > 0) vec_copy(dst, src, n);
  if (n > 0) message(dst, static_cast<int>(n), MSG_DOUBLE, 0, 'b');
  return dst;
}

// The parallel driver over the row atoms.
void parallel_values(double* out, const double* positions, const double* exponents,
                     const double* D, const basis_rec* basis, int L, int n, double threshold,
                     bool relativistic) {
  const i64 size = static_cast<i64>(n) * gint_ncomp(L);
  SummedArray S(out, size);
  if (n > 0) {
    const double* mats[1] = {D};
    const int codes[1] = {0};
    density_rows(basis, mats, codes, 1, [&](int c, int d, double* blocks) {
      atom_block(S.data(), basis, c, d, blocks, positions, exponents, n, L, threshold,
                 relativistic);
    });
  }
  S.finish();
  S.release();
}

} // namespace

void int1e_potential_values_kernel(double* out, const double* positions, const double* exponents,
                                   const prim_pair_rec* pairs, int npairs, int n, int L) {
  if (npairs <= 0 || n <= 0) return;
  const int* codes = nullptr;
  gint_cart_tables(nullptr, nullptr, &codes);
  const int nout = gint_ncomp(L);
  double* work = mem_take_doubles(HERMITE_WORK_DOUBLES);
  double* seq = work;
  double* table = work + 41;
  // The derivatives are taken with respect to the point, C in P - C: the
  // odd orders change sign. The blocks are flipped once around the sums.
  for (int k = 0; k < n; ++k) irec_negate_odd(out + static_cast<i64>(k) * nout, L);
  for (int k = 0; k < n; ++k) {
    const double* C = positions + 3 * k;
    const double zeta = exponents != nullptr ? exponents[k] : 0.0;
    double* block = out + static_cast<i64>(k) * nout;
    for (int p = 0; p < npairs; ++p) {
      const prim_pair_rec& r = pairs[p];
      const int top = r.Lsum + L;
      const double PC[3] = {r.P[0] - C[0], r.P[1] - C[1], r.P[2] - C[2]};
      const double R2 = PC[0] * PC[0] + PC[1] * PC[1] + PC[2] * PC[2];
      const double mu = zeta == 0.0 ? r.p : r.p * zeta / (r.p + zeta);
      gint_boys(seq, top, R2, mu, r.K * kInvPi32DensityPotential);
      irec_hermite_r(table, seq, PC, top);
      irec_gather_dot(block, table, r.buf, codes, nout, gint_ncomp(r.Lsum));
    }
  }
  for (int k = 0; k < n; ++k) irec_negate_odd(out + static_cast<i64>(k) * nout, L);
  mem(work, 0, -1);
}

void int1e_density_potential_at_points(double* out, const double* positions, const double* D,
                                       const basis_rec* basis, int L, int n, double threshold,
                                       int relativistic) {
  timer_op(kTimerDensityPotential, '-');
  double* pos = broadcast_copy_density_potential(positions, 3 * static_cast<i64>(n));
  parallel_values(out, pos, nullptr, D, basis, L, n, threshold, relativistic != 0);
  mem(pos, 0, -1);
  timer_op(kTimerDensityPotential, '+');
}

void int1e_density_potential_at_points_serial(double* out, const double* positions,
                                              const double* D, const basis_rec* basis, int L,
                                              int n, double threshold, int relativistic) {
  if (n <= 0) return;
  const int natom = basis->natom, nf = basis->nf;
  const int* first = basis->atom_first;
  const i64 nb = static_cast<i64>(basis->nf_max) * basis->nf_max;
  double* blocks = mem_take_doubles(2 * nb + 1);
  for (int d = 0; d < natom; ++d) {
    const int nfd = first[d + 1] - first[d];
    if (nfd == 0) continue;
    for (int c = 0; c <= d; ++c) {
      const int nfc = first[c + 1] - first[c];
      if (nfc == 0) continue;
      mat_block_copy(const_cast<double*>(D), blocks, nf, nf, 0, first[c], first[d], nfc, nfd, 1);
      if (c != d) vec_scale(blocks, static_cast<i64>(nfc) * nfd, 2.0);
      atom_block(out, basis, c, d, blocks, positions, nullptr, n, L, threshold,
                 relativistic != 0);
    }
  }
  mem(blocks, 0, -1);
}

void int1e_density_potential_at_nuclei(const molecule_rec* mol, const basis_rec* basis,
                                       const double* D, double* out, int L) {
  timer_op(kTimerDensityPotential, '-');
  parallel_values(out, mol->coords, mol->nuc_exponent, D, basis, L, mol->natom, kNucleiThreshold,
                  false);
  timer_op(kTimerDensityPotential, '+');
}

void int1e_density_potential_at_nuclei_rel(const molecule_rec* mol, const basis_rec* basis,
                                           const double* D, double* out, int L) {
  timer_op(kTimerDensityPotential, '-');
  parallel_values(out, mol->coords, mol->nuc_exponent, D, basis, L, mol->natom, kNucleiThreshold,
                  true);
  timer_op(kTimerDensityPotential, '+');
}

} // namespace talvero
