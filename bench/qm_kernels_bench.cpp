// Kernels of the QM model's two-electron path: microseconds per two-centre
// pair tensor block of two f atoms (L = 3 on both, T(16)^2 = 18,496
// elements, smooth synthetic radial records), the four exchange
// contractions of a 16^4 block in GFLOP/s (2 flops per tensor element),
// and one dense Coulomb and one exchange build over the block tensor (the
// work of one SCF iteration) on chains of waters of about 20 to 200 atoms
// with the synthetic H/O parameter set of the tests, and the two-electron
// gradient and Hessian walks over the block tensor. One process.
// Run: build/bench/qm_kernels_bench
// Figures of 2026-12-29 (shared machine under build load, core 9): pair
// block 1.7 ms; contractions 4.7, 5.0, 3.0 and 5.0 GFLOP/s (rows, dots,
// cross rows, cross dots); J and K of 201 atoms (402 functions, 1.8e6
// tensor elements) 4.5 ms and 9.6 ms, the tensor build 0.24 s.
// qm_two_centre_bench: 5.3, 23 and 118 us per f-f element for orders 0-2.
// Pair block derivatives: order 1 5.6 ms, order 2 19 ms; the two-electron
// gradient and Hessian of 102 atoms 0.16 s and 0.41 s.
#include "models/qm_derivs/qm_two_electron_kernels.hpp"
#include "models/qm_kernels/qm_block_tensor.hpp"
#include "models/qm_kernels/qm_exchange_contractions.hpp"
#include "models/qm_kernels/qm_fock_builds.hpp"
#include "models/qm_kernels/qm_pair_blocks.hpp"
#include "models/qm_model/qm_setup.hpp"

#include "bench_support.hpp"
#include "qm_sections.hpp"
#include "test_support.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

using namespace talvero;

void pair_blocks() {
  const int L = 3, n = (L + 1) * (L + 1), records = qm_pair_2e_block_records(L, L);
  std::vector<qm_radial_rec> rec(static_cast<std::size_t>(records));
  for (std::size_t i = 0; i < rec.size(); ++i) {
    rec[i] = {};
    rec[i].d[0] = 0.7 + 0.04 * static_cast<double>(i % 11);
    rec[i].d[1] = 0.3 - 0.05 * static_cast<double>(i % 7);
    rec[i].d[2] = 0.1 * std::cos(static_cast<double>(i));
  }
  std::vector<double> out(static_cast<std::size_t>(n * (n + 1) / 2) * (n * (n + 1) / 2));
  const double pa[3] = {0.3, -0.2, 0.5};
  double pb[3] = {2.1, 1.4, -1.7};
  qm_pair_block_args a;
  a.out = out.data();
  a.pos_a = pa;
  a.pos_b = pb;
  a.records = rec.data();
  a.la = a.lb = L;
  const int calls = 200;
  const double s = bench::best_seconds(
      [&] {
        for (int k = 0; k < calls; ++k) {
          pb[2] = -1.7 + 1e-4 * k;
          qm_pair_2e_block(a);
        }
      },
      3);
  std::printf(" pair tensor block L=3,3 (%zu elements, %d records): %8.1f us\n", out.size(), records,
              1e6 * s / calls);
  for (int order : {1, 2}) {
    std::vector<double> d(out.size() * (order == 1 ? 3 : 6));
    a.out = d.data();
    a.order = order;
    const int few = 20;
    const double t = bench::best_seconds(
        [&] {
          for (int k = 0; k < few; ++k) {
            pb[2] = -1.7 + 1e-4 * k;
            qm_pair_2e_block(a);
          }
        },
        3);
    std::printf(" the same, derivative order %d: %8.1f us\n", order, 1e6 * t / few);
  }
  std::printf("\n");
}

