// Real-harmonic coupling coefficients: one pass over the nonzero entries of
// the sorted degree triple scatters them into the caller's layout.
#include "integrals/shells/gaunt_coefficients.hpp"

#include "runtime/run.hpp"

#include <cstdio>
#include <cstring>

namespace talvero {

namespace {
#include "integrals/shells/gaunt_tables.inc"
} // namespace

void gint_gaunt_block(double* out, int a, int b, int c) {
  if (a < 0 || b < 0 || c < 0 || a > 9 || b > 9 || c > 9) {
    std::printf("\n coupling coefficients of degrees %d, %d, %d: degrees run from 0 to 9\n", a, b,
                c);
    run_abort();
  }
  const int na = 2 * a + 1, nb = 2 * b + 1, nc = 2 * c + 1;
  std::memset(out, 0, static_cast<std::size_t>(na) * nb * nc * sizeof(double));
  // Sorted degrees with the stride of each slot in out; equal degrees keep
  // the order a, b, c.
  int l[3] = {a, b, c};
  int stride[3] = {1, na, na * nb};
  for (int i = 1; i < 3; ++i)
    for (int j = i; j > 0 && l[j - 1] > l[j]; --j) {
      const int tl = l[j], ts = stride[j];
      l[j] = l[j - 1];
      stride[j] = stride[j - 1];
      l[j - 1] = tl;
      stride[j - 1] = ts;
    }
  const int n = l[0] + l[1] * (l[1] + 1) / 2 + l[2] * (l[2] + 1) * (l[2] + 2) / 6;
  const double* values = kGauntValues + kGauntValueFirst[n];
  for (int e = kGauntEntryFirst[n]; e < kGauntEntryFirst[n + 1]; ++e) {
    const int* r = kGauntEntries4[e];
    const int v = r[3];
    out[r[0] * stride[0] + r[1] * stride[1] + r[2] * stride[2]] =
        v > 0 ? values[v - 1] : -values[-v - 1];
  }
}

} // namespace talvero
