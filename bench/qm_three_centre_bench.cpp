// Microseconds per call of the QM three-centre one-electron element for f-f
// shells (la = lb = 3) in the pair and on-site forms and for the derivative
// orders 0, 1 and 2, over synthetic smooth records.
#include "bench_support.hpp"
#include "models/qm_kernels/qm_three_centre_element.hpp"

#include <cmath>
#include <cstdio>
#include <vector>

int main() {
  using namespace talvero;
  std::vector<qm_triad_rec> rec(static_cast<std::size_t>(qm_three_centre_element_terms(3, 3, 1)));
  for (std::size_t i = 0; i < rec.size(); ++i) {
    rec[i] = {};
    rec[i].form = 1;
    for (int k = 0; k < 3; ++k) rec[i].h[k] = 0.5 + 0.02 * static_cast<double>((i + k) % 5);
    for (int k = 3; k < 6; ++k) rec[i].h[k] = 1.9;
    for (int k = 0; k < 5; ++k) rec[i].b[k] = 0.1 * std::sin(1.0 + static_cast<double>(i) + k);
  }
  std::vector<double> out(21 * 256);
  const double pa[3] = {0.4, -0.3, 1.1}, pt[3] = {0.7, 1.3, -0.5};
  const int calls = 2000;
  std::printf(" form     order  us/call\n");
  for (int flag : {1, 0})
    for (int order : {0, 1, 2}) {
      double pb[3] = {-0.9, 0.6, -0.2};
      qm_three_centre_element_args a;
      a.out = out.data();
      a.pos_a = pa;
      a.pos_b = pb;
      a.pos_t = pt;
      a.params = rec.data();
      a.la = a.lb = 3;
      a.flag = flag;
      a.order = order;
      const double s = bench::best_seconds(
          [&] {
            for (int k = 0; k < calls; ++k) {
              pb[0] = -0.9 + 1e-6 * k;
              qm_three_centre_element(a);
            }
          },
          3);
      std::printf(" %-8s %5d %8.2f\n", flag ? "pair" : "on-site", order, 1e6 * s / calls);
    }
  return 0;
}
