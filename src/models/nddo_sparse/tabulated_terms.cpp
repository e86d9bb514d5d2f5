// Tabulated two-centre terms and four-index block conversions.
#include "models/nddo_sparse/tabulated_terms.hpp"

#include "integrals/shells/lagrange_weights.hpp"
#include "models/nddo/nddo_data_record.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

inline std::size_t tri(std::size_t a) { return a * (a + 1) / 2; }
inline std::size_t pair_of(int a, int b) {
  return a >= b ? tri(static_cast<std::size_t>(a)) + static_cast<std::size_t>(b)
                : tri(static_cast<std::size_t>(b)) + static_cast<std::size_t>(a);
}

} // namespace

void nddo_tabulated_pair_term(double* value, std::span<double> gradient, const double* Ra,
                              const double* Rb, const nddo_atom_type_rec& a,
                              const nddo_atom_type_rec& b, const nddo_pair_table_rec& table,
                              int mode) {
  if (mode >= 1) {
    std::printf(" not available in this version: tabulated two-centre blocks (mode %d)\n", mode);
    run_abort();
  }
  const bool a_first = a.Z <= b.Z;
  const int hz = a_first ? b.Z : a.Z, lz = a_first ? a.Z : b.Z;
  const double sign = a_first ? 1.0 : -1.0;
  double d[3];
  for (int c = 0; c < 3; ++c) d[c] = a_first ? Ra[c] - Rb[c] : Rb[c] - Ra[c];
  const int pair = hz * (hz + 1) / 2 + lz;
  if (lz < 1 || pair >= 22 || table.npts < 8) {
    std::printf(" no tabulated term for the elements %d and %d\n", lz, hz);
    run_abort();
  }
  const double r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  const double x = r / (r + table.r0);
  const double h = 1.0 / (table.npts + table.skip - 1);
  int k0 = static_cast<int>(x / h) - table.skip - 3;
  k0 = std::max(0, std::min(k0, table.npts - 8));
  double w[8], dw[8];
  const bool grad = !gradient.empty();
  gint_lagrange8(w, grad ? dw : nullptr, x - (table.skip + k0) * h, h);
  const std::size_t first = static_cast<std::size_t>(table.start[pair]) + static_cast<std::size_t>(k0);
  if (first + 8 > table.data.size()) {
    std::printf(" tabulated term outside its table\n");
    run_abort();
  }
  const double* f = table.data.data() + first;
  if (value != nullptr) {
    double s = 0;
    for (int k = 0; k < 8; ++k) s += w[k] * f[k];
    *value = s;
  }
  if (grad) {
    double s = 0;
    for (int k = 0; k < 8; ++k) s += dw[k] * f[k];
    // dx/dR_a = sign r0 / ((r + r0)^2 r) times the difference vector.
    const double v = r > 0 ? sign * table.r0 / ((r + table.r0) * (r + table.r0) * r) : 0.0;
    for (int c = 0; c < 3; ++c) gradient[c] = s * v * d[c];
  }
}

void nddo_index_pair_copy(double* target, double* source, const int* pairs, int count, int direction) {
  for (int q = 0; q < count; ++q) {
    if (direction < 1) target[pairs[2 * q]] = source[pairs[2 * q + 1]];
    else source[pairs[2 * q + 1]] = target[pairs[2 * q]];
  }
}

void nddo_block_rows_unpack(double* packed, const double* full, int na, int nb) {
  const int n = na + nb;
  const std::size_t s1 = static_cast<std::size_t>(n), s2 = s1 * s1, s3 = s2 * s1;
  // Position in the original order of function a of the swapped order.
  auto old = [na, nb](int a) { return static_cast<std::size_t>(a < nb ? na + a : a - nb); };
  std::vector<int> first, second; // the function pairs a >= b in pair order
  for (int a = 0; a < n; ++a)
    for (int b = 0; b <= a; ++b) {
      first.push_back(a);
      second.push_back(b);
    }
  std::size_t at = 0;
  for (std::size_t ab = 0; ab < first.size(); ++ab)
    for (std::size_t cd = 0; cd <= ab; ++cd)
      packed[at++] = full[old(first[ab]) + s1 * old(second[ab]) + s2 * old(first[cd]) + s3 * old(second[cd])];
}

void nddo_pack_4index(double* packed, double* full, int p, int q, int order, int direction) {
  const std::size_t P = tri(static_cast<std::size_t>(p)), Q = tri(static_cast<std::size_t>(q));
  const std::size_t sp = static_cast<std::size_t>(p), spp = sp * sp, sppq = spp * static_cast<std::size_t>(q);
  auto at = [&](int i, int j, int k, int l) {
    return static_cast<std::size_t>(i) + sp * static_cast<std::size_t>(j) + spp * static_cast<std::size_t>(k) +
           sppq * static_cast<std::size_t>(l);
  };
  for (int i = 0; i < p; ++i)
    for (int j = 0; j <= i; ++j)
      for (int k = 0; k < q; ++k)
        for (int l = 0; l <= k; ++l) {
          const std::size_t ij = pair_of(i, j), kl = pair_of(k, l);
          double& x = packed[order < 0 ? ij * Q + kl : kl * P + ij];
          if (direction < 1) {
            x = full[at(i, j, k, l)];
          } else {
            full[at(i, j, k, l)] = full[at(j, i, k, l)] = full[at(i, j, l, k)] = full[at(j, i, l, k)] = x;
          }
        }
}

} // namespace talvero
