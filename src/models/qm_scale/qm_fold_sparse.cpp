// Second-order folding of the second function set on sparse blocks.
#include "models/qm_scale/qm_fold_sparse.hpp"

#include "models/qm_large/qm_sparse_multiply.hpp"
#include "models/qm_scf/qm_denominator_terms.hpp"
#include "runtime/message.hpp"

#include <cstddef>
#include <vector>

namespace talvero {

namespace {

using Vec = std::vector<double>;

int n_primary(const qm_sparse_fold_args& a) { return a.off1[a.natoms]; }

// f(block element, row function, gap) over every element of the full list.
template <class F>
void each_element(const qm_sparse_fold_args& a, double** B, const F& f) {
  const int np = n_primary(a);
  for (int i = 0; i < a.natoms; ++i)
    for (int e = a.full.row_offsets[i]; e < a.full.row_offsets[i + 1]; ++e) {
      const int j = a.full.columns[e];
      const int nr = a.off1[i + 1] - a.off1[i], nc = a.off2[j + 1] - a.off2[j];
      double* b = B[e];
      for (int r = 0; r < nr; ++r) {
        const int row = a.off1[i] + r;
        for (int c = 0; c < nc; ++c) {
          const double gap = a.levels[np + a.off2[j] + c] - a.levels[row] + a.sigma;
          f(b[r * nc + c], row, gap, static_cast<std::size_t>(e), r * nc + c);
        }
      }
    }
}

// v = the shell means of the row sums v (summed over the processes first).
void reduce_rows(const qm_sparse_fold_args& a, Vec& v) {
  const int np = n_primary(a);
  if (np == 0) return;
  message(v.data(), np, MSG_DOUBLE, 0, '+');
  message(v.data(), np, MSG_DOUBLE, 0, 'b');
  qm_block_average(v.data(), v.data(), a.shells);
}

qm_distributed_matrix full_of(const qm_sparse_fold_args& a, double** B) {
  return {B, a.full, a.global, a.owners};
}
qm_distributed_matrix lower_of(const qm_sparse_fold_args& a, double** B) {
  if (a.lower_global.columns) return {B, a.lower, a.lower_global, a.lower_owners};
  return {B, a.lower, a.global, a.owners};
}

// F2 += c (X Y^T + Y X^T) over the lower list (X, Y on the full list).
void add_outer(const qm_sparse_fold_args& a, double** F2, double** X, double** Y, double c) {
  qm_sparse_multiply(full_of(a, Y), full_of(a, X), F2, a.lower, a.off1, a.off2, a.off1, c, -1, 1, a.plans);
  qm_sparse_multiply(full_of(a, X), full_of(a, Y), F2, a.lower, a.off1, a.off2, a.off1, c, -1, 1, a.plans);
}

// W += c Q X over the full list (Q symmetric on the lower list).
void add_density_product(const qm_sparse_fold_args& a, double** W, double** Q, double** X, double c) {
  qm_sparse_multiply(full_of(a, X), lower_of(a, Q), W, a.full, a.off2, a.off1, a.off1, c, 1, 0, a.plans);
}

// The renormalisation h (ones in the plain form) from R.
Vec renormalisation(const qm_sparse_fold_args& a) {
  Vec h(static_cast<std::size_t>(n_primary(a)), 0.0);
  if (!a.normalised) {
    std::fill(h.begin(), h.end(), 1.0);
    return h;
  }
  each_element(a, a.R, [&](double& x, int row, double gap, std::size_t, int) { h[row] += (x / gap) * (x / gap); });
  reduce_rows(a, h);
  qm_inverse_one_plus(h.data(), nullptr, n_primary(a));
  return h;
}

void zero_full(const qm_sparse_fold_args& a, double** B) {
  each_element(a, B, [](double& x, int, double, std::size_t, int) { x = 0.0; });
}

} // namespace

void qm_fold_second_set_sparse(const qm_sparse_fold_args& a) {
  const Vec h = renormalisation(a);
  // T = rows(R/Delta, h); F2 += -(T R^T + R T^T)/2.
  {
    double** T = a.T;
    double** R = a.R;
    each_element(a, T, [&](double& t, int row, double gap, std::size_t e, int k) { t = h[row] * R[e][k] / gap; });
  }
  add_outer(a, a.F2, a.T, a.R, -0.5);
  // Z = -Q R/2; W = rows(Z/Delta, h).
  zero_full(a, a.Z);
  add_density_product(a, a.Z, a.Q, a.R, -0.5);
  double** Z = a.Z;
  each_element(a, a.W, [&](double& w, int row, double gap, std::size_t e, int k) { w = h[row] * Z[e][k] / gap; });
  Vec mu(static_cast<std::size_t>(n_primary(a)), 0.0);
  if (a.normalised) {
    double** R = a.R;
    each_element(a, a.W, [&](double& w, int row, double, std::size_t e, int k) { mu[row] += R[e][k] * w; });
    reduce_rows(a, mu);
  }
  // W += -Q T/2 - 2 rows(T/Delta, mu).
  add_density_product(a, a.W, a.Q, a.T, -0.5);
  if (a.normalised) {
    double** T = a.T;
    each_element(a, a.W, [&](double& w, int row, double gap, std::size_t e, int k) {
      w -= 2.0 * mu[row] * T[e][k] / gap;
    });
  }
}

void qm_fold_second_set_sparse_linear(const qm_sparse_fold_args& a, const qm_sparse_fold_linear_args& d) {
  const int np = n_primary(a);
  const Vec h = renormalisation(a);
  // dh = -h^2 dnu, dnu the shell means of 2 sum_a D dD.
  Vec dh(static_cast<std::size_t>(np), 0.0);
  if (a.normalised) {
    double** R = a.R;
    each_element(a, d.dR, [&](double& x, int row, double gap, std::size_t e, int k) {
      dh[row] += 2.0 * (R[e][k] / gap) * (x / gap);
    });
    reduce_rows(a, dh);
    for (int r = 0; r < np; ++r) dh[r] *= -h[r] * h[r];
  }
  // dT = rows(dR/Delta, h) + rows(R/Delta, dh).
  {
    double** R = a.R;
    double** dR = d.dR;
    each_element(a, d.dT, [&](double& t, int row, double gap, std::size_t e, int k) {
      t = (h[row] * dR[e][k] + dh[row] * R[e][k]) / gap;
    });
  }
  // dF2 += -(dT R^T + R dT^T + T dR^T + dR T^T)/2.
  add_outer(a, d.dF2, d.dT, a.R, -0.5);
  add_outer(a, d.dF2, a.T, d.dR, -0.5);
  // dZ = -(dQ R + Q dR)/2; dW = rows(dZ/Delta, h) + rows(Z/Delta, dh).
  zero_full(a, d.dZ);
  add_density_product(a, d.dZ, d.dQ, a.R, -0.5);
  add_density_product(a, d.dZ, a.Q, d.dR, -0.5);
  {
    double** Z = a.Z;
    double** dZ = d.dZ;
    each_element(a, d.dW, [&](double& w, int row, double gap, std::size_t e, int k) {
      w = (h[row] * dZ[e][k] + dh[row] * Z[e][k]) / gap;
    });
  }
  if (a.normalised) {
    // mu and dmu = the shell means of sum_a (R Y1) and sum_a (dR Y1 + R dY1),
    // Y1 = rows(Z/Delta, h) and dY1 the dW so far.
    Vec mu(static_cast<std::size_t>(np), 0.0), dmu(static_cast<std::size_t>(np), 0.0);
    double** R = a.R;
    double** dR = d.dR;
    double** Z = a.Z;
    each_element(a, d.dW, [&](double& w, int row, double gap, std::size_t e, int k) {
      const double y1 = h[row] * Z[e][k] / gap;
      mu[row] += R[e][k] * y1;
      dmu[row] += dR[e][k] * y1 + R[e][k] * w;
    });
    reduce_rows(a, mu);
    reduce_rows(a, dmu);
    double** T = a.T;
    double** dT = d.dT;
    each_element(a, d.dW, [&](double& w, int row, double gap, std::size_t e, int k) {
      w -= 2.0 * (mu[row] * dT[e][k] + dmu[row] * T[e][k]) / gap;
    });
  }
  // dW += -(dQ T + Q dT)/2.
  add_density_product(a, d.dW, d.dQ, a.T, -0.5);
  add_density_product(a, d.dW, a.Q, d.dT, -0.5);
}

} // namespace talvero
