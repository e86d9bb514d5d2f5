// Charge table and atom-pair analysis of the QM model's density.
#include "models/qm_scf/qm_density_reports.hpp"

#include "models/dm_blocks/dm_block_frame.hpp"
#include "numeric/kernels/small_utilities.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

// Prints two views of a packed symmetric density on the master process: a charge table summed from
// the diagonal, and a table of atom-pair blocks. For the pair table each block is copied out
// dense, measured, rotated to the pair axis and its squares sorted into |m| classes. Both views
// take an atom's shells from its function count; a count that is no square of 1 to 4 gets a marker
// line in the charge table and is passed over in the pair table. A separate diagnostic analyses
// one dense s-p block along a direction, and a small helper turns an array into softened
// reciprocals.
std::size_t qm_density_reports_pk(int r, int c) {
  const int hi = std::max(r, c), lo = std::min(r, c);
  return static_cast<std::size_t>(hi) * (hi + 1) / 2 + static_cast<std::size_t>(lo);
}

// Shell count - 1 of a block of n functions, or -1 when n is not a square
// of 1 .. 4.
int block_lmax(int n) {
  for (int L = 0; L <= 3; ++L)
    if ((L + 1) * (L + 1) == n) return L;
  return -1;
}

// The (atom j rows) x (atom i columns) block of a packed matrix, column-major.
void take_block(double* out, const double* P, int r0, int nr, int c0, int nc) {
  // The callers pass j < i, so the rows come before the columns and each element lies above the
  // diagonal; the index function swaps the pair and reads the stored lower triangle.
  for (int c = 0; c < nc; ++c)
    for (int r = 0; r < nr; ++r) out[r + nr * c] = P[qm_density_reports_pk(r0 + r, c0 + c)];
}

} // namespace

void qm_print_atom_charges(const double* D, const double* Ds, const double* ref, const int* offsets, const int* Z,
                           int natoms) {
  if (!run_state.master) return;
  if (Ds) {
    std::printf("\n     atom :   charge    spin       0        1        2        3         0        1        2        3\n");
  } else {
    std::printf("\n     atom :   charge     0        1        2        3\n");
  }
  for (int i = 1; i <= natoms; ++i) {
    const int o = offsets[i - 1], n = offsets[i] - o, L = block_lmax(n);
    if (L < 0) {
      std::printf(" n(%d)=%d?\n", i, n);
      continue;
    }
    double pop[4] = {0, 0, 0, 0}, spin[4] = {0, 0, 0, 0}, refsum = 0.0;
    for (int l = 0; l <= L; ++l)
      for (int k = l * l; k < (l + 1) * (l + 1); ++k) {
        // The packed index of diagonal element q is q(q+1)/2 + q = q(q+3)/2, so q = 3 gives 9.
        const std::size_t d = static_cast<std::size_t>(o + k) * (o + k + 3) / 2;
        pop[l] += D[d];
        if (Ds) spin[l] += Ds[d];
        refsum += ref[o + k];
      }
    double total = 0.0, stotal = 0.0;
    for (int l = 0; l <= L; ++l) {
      total += pop[l];
      stotal += spin[l];
    }
    std::printf(" %4d %3d : %9.6lf ", i, Z[i - 1], refsum - total);
    if (Ds) std::printf("%9.6lf ", stotal);
    for (int l = 0; l <= L; ++l) std::printf(" %8.5lf", pop[l]);
    if (Ds) {
      // Each missing shell takes nine blanks, the width of one printed population, so the spin
      // columns line up between atoms: with L = 1 two fields are padded.
      for (int l = L; l < 3; ++l) std::printf("         ");
      std::printf(" ");
      for (int l = 0; l <= L; ++l) std::printf(" %8.5lf", spin[l]);
    }
    std::printf("\n");
  }
  std::fflush(stdout);
}

void qm_accumulate_m_classes(double* classes, const double* block, int Lj, int Li) {
  const int nj = (Lj + 1) * (Lj + 1);
  for (int lj = 0; lj <= Lj; ++lj)
    for (int li = 0; li <= Li; ++li)
      for (int kj = 0; kj <= 2 * lj; ++kj)
        for (int ki = 0; ki <= 2 * li; ++ki) {
          const double x = block[(lj * lj + kj) + static_cast<std::size_t>(nj) * (li * li + ki)];
          // Components run 0, +1, -1, +2, -2, so (k + 1) / 2 is |m|: k = 3 and k = 4 both give 2.
          // The packed index puts (2, 1) and (1, 2) into the same class, number 4. The squares add
          // to what the table holds, so the caller zeroes it first and can add the density and the
          // spin block in turn.
          classes[qm_density_reports_pk((kj + 1) / 2, (ki + 1) / 2)] += x * x;
        }
}

