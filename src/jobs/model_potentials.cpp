// Model potentials H0, 6-12 and FREP.
#include "jobs/model_potentials.hpp"
#include "methods/derivative_order.hpp"

#include "geometry/model_hessian/model_hessian.hpp"
#include "molecule/molecule_record.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/record_name.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Sets the grain of the work split alone: any positive value visits the same pairs and changes the
// sums by no more than rounding.
constexpr int kLjBlock = 8;  // atoms per block of the 6-12 work split

// Row-wise lower triangle, diagonal included, so it holds for i >= j only: (2, 1) gives 3 + 1 = 4.
// A swapped pair would land on another element.
inline i64 packed_index(i64 i, i64 j) { return i * (i + 1) / 2 + j; }

// One 6-12 pair: d = x_j - x_i.
inline void lj_pair(double& e, double* gi, double* gj, const double* xi, const double* xj) {
  const double d0 = xj[0] - xi[0];
  const double d1 = xj[1] - xi[1];
  const double d2 = xj[2] - xi[2];
  const double u = 1.0 / (d0 * d0 + d1 * d1 + d2 * d2);
  // c is r^-6, so no square root is needed. At r = 1, c = 1: the pair energy is 1 - 2 = -1 and g
  // is 0, the minimum of the well.
  const double c = u * u * u;
  e += c * c - 2.0 * c;
  // Twice the derivative of the energy by r^2; times d it is the gradient on atom j, and atom i
  // takes the opposite, so the total over the atoms stays zero.
  const double g = -12.0 * u * (c * c - c);
  gj[0] += g * d0;
  gj[1] += g * d1;
  gj[2] += g * d2;
  gi[0] -= g * d0;
  gi[1] -= g * d1;
  gi[2] -= g * d2;
}

// Adds v to the lower triangle of the diagonal block of atom a.
inline void add_diagonal_block(double* H, i64 a, const double v[3][3], double sign) {
  // q stops at p because the packed form stores one triangle; a full 3 x 3 loop would also add to
  // elements of other rows.
  for (int p = 0; p < 3; ++p)
    for (int q = 0; q <= p; ++q) H[packed_index(3 * a + p, 3 * a + q)] += sign * v[p][q];
}

// The block v (symmetric) at rows of atom i, columns of atom j (i > j).
inline void add_offdiagonal_block(double* H, i64 i, i64 j, const double v[3][3], double sign) {
  // All nine elements are stored here: with i > j every row 3i + p exceeds every column 3j + q, as
  // packed_index needs.
  for (int p = 0; p < 3; ++p)
    for (int q = 0; q < 3; ++q) H[packed_index(3 * i + p, 3 * j + q)] += sign * v[p][q];
}

// Second derivatives of one 6-12 pair (i > j) added to the packed Hessian:
// with s = r^2 and E(s) = s^-6 - 2 s^-3 the block over d = x_j - x_i is
// 2 E'(s) delta_ab + 4 E''(s) d_a d_b, added to both diagonal blocks and
// subtracted from the (i, j) block.
inline void lj_pair_hessian(double* H, i64 i, i64 j, const double* xi, const double* xj) {
  const double d[3] = {xj[0] - xi[0], xj[1] - xi[1], xj[2] - xi[2]};
  const double u = 1.0 / (d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  const double c = u * u * u;
  const double w = -12.0 * u * (c * c - c);
  // w is 2 E' and v is 4 E''. At r = 1 they are 0 and 168 - 96 = 72, so the curvature along the
  // pair is 72 and across it 0.
  const double v = u * u * (168.0 * c * c - 96.0 * c);
  double h[3][3];
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b) h[a][b] = v * d[a] * d[b] + (a == b ? w : 0.0);
  add_diagonal_block(H, i, h, 1.0);
  add_diagonal_block(H, j, h, 1.0);
  add_offdiagonal_block(H, i, j, h, -1.0);
}

// The pairs of one block pair (as the energy kernels visit them) into H.
void lj_block_hessian(double* H, const double* x, int first1, int count1, int first2,
                      int count2) {
  for (int i = first1; i < first1 + count1; ++i) {
    // Within one block j stops below i, so a pair counts once. For two blocks the caller passes
    // the later one first, which keeps j < i for the packed off-diagonal block.
    const int last = first1 == first2 ? i : first2 + count2;
    for (int j = first2; j < last; ++j) lj_pair_hessian(H, i, j, x + 3 * i, x + 3 * j);
  }
}

// Every atomic number must index the parameter table.
void check_frep_elements(const int* z, int n) {
  for (int i = 0; i < n; ++i) {
    if (z[i] < 0 || z[i] >= FREP_ENTRIES) {
      // The atom is printed counting from 1, while the loop counts from 0.
      std::printf("\n FREP: atom %d has atomic number %d, outside 0 .. %d\n", i + 1, z[i],
                  FREP_ENTRIES - 1);
      run_abort();
    }
  }
}

} // namespace