void exchange_contractions() {
  const int m = 16;
  const std::size_t n4 = static_cast<std::size_t>(m) * m * m * m;
  std::vector<double> t(n4), d(static_cast<std::size_t>(m) * m), out(d.size(), 0.0);
  for (std::size_t i = 0; i < n4; ++i) t[i] = std::sin(0.37 * static_cast<double>(i));
  for (std::size_t i = 0; i < d.size(); ++i) d[i] = std::cos(0.11 * static_cast<double>(i));
  using kernel = void (*)(const double*, const double*, double*, int, int, int, int);
  struct Case {
    const char* name;
    kernel f;
  } const cases[] = {{"rows", qm_contract_exchange_rows},
                     {"dots", qm_contract_exchange_dots},
                     {"cross rows", qm_contract_exchange_cross_rows},
                     {"cross dots", qm_contract_exchange_cross_dots}};
  const int calls = 400;
  std::printf(" exchange contraction of a 16^4 block  GFLOP/s\n");
  for (const Case& c : cases) {
    const double s = bench::best_seconds(
        [&] {
          for (int k = 0; k < calls; ++k) c.f(t.data(), d.data(), out.data(), m, m, m, m);
        },
        3);
    std::printf(" %-12s %26.2f\n", c.name, 2.0 * static_cast<double>(n4) * calls / s * 1e-9);
  }
  std::printf("\n");
}

// Waters 5.6 bohr apart along x, turned a little each.
void water_chain(int count, std::vector<int>& z, std::vector<double>& xyz) {
  for (int k = 0; k < count; ++k) {
    const double x = 5.6 * k, a = 0.7 * k;
    z.insert(z.end(), {8, 1, 1});
    xyz.insert(xyz.end(), {x, 0.0, 0.0, x + 0.3 * std::cos(a), 1.43, 1.11 * std::sin(a), x - 0.3 * std::cos(a),
                           -1.43, 1.11 * std::sin(a)});
  }
}

void fock_builds() {
  const qmdata_rec* q = test::qm_section_set(test::QM_HO_SCF_SECTION);
  std::printf(" one SCF iteration's dense builds over the block tensor\n");
  std::printf("%6s %6s %12s %10s %10s %10s\n", "atoms", "basis", "tensor", "R s", "J s", "K s");
  for (int waters : {7, 17, 34, 67}) {
    std::vector<int> z;
    std::vector<double> xyz;
    water_chain(waters, z, xyz);
    const int n = static_cast<int>(z.size());
    bench::QmBlockLayout layout = bench::qm_block_layout(z, q);
    std::vector<int>& s = layout.offsets;
    const std::int64_t size1 = layout.size1;
    std::vector<double> tensor(static_cast<std::size_t>(size1));
    const int nb = s[static_cast<std::size_t>(n)];
    std::vector<double> P(static_cast<std::size_t>(nb) * (nb + 1) / 2, 0.01), F(P.size());
    const double tr = bench::best_seconds([&] { qm_build_block_tensor(tensor.data(), xyz.data(), z.data(), q, n, 1); }, 1);
    const double tj = bench::best_seconds([&] { qm_fock_coulomb_blocks(F.data(), P.data(), tensor.data(), s.data(), n); }, 3);
    const double tk = bench::best_seconds([&] { qm_fock_exchange(F.data(), P.data(), tensor.data(), s.data(), n, 1.0); }, 3);
    std::printf("%6d %6d %12lld %10.4f %10.4f %10.4f\n", n, nb, static_cast<long long>(size1), tr, tj, tk);
  }
}

// The two-electron gradient and Hessian walks over the same chains, with a
// uniform two-particle density (the cost does not depend on its values).
void gradient_hessian() {
  const qmdata_rec* q = test::qm_section_set(test::QM_HO_SCF_SECTION);
  std::printf("\n two-electron gradient and Hessian of the block tensor\n");
  std::printf("%6s %10s %10s\n", "atoms", "grad s", "hess s");
  for (int waters : {7, 17, 34}) {
    std::vector<int> z;
    std::vector<double> xyz;
    water_chain(waters, z, xyz);
    const int n = static_cast<int>(z.size());
    const std::int64_t size1 = bench::qm_block_layout(z, q).size1;
    std::vector<double> W(static_cast<std::size_t>(size1), 1e-3), g(3 * z.size());
    std::vector<double> H(static_cast<std::size_t>(3 * n) * (3 * n + 1) / 2);
    const double tg = bench::best_seconds([&] { qm_grad_2e_first_set(g.data(), W.data(), xyz.data(), z.data(), q, n); }, 1);
    const double th = bench::best_seconds([&] { qm_hess_2e_first_set(H.data(), W.data(), xyz.data(), z.data(), q, n); }, 1);
    std::printf("%6d %10.4f %10.4f\n", n, tg, th);
  }
}

} // namespace

int main() {
  test::init_runtime();
  pair_blocks();
  exchange_contractions();
  fock_builds();
  gradient_hessian();
  return 0;
}
