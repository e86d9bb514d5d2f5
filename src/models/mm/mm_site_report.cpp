// The per-site report of the MM_1 model.
#include "models/mm/mm_site_report.hpp"

#include "models/mm/mm_params.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace talvero {

namespace {

// The 32-character name of site i, terminated.
const char* site_name(const char* names, int i, char* buf) {
  // The stored name has no terminator when all 32 characters are used, so buf must hold
  // MM_NAME_CHARS + 1 bytes.
  std::memcpy(buf, names + static_cast<long>(i) * MM_NAME_CHARS, MM_NAME_CHARS);
  buf[MM_NAME_CHARS] = '\0';
  return buf;
}

double block_squares(const double* v, int m) {
  double s = 0.0;
  for (int c = 0; c < m; ++c) s += v[c] * v[c];
  return s;
}

} // namespace

void mm_print_sites(const mm_site_report& p) {
  const bool charges = p.X && p.Y;
  char buf[MM_NAME_CHARS + 1];
  std::printf(" q:\n");
  // M and mu are running cursors over packed arrays: a site of rank 0 has no components there and
  // leaves them where they are.
  const double* M = p.M;
  const double* mu = p.mu;
  for (int i = 0; i < p.n; ++i) {
    std::printf(" %3d %3d %-4s", i + 1, p.z[i], site_name(p.names, i, buf));
    if (charges) std::printf(" %4.1lf %8.5lf", p.X[i], p.Y[i]);
    std::printf(" %9.6lf", p.q[i]);
    for (int l = 1; l <= p.L[i]; ++l) {
      const int m = 2 * l + 1;
      for (int c = 0; c < m; ++c) std::printf(" %7.4lf", M[c]);
      std::printf(" |%6.4lf|", std::sqrt(block_squares(M, m)));
      M += m;
    }
    std::printf("\n");
    // The indent is the width of the line's head, 4 + 4 + 5 + 10 = 23 columns, plus 5 + 9 = 14
    // when the two charge columns are printed.
    if (p.L1[i] > 0) {
      // The site's own rank-1 induced moment: the induced vector holds
      // (L1 + 1)^2 - 1 components per site.
      std::printf("%*s", charges ? 37 : 23, "");
      for (int c = 0; c < 3; ++c) std::printf(" %7.4lf", mu[c]);
      std::printf(" |%6.4lf|\n", std::sqrt(block_squares(mu, 3)));
      // Skips the higher ranks that are not printed: for L1 = 2 the step is 8, the 3 components
      // shown and 5 of rank 2.
      mu += (p.L1[i] + 1) * (p.L1[i] + 1) - 1;
    }
  }
  std::printf(" s:\n");
  const double* T = p.T;
  const double* Sa = p.Sa;
  for (int i = 0; i < p.n; ++i) {
    std::printf(" %3d %3d %-4s %9.6lf [%9.4lf]", i + 1, p.z[i], site_name(p.names, i, buf),
                p.Cn[i], p.Cn[i] * p.Cn[i] - p.S[i]);
    for (int l = 1; l <= p.Lt[i]; ++l) {
      const int m = 2 * l + 1;
      for (int c = 0; c < m; ++c) std::printf(" %7.4lf", T[c]);
      // Sa moves on once per block while T moves by 2l + 1, so the two stay in step only if both
      // are packed in the same site and rank order.
      std::printf(" [%6.2lf]", block_squares(T, m) - *Sa);
      T += m;
      ++Sa;
    }
    std::printf("\n");
  }
}

} // namespace talvero