void job_h0_theory(const char* energy, const char* gradient, const char* hessian,
                   const char* molecule) {
  if (!run_state.master) return;
  molecule_rec* mol = mol_load(0, molecule);
  const i64 n3 = 3 * static_cast<i64>(mol->natom);
  const i64 nh = n3 * (n3 + 1) / 2;
  // One block serves all three records in turn. For n3 >= 1 the triangle nh is at least n3 (one
  // atom: 6 against 3), so the gradient fits too; with no atoms one double remains for the energy.
  auto* block = static_cast<double*>(mem(nullptr, (nh > 0 ? nh : 1) * 8, 1));
  vec_fill(block, n3 > 0 ? n3 : 1, 0.0);
  // The zeros must be written as energy and gradient before the same block is handed over for the
  // model Hessian.
  rec_write(energy, 0, block, 8);
  rec_write(gradient, 0, block, n3 * 8);
  path_model_hessian(block, mol->coords, mol->z, mol->natom);
  rec_write(hessian, 0, block, nh * 8);
  mem(block, 0, -1);
  mem(mol, 0, -1);
}

void job_lj_block_diagonal(double* energy, double* grad, const double* x, int first, int count) {
  double e = 0.0;
  // Starts at the second atom, since the first has no partner j < i inside the block; a block of
  // one atom adds nothing.
  for (int i = first + 1; i < first + count; ++i)
    for (int j = first; j < i; ++j) lj_pair(e, grad + 3 * i, grad + 3 * j, x + 3 * i, x + 3 * j);
  *energy += e;
}

void job_lj_block_pair(double* energy, double* grad, const double* x, int first1, int count1,
                       int first2, int count2) {
  // Summed locally and added once, so the caller can gather many block pairs in one energy.
  double e = 0.0;
  for (int i = first1; i < first1 + count1; ++i)
    for (int j = first2; j < first2 + count2; ++j)
      lj_pair(e, grad + 3 * i, grad + 3 * j, x + 3 * i, x + 3 * j);
  *energy += e;
}

void job_pair_potential_6_12(const char* energy, const char* gradient, const char* hessian,
                             const char* molecule, int mode) {
  const bool hessian_asked = order_from_code(mode) == derivative_order::hessian;
  molecule_rec* mol = mol_load(1, molecule);
  const int n = mol->natom;
  const i64 n3 = 3 * static_cast<i64>(n);
  auto* grad = static_cast<double*>(mem(nullptr, (n3 > 0 ? n3 : 1) * 8, 1));
  // The kernels add to grad, and a process may get no block pair at all; it then contributes zeros
  // to the sum.
  vec_fill(grad, n3, 0.0);
  double e = 0.0;
  // The analytic Hessian when it is asked for.
  std::vector<double> H(hessian_asked ? static_cast<std::size_t>(n3 * (n3 + 1) / 2) : 0, 0.0);

  // Pairs of 8-atom blocks (b2 <= b1), pair k done by process k mod P.
  const int nblock = (n + kLjBlock - 1) / kLjBlock;
  // Counts block pairs alike on every process, advancing also past the skipped ones. 20 atoms make
  // 3 blocks and 6 pairs; with 2 processes rank 0 takes k = 0, 2, 4 and rank 1 the rest.
  i64 k = 0;
  for (int b1 = 0; b1 < nblock; ++b1) {
    const int first1 = b1 * kLjBlock;
    // The last block may be short: with 20 atoms the third starts at 16 and holds 4.
    const int count1 = n - first1 < kLjBlock ? n - first1 : kLjBlock;
    for (int b2 = 0; b2 <= b1; ++b2, ++k) {
      if (k % run_state.nproc != run_state.rank) continue;
      const int first2 = b2 * kLjBlock;
      // A b2 below b1 is never the last block, so it is full.
      const int count2 = b1 == b2 ? count1 : kLjBlock;
      if (b1 == b2)
        job_lj_block_diagonal(&e, grad, mol->coords, first1, count1);
      else
        job_lj_block_pair(&e, grad, mol->coords, first1, count1, first2, count2);
      // An empty H stands for "no Hessian asked" from here on, and also covers a molecule without
      // atoms.
      if (!H.empty()) lj_block_hessian(H.data(), mol->coords, first1, count1, first2, count2);
    }
  }

  // Until these sums each process holds just its own share; the records may be written only
  // afterwards.
  message(&e, 1, MSG_DOUBLE, 0, '+');
  message(grad, static_cast<int>(n3), MSG_DOUBLE, 0, '+');
  if (!H.empty()) message(H.data(), static_cast<int>(H.size()), MSG_DOUBLE, 0, '+');
  if (run_state.master) {
    rec_write(energy, 0, &e, sizeof e);
    rec_write(gradient, 0, grad, n3 * 8);
    if (!H.empty()) rec_write(hessian, 0, H.data(), static_cast<i64>(H.size()) * 8);
  }
  mem(grad, 0, -1);
  mem(mol, 0, -1);
}

