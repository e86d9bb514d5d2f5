// Derivatives of rotated four-index blocks by the pair vector.
#include "models/qm_kernels/qm_rotation_jet.hpp"

#include <algorithm>
#include <utility>

namespace talvero {

namespace {

// Differentiates a rotated four-index block by the pair vector. The radial derivatives are first
// turned into a jet of value, gradient and, for order 2, packed second derivatives; each index is
// then rotated in turn, reading one buffer and writing the other. Only the derivatives of the
// requested order are copied out.
int packed3(int j, int k) { return j >= k ? j * (j + 1) / 2 + k : k * (k + 1) / 2 + j; }

// y += M x along one index of a block with index 0 fastest: stride s of
// the index, m its extent, outer the number of blocks above it.
void transform_add(double* y, const double* M, const double* x, int s, int m, int outer) {
  for (int o = 0; o < outer; ++o)
    for (int a = 0; a < m; ++a) {
      double* yo = y + (o * m + a) * s;
      for (int b = 0; b < m; ++b) {
        const double f = M[a * m + b];
        if (f == 0.0) continue;
        const double* xo = x + (o * m + b) * s;
        for (int i = 0; i < s; ++i) yo[i] += f * xo[i];
      }
    }
}

} // namespace

void qm_rotate_block_jet(double* out, const double* X0, const double* X1, const double* X2,
                         const double* const* tables, const double* u, const double* h, const int* ls, int order,
                         double* jet, int cap) {
  const int n[4] = {2 * ls[0] + 1, 2 * ls[1] + 1, 2 * ls[2] + 1, 2 * ls[3] + 1};
  const int total = n[0] * n[1] * n[2] * n[3];
  const int ncomp = order <= 1 ? 4 : 10;
  // The table order equals the jet order: 0 the matrix, 1 to 3 first, 4 to 9 second derivatives.
  auto D = [tables](int l, int which) { return tables[l] + (2 * l + 1) * (2 * l + 1) * which; };
  double* J = jet;
  double* K = jet + ncomp * cap;
  auto comp = [cap](double* j, int c) { return j + c * cap; };
  std::copy(X0, X0 + total, comp(J, 0));
  for (int j = 0; j < 3 && order >= 1; ++j)
    for (int e = 0; e < total; ++e) comp(J, 1 + j)[e] = u[j] * X1[e];
  for (int j = 0; j < 3 && order >= 2; ++j)
    for (int k = 0; k <= j; ++k) {
      const int c = packed3(j, k);
      double* y = comp(J, 4 + c);
      // Chain rule for a function of r alone; h supplies the change of direction of u.
      for (int e = 0; e < total; ++e) y[e] = u[j] * u[k] * X2[e] + h[c] * X1[e];
    }
  int stride = 1;
  for (int idx = 0; idx < 4; ++idx) {
    // For ls = (1, 0, 2, 0) the third index has stride 3, m = 5 and outer = 15 / 15 = 1.
    const int m = n[idx], l = ls[idx], outer = total / (stride * m);
    // An l = 0 index is unchanged by rotation, so the jet stays where it is.
    if (l > 0) {
      // transform_add accumulates, so the target must start at zero.
      for (int c = 0; c < ncomp; ++c) std::fill(comp(K, c), comp(K, c) + total, 0.0);
      auto add = [&](int kc, int dc, int jc) { transform_add(comp(K, kc), D(l, dc), comp(J, jc), stride, m, outer); };
      add(0, 0, 0);
      for (int j = 0; j < 3 && order >= 1; ++j) {
        add(1 + j, 0, 1 + j);
        add(1 + j, 1 + j, 0);
      }
      for (int j = 0; j < 3 && order >= 2; ++j)
        for (int k = 0; k <= j; ++k) {
          const int c = 4 + packed3(j, k);
          add(c, 0, c);
          // For j = k this and the next line add the same term, giving the factor 2 of the product
          // rule.
          add(c, 1 + j, 1 + k);
          add(c, 1 + k, 1 + j);
          add(c, c, 0);
        }
      std::swap(J, K);
    }
    stride *= m;
  }
  const int first = order <= 1 ? 1 : 4;
  // Jet components lie cap apart, but the output blocks are packed total apart.
  for (int c = first; c < ncomp; ++c) std::copy(comp(J, c), comp(J, c) + total, out + (c - first) * total);
}

} // namespace talvero