void qm_print_pair_blocks(double threshold, const double* D, const double* Ds, const double* coords,
                          const int* offsets, const int* Z, int natoms) {
  if (!run_state.master) return;
  for (int i = 1; i < natoms; ++i)
    for (int j = 0; j < i; ++j) {
      const int ni = offsets[i + 1] - offsets[i], nj = offsets[j + 1] - offsets[j];
      const int Li = block_lmax(ni), Lj = block_lmax(nj);
      if (Li < 0 || Lj < 0) continue;  // reported by the charge table
      std::vector<double> B(static_cast<std::size_t>(ni) * nj), Bs(Ds ? B.size() : 0);
      take_block(B.data(), D, offsets[j], nj, offsets[i], ni);
      if (Ds) take_block(Bs.data(), Ds, offsets[j], nj, offsets[i], ni);
      double s = 0.0;
      for (double x : B) s += x * x;
      for (double x : Bs) s += x * x;
      // The sum is taken on the unrotated blocks, so weak pairs skip the rotation; a pair exactly
      // at the threshold is printed.
      if (s < threshold) continue;
      const double axis[3] = {coords[3 * j] - coords[3 * i], coords[3 * j + 1] - coords[3 * i + 1],
                              coords[3 * j + 2] - coords[3 * i + 2]};
      const int Lmax = std::max(Li, Lj), ncls = (Lmax + 1) * (Lmax + 2) / 2;
      std::vector<double> classes(static_cast<std::size_t>(ncls), 0.0);
      dm_rotate_block_to_axis(B.data(), axis, Lj, Li);
      qm_accumulate_m_classes(classes.data(), B.data(), Lj, Li);
      if (Ds) {
        dm_rotate_block_to_axis(Bs.data(), axis, Lj, Li);
        qm_accumulate_m_classes(classes.data(), Bs.data(), Lj, Li);
      }
      std::printf(" %3d %3d %3d %3d : %8.6lf :", j + 1, i + 1, Z[j], Z[i], s);
      out_print_matrix(classes.data(), 1, ncls, 6);
    }
  std::fflush(stdout);
}

// For a nonzero a the result stays finite at x = 0, where it is 1/|a|; x = 3 with a = 4 gives 0.2.
void qm_softened_inverse(double* x, int n, double a) {
  for (int k = 0; k < n; ++k) x[k] = 1.0 / std::sqrt(x[k] * x[k] + a * a);
}

namespace {

// One 2 x 2 Jacobi rotation of the packed block P: its eigenvalues printed
// as "o:", the rotation (c, s) returned.
void sp_block_rotation(const double* P, double& c, double& s) {
  double app = P[0], aqq = P[2];
  c = 1.0;
  s = 0.0;
  // A diagonal block with equal entries has no preferred rotation, so it keeps the identity c = 1,
  // s = 0.
  if (P[1] != 0.0 || app != aqq) eig_jacobi_2x2(s, c, app, aqq, P[1]);
  std::printf("o: %9.6lf %9.6lf\n", app, aqq);
}

void sp_labelled(const char* label, const double* a, int n, int m) {
  std::printf("%s\n", label);
  out_print_matrix(a, n, m, 6);
}

} // namespace

