/*
 * Evaluates atom-centred functions as a solid harmonic times a contracted Gaussian, and uses their
 * squares to pick an angular grid size for each radial shell. The point routine calls the one-atom
 * routine atom by atom and moves its output offset by the atom's function count. The grid choice
 * asks the point routine for values of the o functions only, weights the squares by the atom's
 * partition share and raises the Lebedev order until the shell integrals settle. No state is kept
 * between calls.
 */
#include "models/nddo_scf/basis_values.hpp"

#include "dft/basis_values/solid_harmonics.hpp"
#include "dft/grids/angular_shells.hpp"
#include "dft/grids/grid_counts.hpp"
#include "dft/grids/molecular_grid.hpp"
#include "dft/grids/partition_weights.hpp"
#include "models/nddo/nddo_data_record.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace talvero {

void nddo_basis_function_values(double* out, const double* point, const double* centre,
                                const nddo_atom_type_rec* e, int set, int order) {
  const int L = set == 0 ? e->L : e->Lv;
  if (L < 0) return;
  const int c = order == 0 ? 1 : order == 1 ? 4 : 10;
  double work[64] = {};
  const double d[3] = {point[0] - centre[0], point[1] - centre[1], point[2] - centre[2]};
  work[1] = d[0];
  work[2] = d[1];
  work[3] = d[2];
  const double r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  // Room for 16 harmonics of up to 10 numbers each, so the set's degree must not exceed 3.
  double S[16 * 10];
  if (order == 0) bfg_solid_harmonics(S, work, L);
  else if (order == 1) bfg_solid_harmonics_d1(S, work, L);
  else bfg_solid_harmonics_d2(S, work, L);
  // Second-derivative pairs in the output order: xx, yy, zz, xy, xz, yz.
  constexpr int kP[6] = {0, 1, 2, 0, 0, 1}, kQ[6] = {0, 1, 2, 1, 2, 2};
  for (int l = 0; l <= L; ++l) {
    const double* coef = set == 0 ? e->co[l] : e->cv[l];
    // With g = c exp(-a r2), o is the radial sum, m times d[p] its first derivative, and t times
    // d[p] d[q], plus m when p equals q, its second. Neither m nor t divides by r, so a point on
    // the centre needs no special case.
    double o = 0.0, m = 0.0, t = 0.0;
    for (int k = 0; k < e->np[l]; ++k) {
      const double a = e->alpha[l][k], g = coef[k] * std::exp(-a * r2);
      o += g;
      m += -2.0 * a * g;
      t += 4.0 * a * a * g;
    }
    for (int f = l * l; f < (l + 1) * (l + 1); ++f) {
      const double* s = S + c * f;
      double* v = out + c * f;
      v[0] = o * s[0];
      if (order == 0) continue;
      for (int q = 0; q < 3; ++q) v[1 + q] = o * s[1 + q] + d[q] * m * s[0];
      if (order == 1) continue;
      for (int k = 0; k < 6; ++k) {
        const int p = kP[k], q = kQ[k];
        // The m term in brackets takes one derivative on each factor, in both orders; the extra m
        // * s[0] arises for xx, yy and zz only, from differentiating d[p] itself.
        v[4 + k] = o * s[4 + k] + m * (d[p] * s[1 + q] + d[q] * s[1 + p]) + d[p] * d[q] * t * s[0] +
                   (p == q ? m * s[0] : 0.0);
      }
    }
  }
}

void nddo_basis_values_at_point(double* out_o, double* out_v, const double* point,
                                const double* centres, const nddo_atom_type_rec* const* elements,
                                int order, int natom) {
  const int c = order == 0 ? 1 : order == 1 ? 4 : 10;
  int off_o = 0, off_v = 0;
  for (int a = 0; a < natom; ++a) {
    const nddo_atom_type_rec* e = elements[a];
    if (out_o) {
      nddo_basis_function_values(out_o + c * off_o, point, centres + 3 * a, e, 0, order);
      off_o += e->no;
    }
    if (out_v) {
      nddo_basis_function_values(out_v + c * off_v, point, centres + 3 * a, e, 1, order);
      off_v += e->nv;
    }
  }
}

void nddo_angular_grid_select(int* table, const double* coords,
                              const nddo_atom_type_rec* const* elements, int n_rad, int natom,
                              double tau, double a) {
  int n_o = 0;
  for (int i = 0; i < natom; ++i) n_o += elements[i]->no;
  std::vector<double> phi(static_cast<std::size_t>(std::max(n_o, 1))), cur(phi.size()),
      prev(phi.size()), xyz(3 * GRID_LEBEDEV_MAX_POINTS), w(GRID_LEBEDEV_MAX_POINTS),
      part(static_cast<std::size_t>(std::max(natom, 1)));
  for (int A = 0; A < natom; ++A) {
    double frame[9];
    grid_atom_orientation(frame, coords, A, natom, 0.0);
    for (int g = 0; g < n_rad; ++g) {
      double r = 0.0, wr = 0.0;
      grid_radial_log3(&r, &wr, n_rad, g, a);
      // Zeros make the first change equal to the largest integral itself, so a shell where the o
      // functions are negligible stops at once at order 17.
      std::fill(prev.begin(), prev.end(), 0.0);
      int L = 17;
      for (;;) {
        const int m = grid_lebedev_count(L);
        bfg_angular_shell(xyz.data(), w.data(), coords + 3 * A, frame, m, r, r * r * wr);
        std::fill(cur.begin(), cur.end(), 0.0);
        for (int p = 0; p < m; ++p) {
          grid_atom_partition_weights(part.data(), &xyz[3 * static_cast<std::size_t>(p)], coords, 4,
                                      natom);
          nddo_basis_values_at_point(phi.data(), nullptr, &xyz[3 * static_cast<std::size_t>(p)],
                                     coords, elements, 0, natom);
          const double wp = w[static_cast<std::size_t>(p)] * part[static_cast<std::size_t>(A)];
          for (int f = 0; f < n_o; ++f)
            cur[static_cast<std::size_t>(f)] += wp * phi[static_cast<std::size_t>(f)] * phi[static_cast<std::size_t>(f)];
        }
        double change = 0.0;
        for (int f = 0; f < n_o; ++f)
          change = std::max(change, std::fabs(prev[static_cast<std::size_t>(f)] - cur[static_cast<std::size_t>(f)]));
        if (change <= tau) break;
        prev = cur;
        if (L == GRID_LEBEDEV_MAX_ORDER) {
          // Six past the last order, so that the step back below yields the largest order itself
          // for a shell that never settled.
          L = GRID_LEBEDEV_MAX_ORDER + 6;
          break;
        }
        L += 6;
      }
      // Settling at 29 means 23 was already good enough, so the count of 23 is stored; settling at
      // 17 or at 23 gives 17.
      table[static_cast<std::size_t>(A) * n_rad + g] = grid_lebedev_count(L < 23 ? 17 : L - 6);
    }
  }
}

} // namespace talvero
