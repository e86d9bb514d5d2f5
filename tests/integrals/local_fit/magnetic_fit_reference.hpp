// Slow independent reference of the magnetic three-centre fit integrals
// (a b [(R_a - R_b) x r]_k | c): the first moments (a b r_x|c), (a b r_y|c),
// (a b r_z|c) by the factorised quadrature of three_centre_reference (one
// more power of the electron coordinate on the moment axis), combined into
// the cross product; and a reader of the three-component records.
#pragma once

#include "../coulomb_fit/fit_projection_support.hpp"
#include "runtime/scratch_store.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace talvero::test {

// Component k at k ns + (ma (2Lb+1) + mb)(2Lc+1) + mc, ns the block size.
inline std::vector<double> magnetic_three_centre_reference(const RefShell& a, const RefShell& b,
                                                           const RefShell& c) {
  const int* const* per_L = nullptr;
  gint_cart_tables(&per_L, nullptr, nullptr);
  const int La = a.L, Lb = b.L, Lc = c.L;
  const int ca = ref_ncart(La), cb = ref_ncart(Lb), cc = ref_ncart(Lc);
  const std::size_t ncart = static_cast<std::size_t>(ca) * cb * cc;
  // (R_a - R_b) x r vanishes for a pair on one centre.
  if (a.centre == b.centre)
    return std::vector<double>(3 * static_cast<std::size_t>(2 * La + 1) * (2 * Lb + 1) * (2 * Lc + 1), 0.0);
  std::vector<long double> mom(3 * ncart, 0.0L); // (a b r_axis | c), axis outer
  three_centre_quadrature(a, b, c, 1, [&](long double f, const auto& jat) {
    for (int ia = 0; ia < ca; ++ia) {
      const int* na = per_L[La] + 3 * ia;
      for (int ib = 0; ib < cb; ++ib) {
        const int* nb = per_L[Lb] + 3 * ib;
        for (int ic = 0; ic < cc; ++ic) {
          const int* nc = per_L[Lc] + 3 * ic;
          // r_axis = (r - B)_axis + B_axis on the moment axis.
          long double plain[3], moved[3];
          for (int ax = 0; ax < 3; ++ax) {
            plain[ax] = jat(ax, na[ax], nb[ax], nc[ax]);
            moved[ax] = jat(ax, na[ax], nb[ax] + 1, nc[ax]) +
                        static_cast<long double>(b.centre[ax]) * plain[ax];
          }
          for (int m = 0; m < 3; ++m) {
            long double v = f;
            for (int ax = 0; ax < 3; ++ax) v *= ax != m ? plain[ax] : moved[ax];
            mom[m * ncart + (static_cast<std::size_t>(ia) * cb + ib) * cc + ic] += v;
          }
        }
      }
    }
  });
  const long double d[3] = {static_cast<long double>(a.centre[0]) - b.centre[0],
                            static_cast<long double>(a.centre[1]) - b.centre[1],
                            static_cast<long double>(a.centre[2]) - b.centre[2]};
  std::vector<double> out;
  for (int k = 0; k < 3; ++k) {
    const int k1 = (k + 1) % 3, k2 = (k + 2) % 3;
    std::vector<long double> cross(ncart);
    for (std::size_t x = 0; x < ncart; ++x)
      cross[x] = d[k1] * mom[k2 * ncart + x] - d[k2] * mom[k1 * ncart + x];
    const auto s = sph_from_cart_reference(cross, {La, Lb, Lc});
    out.insert(out.end(), s.begin(), s.end());
  }
  return out;
}

// R[((k nbf + a) nbf + b) nfit + P] = (a b [(R_a - R_b) x r]_k | P).
inline std::vector<double> computed_magnetic_reference_tensor(const FitSystem& sys) {
  const int nb = sys.nbf(), nf = sys.nfit();
  std::vector<double> R(3 * static_cast<std::size_t>(nb) * nb * nf, 0.0);
  const auto orb = reference_shells(sys.orbital);
  const auto fsh = reference_shells(sys.fit);
  for (std::size_t x = 0; x < orb.size(); ++x)
    for (std::size_t y = 0; y < orb.size(); ++y)
      for (std::size_t z = 0; z < fsh.size(); ++z) {
        const auto blk = magnetic_three_centre_reference(orb[x], orb[y], fsh[z]);
        const int sx = 2 * orb[x].L + 1, sy = 2 * orb[y].L + 1, sz = 2 * fsh[z].L + 1;
        const std::size_t ns = static_cast<std::size_t>(sx) * sy * sz;
        for (int k = 0; k < 3; ++k)
          for (int mx = 0; mx < sx; ++mx)
            for (int my = 0; my < sy; ++my)
              for (int mz = 0; mz < sz; ++mz) {
                const std::size_t a = sys.orbital->shell_first[x] + mx,
                                  b = sys.orbital->shell_first[y] + my,
                                  P = sys.fit->shell_first[z] + mz;
                R[((k * nb + a) * nb + b) * nf + P] =
                    blk[k * ns + (static_cast<std::size_t>(mx) * sy + my) * sz + mz];
              }
      }
  return R;
}

// The same, computed once per system and process.
inline std::vector<double> magnetic_reference_tensor(const FitSystem& sys) {
  return FitSystem::cached_reference(1, sys,
                                     [&] { return computed_magnetic_reference_tensor(sys); });
}

struct MagneticRow {
  int shell = 0;
  std::vector<int> listA, listB;
};

// fn(k, a, b, P, value) for every value of this process's three-component
// records, in record order; returns the rows.
template <class Fn>
std::vector<MagneticRow> for_each_magnetic(const FitSystem& sys, const char* values,
                                           const char* index, Fn fn) {
  const basis_rec* ob = sys.orbital;
  const basis_rec* fb = sys.fit;
  const int nS = ob->nshell, nF = fb->nshell;
  const std::int64_t head = 2 * static_cast<std::int64_t>(nS) + nF + 5;
  std::int32_t t = 0;
  rec_read(index, 4 * (head - nS - 1), &t, 4);
  std::vector<std::int32_t> ix(static_cast<std::size_t>(head + static_cast<std::int64_t>(t) * (nS + nF + 2)));
  rec_read(index, 0, ix.data(), 4 * static_cast<std::int64_t>(ix.size()));
  std::vector<MagneticRow> rows;
  std::int64_t at = 0;
  for (int q = 0; q < t; ++q) {
    const std::int32_t* e = ix.data() + head + static_cast<std::int64_t>(q) * (nS + nF + 2);
    MagneticRow row;
    row.shell = ix[head - nS + q];
    row.listA.assign(e + 1, e + 1 + e[0]);
    row.listB.assign(e + nS + 2, e + nS + 2 + e[nS + 1]);
    for (int a = ob->shell_first[row.shell]; a < ob->shell_first[row.shell + 1]; ++a)
      for (int k = 0; k < 3; ++k)
        for (int s : row.listA)
          for (int b = ob->shell_first[s]; b < ob->shell_first[s + 1]; ++b)
            for (int Q : row.listB)
              for (int P = fb->shell_first[Q]; P < fb->shell_first[Q + 1]; ++P) {
                double v = 0.0;
                rec_read(values, 8 * at++, &v, 8);
                fn(k, a, b, P, v);
              }
    rows.push_back(row);
  }
  return rows;
}

} // namespace talvero::test