void qm_print_sp_block_analysis(const double* M, const double* v) {
  if (!run_state.master) return;
  auto m = [M](int i, int j) { return M[i + 4 * j]; };
  // v must not be the zero vector, because its length divides the components.
  const double r = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  const double u[3] = {v[2] / r, v[0] / r, v[1] / r};
  sp_labelled("z:", u, 1, 3);
  sp_labelled("D:", M, 4, 4);
  // B: the symmetrised p-p block; Bu and u^T B u.
  double B[3][3], Bu[3] = {0.0, 0.0, 0.0}, uBu = 0.0, sp = 0.0, ps = 0.0;
  for (int k = 0; k < 3; ++k)
    for (int l = 0; l < 3; ++l) B[k][l] = 0.5 * (m(1 + k, 1 + l) + m(1 + l, 1 + k));
  for (int k = 0; k < 3; ++k) {
    for (int l = 0; l < 3; ++l) Bu[k] += B[k][l] * u[l];
    uBu += u[k] * Bu[k];
    sp += m(0, 1 + k) * u[k];
    ps += m(1 + k, 0) * u[k];
  }
  const double d[4] = {m(0, 0), ps, sp, uBu}; // column-major 2 x 2
  sp_labelled("d:", d, 2, 2);
  // With d stored by columns, ddt is d d^T and dtd is d^T d; both have the squared singular values
  // of d as eigenvalues.
  const double ddt[3] = {d[0] * d[0] + d[2] * d[2], d[1] * d[0] + d[3] * d[2], d[1] * d[1] + d[3] * d[3]};
  const double dtd[3] = {d[0] * d[0] + d[1] * d[1], d[2] * d[0] + d[3] * d[1], d[2] * d[2] + d[3] * d[3]};
  sp_labelled("dd:", ddt, 2, 0);
  out_print_matrix(dtd, 2, 0, 6);
  double c1 = 1.0, s1 = 0.0, c2 = 1.0, s2 = 0.0;
  sp_block_rotation(ddt, c1, s1);
  sp_block_rotation(dtd, c2, s2);
  const double r1[2] = {c1, s1}, r2[2] = {-c2, s2};
  sp_labelled("c:", r1, 1, 2);
  sp_labelled("c:", r2, 1, 2);
  // q is the column-major outer product of (c1, -s1) and (-c2, s2) and has unit norm, so sq is the
  // component of d along q and pq the projection of d on it.
  const double q[4] = {-c1 * c2, s1 * c2, c1 * s2, -s1 * s2};
  double sq = 0.0;
  for (int k = 0; k < 4; ++k) sq += q[k] * d[k];
  std::printf("s = %9.6lf\n", sq);
  double pq[4];
  for (int k = 0; k < 4; ++k) pq[k] = sq * q[k];
  sp_labelled("p:", pq, 2, 2);
  // The p-p block and its projection perpendicular to u.
  const double trB = B[0][0] + B[1][1] + B[2][2];
  std::printf("A: %9.6lf %9.6lf\n", trB, uBu);
  double Bp[6], Pp[6], P[3][3], X[3][3];
  for (int k = 0; k < 3; ++k)
    for (int l = 0; l < 3; ++l) P[k][l] = (k == l ? 1.0 : 0.0) - u[k] * u[l];
  for (int k = 0; k < 3; ++k)
    for (int l = 0; l < 3; ++l) {
      X[k][l] = 0.0;
      for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) X[k][l] += P[k][a] * B[a][b] * P[b][l];
    }
  for (int k = 0, at = 0; k < 3; ++k)
    for (int l = 0; l <= k; ++l, ++at) {
      Bp[at] = B[k][l];
      Pp[at] = X[k][l];
    }
  sp_labelled("A:", Bp, 3, 0);
  sp_labelled("A:", Pp, 3, 0);
  double V[9], w[3];
  eig_jacobi(Pp, V, w, 3, 0);
  sp_labelled("a:", w, 1, 3);
  sp_labelled("C:", V, 3, 3);
  const double lmax = w[2];
  const double* wmax = V + 6;
  // trB - uBu is the trace of the projected block, so h is the sum of its other two eigenvalues;
  // the eigenvalue that belongs to u itself is zero up to rounding.
  const double h = trB - uBu - lmax;
  const double g = Bu[0] * wmax[0] + Bu[1] * wmax[1] + Bu[2] * wmax[2];
  std::printf("h = %9.6lf g = %9.6lf\n", h, g);
  // Below 2^-24 the coupling g counts as zero: no cubic is solved and no "n=" line appears.
  if (std::fabs(g) >= 5.9604644775390625e-08) {
    double roots[3];
    const int n = spf_cubic_roots(roots, -lmax * g * g, h * h + g * g, -2.0 * h, 1.0);
    std::printf("n=%d ", n);
    out_print_matrix(roots, 1, n, 6);
  }
  std::fflush(stdout);
}

} // namespace talvero
