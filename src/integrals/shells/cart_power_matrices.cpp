// Cartesian power matrices, degree by degree: T^(l) = T^(l-1) (x) M along
// the coordinate with the largest exponent of each row.
#include "integrals/shells/cart_power_matrices.hpp"

#include "integrals/shells/cartesian_tables.hpp"

namespace talvero {

namespace {

int ncart_cart_power_matrices(int l) { return (l + 1) * (l + 2) / 2; }

// out += the degree-l product of S (degree l - 1) and M: for row a with its
// chosen coordinate r and a' = a - e_r, out[a][b] += sum over v with
// b_v >= 1 of M[r][v] S[a'][b - e_v].
void power_kernel(double* out, const double* S, const double* M, int l,
                  const int* const* triples, const int* lookup) {
  const int n = ncart_cart_power_matrices(l), ns = ncart_cart_power_matrices(l - 1), base = (l - 1) * l * (l + 1) / 6;
  const int* t = triples[l];
  auto position = [&](int x, int y, int z) { return lookup[x + 23 * y + 529 * z] - base; };
  for (int a = 0; a < n; ++a) {
    const int* ea = t + 3 * a;
    int r = 0;
    for (int q = 1; q < 3; ++q)
      if (ea[q] > ea[r]) r = q;
    int lowered[3] = {ea[0], ea[1], ea[2]};
    --lowered[r];
    const double* srow = S + position(lowered[0], lowered[1], lowered[2]) * ns;
    for (int b = 0; b < n; ++b) {
      const int* eb = t + 3 * b;
      double sum = 0.0;
      for (int v = 0; v < 3; ++v) {
        if (eb[v] < 1) continue;
        int lb[3] = {eb[0], eb[1], eb[2]};
        --lb[v];
        sum += M[3 * r + v] * srow[position(lb[0], lb[1], lb[2])];
      }
      out[a * n + b] += sum;
    }
  }
}

} // namespace

void irec_cart_power_build(double* const* out, const double* m, int L, int order) {
  if (L < 0) return;
  const int nb = order <= 0 ? 1 : (order == 1 ? 4 : 10);
  for (int k = 0; k < nb; ++k) out[0][k] = k == 0 ? 1.0 : 0.0;
  if (L == 0) return;
  for (int k = 0; k < 9 * nb; ++k) out[1][k] = m[k];
  const int* const* triples = nullptr;
  const int* lookup = nullptr;
  gint_cart_tables(&triples, &lookup, nullptr);
  for (int l = 2; l <= L; ++l) {
    const int sz = ncart_cart_power_matrices(l) * ncart_cart_power_matrices(l), ss = ncart_cart_power_matrices(l - 1) * ncart_cart_power_matrices(l - 1);
    double* O = out[l];
    const double* S = out[l - 1];
    for (int k = 0; k < nb * sz; ++k) O[k] = 0.0;
    auto K = [&](int o, int s, int mm) {
      power_kernel(O + o * sz, S + s * ss, m + 9 * mm, l, triples, lookup);
    };
    K(0, 0, 0);
    if (order < 1) continue;
    for (int k = 1; k <= 3; ++k) {
      K(k, 0, k);
      K(k, k, 0);
    }
    if (order < 2) continue;
    // Second derivatives of the bilinear product: block 3 + j(j-1)/2 + k.
    for (int j = 1; j <= 3; ++j)
      for (int k = 1; k <= j; ++k) {
        const int jk = 3 + j * (j - 1) / 2 + k;
        K(jk, 0, jk);
        K(jk, j, k);
        K(jk, k, j);
        K(jk, jk, 0);
      }
  }
}

} // namespace talvero
