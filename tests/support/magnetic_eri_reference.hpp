// Slow reference of the pair-by-pair magnetic arrays: walks this process's
// stored magnetic integral record (groups 0-2 (ab|Q(cd)), 3-5 (Q(ab)|cd),
// values over the block weight, the function of d fastest) and sets, for
// every value, the element of its antisymmetric pair to -1/2 of the plain
// value, signed by the order of the pair; 3 npair^2 doubles.
#pragma once

#include "integrals/eri/eri_record.hpp"

#include <cstdint>
#include <cstring>
#include <vector>

namespace talvero::test {

inline std::vector<double> magnetic_pair_arrays_reference(const char* record, int n) {
  using i64 = std::int64_t;
  const i64 npair = i64(n) * (n + 1) / 2;
  std::vector<double> out(static_cast<std::size_t>(3 * npair * npair), 0.0);
  auto pair = [](i64 p, i64 q) { return p >= q ? p * (p + 1) / 2 + q : q * (q + 1) / 2 + p; };
  eri_record_reader r{};
  eri_record_open(&r, record, true);
  r.components = 6;
  while (eri_record_next(&r)) {
    const int* f = r.shell_first;
    const double w = (r.a == r.b ? 2.0 : 1.0) * (r.c == r.d ? 2.0 : 1.0) *
                     (r.a == r.c && r.b == r.d ? 2.0 : 1.0);
    const i64 t = i64(f[r.a + 1] - f[r.a]) * (f[r.b + 1] - f[r.b]) * (f[r.c + 1] - f[r.c]) *
                  (f[r.d + 1] - f[r.d]);
    // The record's values need not be 8-byte aligned: read them bytewise.
    const auto value = [&](i64 i) {
      double v;
      std::memcpy(&v, reinterpret_cast<const char*>(r.values) + i * i64(sizeof v), sizeof v);
      return v;
    };
    i64 q = 0;
    for (int p1 = f[r.a]; p1 < f[r.a + 1]; ++p1)
      for (int p2 = f[r.b]; p2 < f[r.b + 1]; ++p2)
        for (int p3 = f[r.c]; p3 < f[r.c + 1]; ++p3)
          for (int p4 = f[r.d]; p4 < f[r.d + 1]; ++p4, ++q)
            for (int k = 0; k < 3; ++k) {
              double* arr = out.data() + k * npair * npair;
              if (p3 != p4)
                arr[pair(p1, p2) * npair + pair(p3, p4)] =
                    -0.5 * w * value(k * t + q) * (p3 <= p4 ? 1.0 : -1.0);
              if (p1 != p2)
                arr[pair(p3, p4) * npair + pair(p1, p2)] =
                    -0.5 * w * value((k + 3) * t + q) * (p1 <= p2 ? 1.0 : -1.0);
            }
  }
  eri_record_close(&r);
  return out;
}

} // namespace talvero::test
