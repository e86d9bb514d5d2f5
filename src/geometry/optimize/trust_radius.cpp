#include "geometry/optimize/trust_radius.hpp"

#include "geometry/record_names.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/scratch_store.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {
constexpr double kNearConvergence = 10.0;  // times the gradient tolerance
constexpr double kLoweredFraction = 0.125; // of the displacement tolerance
constexpr double kLengthSlack = 1e-6;      // relative
} // namespace

bool opt_search_swings(int step, int n) {
  constexpr int kSwings = 3;
  if (step < kSwings + 1) return false;
  std::vector<double> x((kSwings + 2) * static_cast<std::size_t>(n)), back(n), last(n);
  rec_read_as(rec::Opt_X, x.data(), (kSwings + 2) * static_cast<long long>(n),
              static_cast<long long>(step - kSwings - 1) * n);
  for (int k = 2; k < kSwings + 2; ++k) {
    const double* x0 = x.data() + static_cast<std::size_t>(k - 2) * n;
    const double* x1 = x0 + n;
    const double* x2 = x1 + n;
    for (int i = 0; i < n; ++i) {
      back[i] = x2[i] - x0[i];
      last[i] = x2[i] - x1[i];
    }
    const double length = vec_max_block_norm(last.data(), n, 3);
    if (!(length > 0.0 && vec_max_block_norm(back.data(), n, 3) <= 0.5 * length)) return false;
  }
  return true;
}

double opt_update_trust_radius(double trust[3], const double tol[2],
                               const opt_trust_judgement& j) {
  const double r0 = trust[2];
  const double at = std::fabs(j.t);
  double r = r0;
  if (!j.saddle) {
    if (j.rise > 0.0 || at > 1.5) r = r0 / 2.0;
    if ((j.rise < 0.0 && at < 1.0) || at < 0.25) r *= std::sqrt(2.0);
  } else {
    if (at > 0.5 && j.saddle_halves) r = r0 / 2.0;
    if (at < 0.25) r *= std::sqrt(2.0);
  }
  // Above twice the smallest radius the halving of the test itself can
  // shorten the steps; the swing acts where the smallest radius would stop
  // that halving (a step limited by the radius has its length only to the
  // tolerance of the search for it).
  if (j.swinging && j.gradient < kNearConvergence * tol[0] &&
      r0 / 2.0 <= (1.0 + kLengthSlack) * trust[1]) {
    r = std::min(r, r0 / 2.0);
    const double lowered = kLoweredFraction * std::min(trust[1], tol[1]);
    if (r < trust[1] && lowered < trust[1]) {
      std::printf(" the search swings between two points: the trust radius may shrink below"
                  " %.7lf\n to %.7lf\n",
                  trust[1], lowered);
      trust[1] = lowered;
      rec_write_as(rec::Opt_trust, &trust[1], 1, 1);
    }
  }
  r = std::clamp(r, trust[1], trust[0]);
  std::printf(" trust test =%10.7lf, trust radius =%10.7lf\n", j.t, r);
  trust[2] = r;
  return r;
}

} // namespace talvero
