// Pair switch vector and the pair-coordinate reports.
#include "models/dm_pair/dm_switch_vector.hpp"

#include "models/dm/dm_atoms.hpp"
#include "models/dm/dm_pair_functions.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/run.hpp"

#include <cmath>
#include <cstdio>

namespace talvero {
namespace {

// Visits the pairs with the switch values (and derivatives of the order)
// of their channels: f(j, k, p, channels, F), F per channel a value set.
template <class Fn>
void for_each_switch(const double* X, const int* flags, const int* types, const dmdata_rec* dm,
                     int N, int order, Fn&& f) {
  // p is the slot of the pair's first value in the switch vector. It moves on by one or two per
  // pair, so a callback can write to S[p] and S[p + 1] without knowing the pairs before it.
  int p = 0;
  for (int j = 1; j < N; ++j)
    for (int k = 0; k < j; ++k) {
      const int channels = flags[j] && flags[k] ? 2 : 1;
      // Twenty doubles hold two channels at order 2. The values of one channel take 1, 4 or 10
      // places at order 0, 1 or 2: the value, then three first derivatives, then six second ones.
      // The second channel therefore starts at F[1], F[4] or F[10].
      double F[20];
      // Atom k goes first, which sets the sign of the derivatives: the callers add them for k and
      // subtract them for j.
      dm_pair_fermi(F, X + 3 * k, X + 3 * j, dm->ob[dm_pair_index(types[j], types[k])], channels,
                    order);
      f(j, k, p, channels, F);
      p += channels;
    }
}

} // namespace

// One slot per pair and one more per pair of flagged atoms. With N = 4 and three flagged atoms
// this is 6 + 3 = 9, the same count that p reaches in for_each_switch.
int dm_switch_vector_length(const int* flags, int N) {
  if (N < 2) return 0;
  const int b = dm_count_nonzero(flags, N);
  return N * (N - 1) / 2 + b * (b - 1) / 2;
}

void dm_pair_switch_vector(double* S, const double* X, const int* flags, const int* types,
                           const dmdata_rec* params, int N) {
  for_each_switch(X, flags, types, params, N, 0, [&](int, int, int p, int ch, const double* F) {
    S[p] = F[0];
    // The stored second entry is doubled, so the derivative routines below must carry the same
    // factor 2 to stay consistent with S.
    if (ch == 2) S[p + 1] = 2.0 * F[1];
  });
}

int dm_pair_switch_vector_dgeom(double* J, const double* X, const int* flags, const int* types,
                                const dmdata_rec* params, int N) {
  const int P = dm_switch_vector_length(flags, N);
  // With fewer than two atoms J is left untouched, not even cleared.
  if (N < 2) return 0;
  vec_fill(J, static_cast<long>(3) * N * P, 0.0);
  for_each_switch(X, flags, types, params, N, 1, [&](int j, int k, int p, int ch, const double* F) {
    for (int c = 0; c < ch; ++c)
      for (int m = 0; m < 3; ++m) {
        // At order 1 a channel takes four places, so its x, y, z derivatives start at 4 c + 1:
        // F[1..3] and F[5..7].
        const double d = (c == 0 ? 1.0 : 2.0) * F[4 * c + 1 + m];
        // Rows are coordinates and columns are switch entries. The switch depends on X_k - X_j
        // alone, so the row of j gets the opposite of the row of k.
        J[static_cast<long>(3 * k + m) * P + p + c] = d;
        J[static_cast<long>(3 * j + m) * P + p + c] = -d;
      }
  });
  return N;
}

void dm_pair_switch_vector_grad(double* grad, const double* w, const double* X, const int* flags,
                                const int* types, const dmdata_rec* params, int N) {
  // Contracting with w inside the pair loop avoids forming J. The result is added to grad, so the
  // caller sets its starting content.
  for_each_switch(X, flags, types, params, N, 1, [&](int j, int k, int p, int ch, const double* F) {
    for (int m = 0; m < 3; ++m) {
      double g = w[p] * F[1 + m];
      if (ch == 2) g += 2.0 * w[p + 1] * F[5 + m];
      grad[3 * k + m] += g;
      grad[3 * j + m] -= g;
    }
  });
}

void dm_pair_switch_vector_hess(double* Hess, const double* w, const double* X, const int* flags,
                                const int* types, const dmdata_rec* params, int N) {
  for_each_switch(X, flags, types, params, N, 2, [&](int j, int k, int p, int ch, const double* F) {
    double B[6];
    for (int m = 0; m < 6; ++m) {
      // At order 2 the second derivatives follow the value and the gradient: F[4..9] for the first
      // channel and F[14..19] for the second.
      B[m] = w[p] * F[4 + m];
      if (ch == 2) B[m] += 2.0 * w[p + 1] * F[14 + m];
    }
    // For a function of X_k - X_j the two diagonal blocks equal the second derivative B and the
    // mixed block is its negative.
    mat_hessian_add_block_sym(Hess, B, k, k, 1.0);
    mat_hessian_add_block_sym(Hess, B, j, j, 1.0);
    mat_hessian_add_block_sym(Hess, B, k, j, -1.0);
  });
}

void dm_print_pair_switch_vector(const void* /*unused*/, const double* S, const int* flags, int N) {
  if (!run_state.master) return;
  int p = 0;
  for (int j = 1; j < N; ++j)
    for (int k = 0; k < j; ++k) {
      // S is read in the order for_each_switch writes it, so flags must be those used to fill S.
      // The smaller index is printed first, counted from 1.
      std::printf(" %2d %2d %8.6lf", k + 1, j + 1, S[p++]);
      if (flags[j] && flags[k]) std::printf(" %8.6lf", S[p++]);
      std::printf("\n");
    }
}

void dm_print_pair_coords(const double* W, const double* X, const int* flags, int N, int layout,
                          double threshold) {
  if (!run_state.master || N < 1) return;
  // e walks through W, whose records vary in length. In layout 0 one value per flagged atom comes
  // before the pairs.
  int e = 0;
  if (layout == 0) {
    for (int i = 0; i < N; ++i)
      if (flags[i]) std::printf(" %2d a = %10.8lf\n", i + 1, W[e++]);
  }
  for (int j = 1; j < N; ++j)
    for (int k = 0; k < j; ++k) {
      const int nf = (flags[j] ? 1 : 0) + (flags[k] ? 1 : 0);
      const double t = W[e];
      // A pair record is t, then the angles (one per flagged atom, none in layout 0), then three
      // components of p if both atoms are flagged.
      const int angles = layout == 0 ? 0 : nf;
      const double* p = nf == 2 ? W + e + 1 + angles : nullptr;
      const double q = p ? p[0] * p[0] + p[1] * p[1] + p[2] * p[2] : 0.0;
      if (std::fabs(t) >= threshold || q >= threshold) {
        std::printf(" %2d %2d %11.8lf", k + 1, j + 1, t);
        if (nf == 2) {
          if (layout != 0) std::printf(" %10.8lf %10.8lf", W[e + 1], W[e + 2]);
          // |p . u| with u the unit vector of X_k - X_j, p in (z, x, y) order.
          double u[3], r2 = 0;
          for (int m = 0; m < 3; ++m) u[m] = X[3 * k + m] - X[3 * j + m], r2 += u[m] * u[m];
          const double r = std::sqrt(r2);
          // Coincident atoms give r = 0 and no direction, so the projection is set to zero instead
          // of dividing.
          const double pu = r > 0 ? (p[0] * u[2] + p[1] * u[0] + p[2] * u[1]) / r : 0.0;
          std::printf("  %10.8lf %10.8lf  %11.8lf %11.8lf %11.8lf", q, std::fabs(pu), p[0], p[1],
                      p[2]);
        } else if (nf == 1 && layout != 0) {
          std::printf(" %10.8lf", W[e + 1]);
        }
        std::printf("\n");
      }
      // The step is taken for unprinted pairs too, or later records would be misread. Two flagged
      // atoms take 4 values in layout 0 and 6 otherwise.
      e += 1 + angles + (nf == 2 ? 3 : 0);
    }
}

void dm_print_atom_blocks(const double* blocks, const int* flags, int N) {
  if (!run_state.master) return;
  int o = 0;
  for (int i = 0; i < N; ++i) {
    if (!flags[i]) {
      std::printf(" %2d d = %10.8lf\n", i + 1, blocks[o++]);
      continue;
    }
    const double* B = blocks + o;
    // A flagged atom holds a packed lower 4 x 4 block of ten values, whose diagonal sits at 0, 2,
    // 5 and 9. An unflagged atom holds a single value.
    std::printf(" %2d d = %10.8lf\n", i + 1, B[0] + B[2] + B[5] + B[9]);
    out_print_matrix(B, 4, 0, 0);
    o += 10;
  }
}

} // namespace talvero
