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
  const int Ma = La + 1, Mb = Lb + 2, Mc = Lc + 1;
  const std::size_t ncart = static_cast<std::size_t>(ca) * cb * cc;
  std::vector<long double> mom(3 * ncart, 0.0L); // (a b r_axis | c), axis outer
  std::vector<long double> hx, hw;
  gauss_hermite((La + Lb + Lc + 1) / 2 + 1, hx, hw);
  static const GaussLegendre gl = gauss_legendre(12);
  static const long double cuts[] = {0.0L,  0.002L, 0.005L, 0.01L, 0.02L, 0.04L, 0.08L,
                                     0.15L, 0.3L,   0.5L,   0.7L,  0.85L, 1.0L};
  const long double pi = 3.14159265358979323846264338327950288L;
  std::vector<long double> J(3 * static_cast<std::size_t>(Ma) * Mb * Mc);
  const auto jat = [&](int ax, int i, int j, int k) -> long double& {
    return J[((static_cast<std::size_t>(ax) * Ma + i) * Mb + j) * Mc + k];
  };
  for (std::size_t pa = 0; pa < a.exps.size(); ++pa)
    for (std::size_t pb = 0; pb < b.exps.size(); ++pb)
      for (std::size_t pc = 0; pc < c.exps.size(); ++pc) {
        const long double ea = a.exps[pa], eb = b.exps[pb], q = c.exps[pc];
        const long double coef = static_cast<long double>(a.coefs[pa]) * b.coefs[pb] * c.coefs[pc];
        const long double p = ea + eb, rho = p * q / (p + q);
        for (std::size_t panel = 0; panel + 1 < std::size(cuts); ++panel) {
          const long double u0 = cuts[panel], u1 = cuts[panel + 1];
          for (std::size_t n = 0; n < gl.x.size(); ++n) {
            const long double u = u0 + (u1 - u0) * (gl.x[n] + 1) / 2;
            const long double wu = (u1 - u0) / 2 * gl.w[n];
            const long double t = std::sqrt(rho) * u / std::sqrt(1 - u * u);
            const long double dt = std::sqrt(rho) / std::pow(1 - u * u, 1.5L);
            const long double t2 = t * t;
            for (int ax = 0; ax < 3; ++ax) {
              const long double A = a.centre[ax], B = b.centre[ax], C = c.centre[ax];
              const long double P = (ea * A + eb * B) / p;
              const long double Eab = std::exp(-ea * eb / p * (A - B) * (A - B));
              const long double M11 = p + t2, M22 = q + t2, M12 = -t2;
              const long double b1 = p * P, b2 = q * C;
              const long double det = M11 * M22 - M12 * M12;
              const long double m1 = (M22 * b1 - M12 * b2) / det;
              const long double m2 = (M11 * b2 - M12 * b1) / det;
              const long double cst = (b1 * m1 + b2 * m2) - p * P * P - q * C * C;
              const long double L11 = std::sqrt(M11), L21 = M12 / L11;
              const long double L22 = std::sqrt(M22 - L21 * L21);
              const long double scale = Eab * std::exp(cst) / (L11 * L22);
              for (int i = 0; i < Ma; ++i)
                for (int j = 0; j < Mb; ++j)
                  for (int k = 0; k < Mc; ++k) jat(ax, i, j, k) = 0;
              for (std::size_t g1 = 0; g1 < hx.size(); ++g1)
                for (std::size_t g2 = 0; g2 < hx.size(); ++g2) {
                  const long double y2 = hx[g2] / L22;
                  const long double y1 = (hx[g1] - L21 * y2) / L11;
                  const long double x1 = m1 + y1, x2 = m2 + y2;
                  const long double wt = hw[g1] * hw[g2] * scale;
                  long double pa_[10], pb_[10], pc_[10];
                  pa_[0] = pb_[0] = pc_[0] = 1;
                  for (int e = 1; e < 10; ++e) {
                    pa_[e] = pa_[e - 1] * (x1 - A);
                    pb_[e] = pb_[e - 1] * (x1 - B);
                    pc_[e] = pc_[e - 1] * (x2 - C);
                  }
                  for (int i = 0; i < Ma; ++i)
                    for (int j = 0; j < Mb; ++j) {
                      const long double f = wt * pa_[i] * pb_[j];
                      for (int k = 0; k < Mc; ++k) jat(ax, i, j, k) += f * pc_[k];
                    }
                }
            }
            const long double f = coef * 2 / std::sqrt(pi) * wu * dt;
            for (int ia = 0; ia < ca; ++ia) {
              const int* na = per_L[La] + 3 * ia;
              for (int ib = 0; ib < cb; ++ib) {
                const int* nb = per_L[Lb] + 3 * ib;
                for (int ic = 0; ic < cc; ++ic) {
                  const int* nc = per_L[Lc] + 3 * ic;
                  // r_axis = (r - B)_axis + B_axis on the moment axis.
                  for (int m = 0; m < 3; ++m) {
                    long double v = f;
                    for (int ax = 0; ax < 3; ++ax)
                      v *= ax != m ? jat(ax, na[ax], nb[ax], nc[ax])
                                   : jat(ax, na[ax], nb[ax] + 1, nc[ax]) +
                                         static_cast<long double>(b.centre[ax]) *
                                             jat(ax, na[ax], nb[ax], nc[ax]);
                    mom[m * ncart + (static_cast<std::size_t>(ia) * cb + ib) * cc + ic] += v;
                  }
                }
              }
            }
          }
        }
      }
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
inline std::vector<double> magnetic_reference_tensor(const FitSystem& sys) {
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