// Sets its outputs, where the 6-12 kernels add to theirs. Below Hessian order the hessian pointer
// is not touched, and in mode 0 neither is grad.
void job_frep_repulsion(double* energy, double* grad, double* hessian, const double* x,
                        const int* z, const int* fragment, const double* p, int n, int mode) {
  const i64 n3 = 3 * static_cast<i64>(n);
  const derivative_order order = order_from_code(mode);
  const bool gradient = is_derivative(order);
  const bool second = order == derivative_order::hessian;
  if (gradient) vec_fill(grad, n3, 0.0);
  if (second) vec_fill(hessian, n3 * (n3 + 1) / 2, 0.0);
  double e = 0.0;
  for (int i = 1; i < n; ++i) {
    for (int j = 0; j < i; ++j) {
      // Pairs inside a fragment are left out, so a molecule of one fragment has zero energy and
      // derivatives.
      if (fragment[i] == fragment[j]) continue;
      const double d[3] = {x[3 * j] - x[3 * i], x[3 * j + 1] - x[3 * i + 1],
                           x[3 * j + 2] - x[3 * i + 2]};
      const double r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      const double o = std::exp(-2.0 * (r - 0.5 * (p[z[i]] + p[z[j]])));
      e += o;
      if (!gradient) continue;
      // w is E'/r for the pair term o, whose derivative by r is -2 o.
      const double w = -2.0 * o / r;
      for (int a = 0; a < 3; ++a) {
        grad[3 * j + a] += w * d[a];
        grad[3 * i + a] -= w * d[a];
      }
      if (!second) continue;
      // v is (E'' - E'/r) / r^2 with E'' = 4 o. For r = 2 and o = 1, w = -1 and v = 5/4; along the
      // pair v r^2 + w = 4, which is E'' again.
      const double v = (4.0 * o + 2.0 * o / r) / (r * r);
      double h[3][3];
      for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) h[a][b] = v * d[a] * d[b] + (a == b ? w : 0.0);
      add_diagonal_block(hessian, j, h, 1.0);
      add_diagonal_block(hessian, i, h, 1.0);
      add_offdiagonal_block(hessian, i, j, h, -1.0);
    }
  }
  *energy = e;
}

// The derivatives are those by the probe position, the atoms held fixed. The atomic numbers index
// p unchecked, so the caller must have them in range.
void job_frep_probe_repulsion(double* energy, double* grad, double* hessian, const double* point,
                              const double* x, const int* z, const double* p, int n) {
  double e = 0.0;
  double g[3] = {0.0, 0.0, 0.0};
  double h[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  for (int i = 0; i < n; ++i) {
    const double d[3] = {point[0] - x[3 * i], point[1] - x[3 * i + 1], point[2] - x[3 * i + 2]};
    const double r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    const double o = std::exp(-2.0 * (r - 0.5 * p[z[i]]));
    const double w = -2.0 * o / r;
    const double v = (4.0 * o + 2.0 * o / r) / (r * r);
    e += o;
    for (int a = 0; a < 3; ++a) g[a] += w * d[a];
    // k runs through xx, yx, yy, zx, zy, zz, the order packed_index gives.
    for (int a = 0, k = 0; a < 3; ++a)
      for (int b = 0; b <= a; ++b, ++k) h[k] += v * d[a] * d[b] + (a == b ? w : 0.0);
  }
  *energy = e;
  for (int a = 0; a < 3; ++a) grad[a] = g[a];
  for (int k = 0; k < 6; ++k) hessian[k] = h[k];
}

void job_frep_theory(record_name<double> energy, record_name<double> gradient, record_name<double> hessian,
                     record_name<molecule_rec> molecule, record_name<mixed_layout> parameters, int mode) {
  if (!run_state.master) return;
  molecule_rec* mol = mol_load(0, molecule);
  const int n = mol->natom;
  const i64 n3 = 3 * static_cast<i64>(n);
  const bool second = order_from_code(mode) == derivative_order::hessian;
  // Zero without a Hessian; block + n3 then points at the end of the gradient and is not used.
  const i64 nh = second ? n3 * (n3 + 1) / 2 : 0;
  auto* block = static_cast<double*>(mem(nullptr, (n3 + nh > 0 ? n3 + nh : 1) * 8, 1));
  double p[FREP_ENTRIES];
  rec_read(parameters, 0, p, sizeof p);
  // Has to precede the repulsion, which looks up p by atomic number without a test.
  check_frep_elements(mol->z, n);

  // Mode 0 computes no gradient; the record then holds zeros.
  vec_fill(block, n3, 0.0);
  double e = 0.0;
  job_frep_repulsion(&e, block, block + n3, mol->coords, mol->z, mol->frag_of, p, n, mode);
  rec_write(energy, 0, &e, sizeof e);
  rec_write(gradient, 0, block, n3 * 8);
  if (second) rec_write(hessian, 0, block + n3, nh * 8);
  mem(block, 0, -1);
  mem(mol, 0, -1);
}

} // namespace talvero
