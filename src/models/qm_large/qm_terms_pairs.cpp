// Per-atom and per-pair terms of the QM model.
#include "models/qm_large/qm_terms_pairs.hpp"

#include "models/qm_kernels/qm_radial.hpp"
#include "models/qm_kernels/qm_two_centre.hpp"
#include "models/qm_large/qm_terms_entry.hpp"
#include "runtime/run.hpp"

#include <cmath>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

// Evaluates -1/r^6 pair sums over neighbour lists and per-atom values from the element parameters.
// The list routines check each index, skip the atom itself and stop on a zero distance before
// dividing; they then add to both atoms of the pair, so their output arrays need a defined
// starting value. The parameter routines look up an atom's entry first and overwrite their
// outputs.
double squared_distance_terms(const double* a, const double* b) {
  const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
  return dx * dx + dy * dy + dz * dz;
}

// Squared distance of two listed atoms; two distinct atoms at one place
// have no finite pair term, so the run stops.
double listed_pair_distance2(const double* coords, int i, int k) {
  const double r2 = squared_distance_terms(coords + 3 * i, coords + 3 * k);
  if (r2 == 0.0) {
    std::printf("\n QM model: atoms %d and %d are at the same position\n", i + 1, k + 1);
    std::fflush(stdout);
    run_abort();
  }
  return r2;
}

} // namespace

void oos_pair_inv_r6(double* out, const double* a, const double* b) {
  // The two points must differ here, because this form divides without the zero-distance stop of
  // the list routines.
  const double r2 = squared_distance_terms(a, b);
  *out = -1.0 / (r2 * r2 * r2);
}

void oos_pair_inv_r6_grad(double* out, const double* a, const double* b) {
  // Differentiating -(r2)^-3 by a gives 3 r2^-4 times 2 (a - b), hence the 6 and the fourth power.
  // At distance 2, r2 is 4 and f is 6/256.
  const double r2 = squared_distance_terms(a, b), f = 6.0 / (r2 * r2 * r2 * r2);
  for (int x = 0; x < 3; ++x) out[x] = f * (a[x] - b[x]);
}

void oos_pair_r6_potential(double* out, const double* c, const double* coords, const int* col, const int* rowptr,
                           int n) {
  for (int i = 0; i < n; ++i)
    for (int p = rowptr[i]; p < rowptr[i + 1]; ++p) {
      const int k = col[p];
      // The index is checked before it is used to read coords or c.
      qm_terms_check_neighbour(k, i, n);
      if (k == i) continue;
      const double r2 = listed_pair_distance2(coords, i, k), w = -1.0 / (r2 * r2 * r2);
      // The pair energy is c_i c_k w, so each atom receives the other one's coefficient times w.
      // With r2 = 2, c_i = 3 and c_k = 4, w is -0.125, atom k gains -0.375 and atom i gains -0.5.
      out[k] += c[i] * w;
      out[i] += c[k] * w;
    }
}

void oos_pair_r6_gradient(double* grad, const double* c, const double* coords, const int* col, const int* rowptr,
                          int n) {
  for (int i = 0; i < n; ++i)
    for (int p = rowptr[i]; p < rowptr[i + 1]; ++p) {
      const int k = col[p];
      qm_terms_check_neighbour(k, i, n);
      if (k == i) continue;
      const double r2 = listed_pair_distance2(coords, i, k);
      const double f = 6.0 / (r2 * r2 * r2 * r2), w = c[k] * c[i];
      for (int x = 0; x < 3; ++x) {
        // This is the derivative of -1/r^6 by the position of k; atom i gets the opposite sign, so
        // a pair adds no net force.
        const double d = f * (coords[3 * k + x] - coords[3 * i + x]);
        grad[3 * k + x] += w * d;
        grad[3 * i + x] -= w * d;
      }
    }
}

void oos_qm_atom_una_params(double* ua, double* va, const int* z, const qmdata_rec* qmdata, int n) {
  const qm_value_pair* una = qm_pairs(qmdata, QS_UNA);
  for (int i = 0; i < n; ++i) {
    const int e = qm_terms_atom_entry(qmdata, z[i], i);
    ua[i] = una[e].a;
    va[i] = una[e].c;
  }
}

void oos_qm_atom_u_v_terms(double* u, double* v, const double* coords, const int* z, const qmdata_rec* qmdata,
                           int n) {
  const qm_value_pair* una = qm_pairs(qmdata, QS_UNA);
  const qm_value_pair* aunb = qm_pairs(qmdata, QS_AUNB);
  const qm_radial_rec* unb = qm_radials(qmdata, QS_UNB);
  const double* r0 = qm_doubles(qmdata, QS_R0);
  const int ne = qmdata->n_entries;
  std::vector<int> entry(static_cast<std::size_t>(n));
  // Looking up all entries first spares the pair loop repeated lookups and stops the run for an
  // unknown element before u or v is written.
  for (int i = 0; i < n; ++i) entry[static_cast<std::size_t>(i)] = qm_terms_atom_entry(qmdata, z[i], i);
  for (int i = 0; i < n; ++i) {
    const int a = entry[static_cast<std::size_t>(i)];
    double s = una[a].a;
    for (int j = 0; j < n; ++j) {
      if (j == i) continue;
      const int b = entry[static_cast<std::size_t>(j)];
      double t = 0.0;
      // The record table has the first atom's entry running fastest and is read for the ordered
      // pair: with ne = 3, entries (0, 2) use record 6 and (2, 0) use record 2.
      oos_qm_pair_unb_term(&t, coords + 3 * i, coords + 3 * j, unb[a + b * ne], aunb[a], aunb[b], r0[a] + r0[b]);
      s += t;
    }
    u[i] = s;
    v[i] = una[a].c;
  }
}

void oos_qm_pair_unb_term(double* out, const double* x_i, const double* x_j, const qm_radial_rec& rec,
                          const qm_value_pair& aunb_a, const qm_value_pair& aunb_b, double r0sum) {
  const double r = std::sqrt(squared_distance_terms(x_i, x_j));
  double f[3] = {0, 0, 0};
  // A record with marks equal to zero is used with both factors at 1, and the aunb values are then
  // not read.
  if (rec.marks == 0)
    qm_saturated_radial_term(f, rec, 0, 1.0, 1.0, r, r0sum);
  else
    qm_saturated_radial_term(f, rec, 0, qm_scale_mean(aunb_a.a, aunb_b.a, 1), aunb_a.c * aunb_b.c, r, r0sum);
  out[0] = f[0];
}

} // namespace talvero
