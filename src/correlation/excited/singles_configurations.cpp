// The dominant configurations of a singles vector.
#include "correlation/excited/singles_configurations.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace talvero {

void corr_print_singles_configurations(double* x, int first, int noa, int nva, int nob, int nvb,
                                       bool closed) {
  using i64 = std::int64_t;
  const i64 la = i64{noa} * nva, len = la + (closed ? 0 : i64{nob} * nvb);
  if (len <= 0) return;
  // The squares printed are held against 0.99 of the vector's own squared
  // norm when that is below one: a vector that is not normalised (a state
  // that did not converge) ends too. Every element is printed at most once.
  double total = 0.0;
  for (i64 i = 0; i < len; ++i) total += x[i] * x[i];
  const double bound = 0.99 * std::min(1.0, total);
  double sum = 0.0;
  for (i64 line = 0; line < len; ++line) {
    i64 q = 0;
    for (i64 i = 1; i < len; ++i)
      if (std::fabs(x[i]) > std::fabs(x[q])) q = i;
    const double c = x[q];
    // Nothing left to print (or not a number) after the first line.
    if (line > 0 && !(std::fabs(c) > 0.0)) break;
    const bool beta = q >= la;
    const i64 r = beta ? q - la : q;
    const int no = beta ? nob : noa, nv = beta ? nvb : nva;
    const char* spin = closed ? "" : beta ? "b" : "a";
    std::printf(" %3d%s -> %4d%s : %10.7lf\n", first + static_cast<int>(r / nv) + 1, spin,
                first + no + static_cast<int>(r % nv) + 1, spin, c);
    sum += c * c;
    x[q] = 0.0;
    if (!(sum < bound)) break;
  }
}

} // namespace talvero
