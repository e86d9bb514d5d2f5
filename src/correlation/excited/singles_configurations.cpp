// The dominant configurations of a singles vector.
#include "correlation/excited/singles_configurations.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace talvero {

void corr_print_singles_configurations(double* x, int first, int noa, int nva, int nob, int nvb,
                                       bool closed) {
  using i64 = std::int64_t;
  const i64 la = i64{noa} * nva, len = la + (closed ? 0 : i64{nob} * nvb);
  if (len <= 0) return;
  double sum = 0.0;
  do {
    i64 q = 0;
    for (i64 i = 1; i < len; ++i)
      if (std::fabs(x[i]) > std::fabs(x[q])) q = i;
    const double c = x[q];
    const bool beta = q >= la;
    const i64 r = beta ? q - la : q;
    const int no = beta ? nob : noa, nv = beta ? nvb : nva;
    const char* spin = closed ? "" : beta ? "b" : "a";
    std::printf(" %3d%s -> %4d%s : %10.7lf\n", first + static_cast<int>(r / nv) + 1, spin,
                first + no + static_cast<int>(r % nv) + 1, spin, c);
    sum += c * c;
    x[q] = 0.0;
    if (!(sum == sum)) break;
  } while (sum < 0.99);
}

} // namespace talvero
