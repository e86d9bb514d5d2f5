#include "integrals/eri/eri_dirac.hpp"

#include "integrals/coulomb_fit/spinor_transforms.hpp"
#include "integrals/eri/eri_kernels.hpp"
#include "runtime/memory_stack.hpp"

#include <cstdint>

namespace talvero {

namespace {
using i64 = std::int64_t;
constexpr int kDensities = 5; // L, S, Z, X, Y
} // namespace

int int2e_eri_dirac_kernel(double* out, double cut, const prim_pair_rec* ket,
                           const prim_pair_rec* bra, int nket, int nbra) {
  // Every (component, density) set of a record is one Hermite block, so the
  // plain couple kernel gives all 25 density pairs at once:
  // raw[(bra set) m1 + ket set], set = component * 5 + density.
  const i64 m1 = static_cast<i64>(kDensities) * nket, m2 = static_cast<i64>(kDensities) * nbra;
  double* raw = mem_take_doubles(m1 * m2);
  if (int2e_eri_prim_kernel(raw, nullptr, ket, bra, static_cast<int>(m1), static_cast<int>(m2),
                            cut) != 0) {
    mem(raw, 0, -1);
    return 1;
  }
  const i64 block = static_cast<i64>(nbra) * nket;
  for (int cb = 0; cb < nbra; ++cb)
    for (int db = 0; db < kDensities; ++db) {
      const double* row = raw + (static_cast<i64>(cb) * kDensities + db) * m1;
      for (int ck = 0; ck < nket; ++ck)
        for (int dk = 0; dk < kDensities; ++dk)
          out[(db * kDensities + dk) * block + static_cast<i64>(cb) * nket + ck] =
              row[ck * kDensities + dk];
    }
  mem(raw, 0, -1);
  return 0;
}

int int2e_eri_dirac_prim(double* llll, double* llss, double* ssll, double* ssss,
                         const prim_pair_rec* ket, const prim_pair_rec* bra, double cut, int Ld,
                         int Lc, int Lb, int La) {
  const int nket = (2 * Ld + 1) * (2 * Lc + 1), nbra = (2 * Lb + 1) * (2 * La + 1);
  const i64 block = static_cast<i64>(nket) * nbra;
  double* raw = mem_take_doubles(kDensities * kDensities * block);
  if (int2e_eri_dirac_kernel(raw, cut, ket, bra, nket, nbra) != 0) {
    mem(raw, 0, -1);
    return 1;
  }
  const auto b = [&](int k) -> const double* { return raw + k * block; };
  // The transform's bra pair is the ket (d, c) and its ket pair the bra
  // (b, a): its groups are the bra densities, the blocks of a group the ket
  // densities.
  const double* ll_ll[16] = {b(0)};
  int2e_spinor_eri_transform(llll, ll_ll, Ld, Lc, Lb, La);
  const double* ll_ss[16] = {b(1), b(2), b(3), b(4)};
  int2e_spinor_eri_transform(llss, ll_ss, Ld, Lc, Lb, La);
  const double* ss_ll[16] = {b(5), nullptr, nullptr, nullptr, b(10), nullptr, nullptr, nullptr,
                             b(15), nullptr, nullptr, nullptr, b(20), nullptr, nullptr, nullptr};
  int2e_spinor_eri_transform(ssll, ss_ll, Ld, Lc, Lb, La);
  const double* ss_ss[16] = {b(6),  b(7),  b(8),  b(9),  b(11), b(12), b(13), b(14),
                             b(16), b(17), b(18), b(19), b(21), b(22), b(23), b(24)};
  int2e_spinor_eri_transform(ssss, ss_ss, Ld, Lc, Lb, La);
  mem(raw, 0, -1);
  return 0;
}

} // namespace talvero
