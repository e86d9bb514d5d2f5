// Nanoseconds per call of the QM two-centre one-electron element for f-f
// shell pairs (lA = lB = 3) in the two-centre and on-site modes and for the
// derivative orders 0, 1 and 2, over synthetic smooth radial records.
#include "bench_support.hpp"
#include "models/qm_kernels/qm_two_centre.hpp"

#include <cmath>
#include <cstdio>
#include <vector>

int main() {
  using namespace talvero;
  std::vector<qm_radial_rec> rec(64);
  for (std::size_t i = 0; i < rec.size(); ++i) {
    rec[i] = {};
    rec[i].d[0] = 0.6 + 0.05 * static_cast<double>(i % 13);
    rec[i].d[1] = 0.8 - 0.1 * static_cast<double>(i % 5);
    rec[i].d[2] = 0.15 * std::sin(1.0 + static_cast<double>(i));
    rec[i].form = static_cast<int>(i % 2);
  }
  std::vector<double> out(6 * 256);
  const double pa[3] = {0.4, -0.3, 1.1}, probe[2] = {1.0, 1.0};
  const int calls = 20000;
  std::printf(" mode      order  ns/call\n");
  for (int full : {1, 0})
    for (int order : {0, 1, 2}) {
      qm_two_centre_args a;
      a.out = out.data();
      a.pos_a = pa;
      a.radial = rec.data();
      a.probe = probe;
      a.la = a.lb = 3;
      a.full = full;
      a.order = order;
      double pb[3] = {-0.5, 0.6, -0.2};
      a.pos_b = pb;
      const double s = bench::best_seconds(
          [&] {
            for (int k = 0; k < calls; ++k) {
              pb[0] = -0.5 + 1e-6 * k;
              qm_two_centre_element(a);
            }
          },
          3);
      std::printf(" %-9s %5d %8.0f\n", full ? "two-centre" : "on-site", order, 1e9 * s / calls);
    }
  return 0;
}
