// Charge table and atom-pair analysis of the QM model's density.
#include "models/qm_scf/qm_density_reports.hpp"

#include "models/dm_blocks/dm_block_frame.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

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

void qm_softened_inverse(double* x, int n, double a) {
  for (int k = 0; k < n; ++k) x[k] = 1.0 / std::sqrt(x[k] * x[k] + a * a);
}

} // namespace talvero
