// Fixtures of the fitted-Coulomb tests: an orbital and a fit basis over the
// same atoms, a slow independent three-centre reference (P|mn), and the
// single-process assembly of the projection and the Coulomb matrix from the
// primitive kernels (the oracle of the multi-process runs).
//
// Reference: 1/r12 = (2/sqrt(pi)) int_0^inf exp(-t^2 r12^2) dt. For each t
// the integral over r1 (pair) and r2 (fit Gaussian) factorises by axis into
// two-dimensional Gaussian integrals of polynomials, exact by Gauss-Hermite
// after a Cholesky change of variables; t = sqrt(rho) u / sqrt(1 - u^2)
// turns the t integral into a smooth one on [0, 1), done by composite
// Gauss-Legendre with panels refined towards u = 0, where the integrand of
// distant centres is concentrated. No Boys function, no Hermite expansion.
#pragma once

#include "../estimate_test_support.hpp"
#include "integrals/coulomb_fit/coulomb3c_kernels.hpp"
#include "integrals/coulomb_fit/ri_sparse3.hpp"
#include "integrals/hermite/onecentre_hermite.hpp"
#include "integrals/pairs/pair_densities.hpp"
#include "integrals/pairs/potential_matrices.hpp"
#include "integrals/pairs/shell_pairs.hpp"
#include "random_data.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "spherical_reference.hpp"
#include "test_record_names.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <utility>
#include <vector>

namespace talvero::test {

// The reference quadrature (head of this file) over contracted shells a, b,
// c with extra_b more powers of the electron coordinate about b's centre:
// for every primitive triple and t node, jat(ax, i, j, k) holds the axis
// integrals of (x - A)^i (x - B)^j (x' - C)^k (i <= La, j <= Lb + extra_b,
// k <= Lc) and add(f, jat) receives them with the node's weight f. The
// axes' Gaussian prefactors are folded into f, so add must use products of
// one linear combination of jat values per axis (as integrals over the
// three axes do).
template <class Add>
void three_centre_quadrature(const RefShell& a, const RefShell& b, const RefShell& c,
                             int extra_b, Add add) {
  const int La = a.L, Lb = b.L, Lc = c.L;
  const int Ma = La + 1, Mb = Lb + 1 + extra_b, Mc = Lc + 1;
  // Gauss-Hermite with n points is exact to degree 2n - 1 per axis; the
  // rules are kept per point count, the product weights with them.
  const int nh = (La + Lb + Lc + extra_b) / 2 + 1;
  static std::map<int, std::pair<std::vector<long double>, std::vector<long double>>> rules;
  auto rule = rules.find(nh);
  if (rule == rules.end()) {
    std::vector<long double> x, w, ww;
    gauss_hermite(nh, x, w);
    for (long double w1 : w)
      for (long double w2 : w) ww.push_back(w1 * w2);
    rule = rules.emplace(nh, std::pair{x, ww}).first;
  }
  const std::vector<long double>& hx = rule->second.first;
  const std::vector<long double>& hww = rule->second.second;
  // The u nodes on [0, 1): u, its weight, sqrt(1 - u^2) and (1 - u^2)^1.5.
  struct UNode {
    long double u, wu, root, root3;
  };
  static const std::vector<UNode> unodes = [] {
    const GaussLegendre gl = gauss_legendre(12);
    const long double cuts[] = {0.0L,  0.002L, 0.005L, 0.01L, 0.02L, 0.04L, 0.08L,
                                0.15L, 0.3L,   0.5L,   0.7L,  0.85L, 1.0L};
    std::vector<UNode> nodes;
    for (std::size_t panel = 0; panel + 1 < std::size(cuts); ++panel) {
      const long double u0 = cuts[panel], u1 = cuts[panel + 1];
      for (std::size_t n = 0; n < gl.x.size(); ++n) {
        const long double u = u0 + (u1 - u0) * (gl.x[n] + 1) / 2;
        nodes.push_back({u, (u1 - u0) / 2 * gl.w[n], std::sqrt(1 - u * u), std::pow(1 - u * u, 1.5L)});
      }
    }
    return nodes;
  }();
  const long double pi = 3.14159265358979323846264338327950288L;
  std::vector<long double> J(3 * static_cast<std::size_t>(Ma) * Mb * Mc);
  const auto jat = [&](int ax, int i, int j, int k) -> long double& {
    return J[((static_cast<std::size_t>(ax) * Ma + i) * Mb + j) * Mc + k];
  };
  for (std::size_t pa = 0; pa < a.exps.size(); ++pa)
    for (std::size_t pb = 0; pb < b.exps.size(); ++pb) {
      const long double ea = a.exps[pa], eb = b.exps[pb], p = ea + eb;
      // Per axis: the pair centre and the Gaussian product prefactor.
      long double Pc[3], Eab[3];
      for (int ax = 0; ax < 3; ++ax) {
        const long double A = a.centre[ax], B = b.centre[ax];
        Pc[ax] = (ea * A + eb * B) / p;
        Eab[ax] = std::exp(-ea * eb / p * (A - B) * (A - B));
      }
      for (std::size_t pc = 0; pc < c.exps.size(); ++pc) {
        const long double q = c.exps[pc];
        const long double coef =
            static_cast<long double>(a.coefs[pa]) * b.coefs[pb] * c.coefs[pc];
        const long double rho = p * q / (p + q);
        const long double srho = std::sqrt(rho);
        for (const UNode& node : unodes) {
          const long double t = srho * node.u / node.root;
          const long double dt = srho / node.root3;
          const long double t2 = t * t;
          long double scale = 1, exponent = 0;
          for (int ax = 0; ax < 3; ++ax) {
            const long double A = a.centre[ax], B = b.centre[ax], C = c.centre[ax];
            const long double P = Pc[ax];
            const long double M11 = p + t2, M22 = q + t2, M12 = -t2;
            const long double b1 = p * P, b2 = q * C;
            const long double det = M11 * M22 - M12 * M12;
            const long double m1 = (M22 * b1 - M12 * b2) / det;
            const long double m2 = (M11 * b2 - M12 * b1) / det;
            exponent += (b1 * m1 + b2 * m2) - p * P * P - q * C * C;
            const long double L11 = std::sqrt(M11), L21 = M12 / L11;
            const long double L22 = std::sqrt(M22 - L21 * L21);
            scale *= Eab[ax] / (L11 * L22);
            long double* Jax = &jat(ax, 0, 0, 0);
            std::fill(Jax, Jax + static_cast<std::size_t>(Ma) * Mb * Mc, 0.0L);
            for (std::size_t g1 = 0; g1 < hx.size(); ++g1)
              for (std::size_t g2 = 0; g2 < hx.size(); ++g2) {
                const long double y2 = hx[g2] / L22;
                const long double y1 = (hx[g1] - L21 * y2) / L11;
                const long double x1 = m1 + y1, x2 = m2 + y2;
                const long double wt = hww[g1 * hx.size() + g2];
                long double pa_[10], pb_[10], pc_[10];
                pa_[0] = pb_[0] = pc_[0] = 1;
                for (int e = 1; e < Ma; ++e) pa_[e] = pa_[e - 1] * (x1 - A);
                for (int e = 1; e < Mb; ++e) pb_[e] = pb_[e - 1] * (x1 - B);
                for (int e = 1; e < Mc; ++e) pc_[e] = pc_[e - 1] * (x2 - C);
                long double* out = Jax;
                for (int i = 0; i < Ma; ++i)
                  for (int j = 0; j < Mb; ++j) {
                    const long double f = wt * pa_[i] * pb_[j];
                    for (int k = 0; k < Mc; ++k) *out++ += f * pc_[k];
                  }
              }
          }
          add(coef * 2 / std::sqrt(pi) * node.wu * dt * scale * std::exp(exponent), jat);
        }
      }
    }
}

// (a b | c) for contracted shells a, b (orbital pair) and c (fit function),
// spherical components, element (ma (2Lb+1) + mb)(2Lc+1) + mc.
inline std::vector<double> three_centre_reference(const RefShell& a, const RefShell& b,
                                                  const RefShell& c) {
  const int* const* per_L = nullptr;
  gint_cart_tables(&per_L, nullptr, nullptr);
  const int La = a.L, Lb = b.L, Lc = c.L;
  const int ca = ref_ncart(La), cb = ref_ncart(Lb), cc = ref_ncart(Lc);
  std::vector<long double> cart(static_cast<std::size_t>(ca) * cb * cc, 0.0L);
  three_centre_quadrature(a, b, c, 0, [&](long double f, const auto& jat) {
    for (int ia = 0; ia < ca; ++ia) {
      const int* na = per_L[La] + 3 * ia;
      for (int ib = 0; ib < cb; ++ib) {
        const int* nb = per_L[Lb] + 3 * ib;
        for (int ic = 0; ic < cc; ++ic) {
          const int* nc = per_L[Lc] + 3 * ic;
          long double v = f;
          for (int ax = 0; ax < 3; ++ax) v *= jat(ax, na[ax], nb[ax], nc[ax]);
          cart[(static_cast<std::size_t>(ia) * cb + ib) * cc + ic] += v;
        }
      }
    }
  });
  return sph_from_cart_reference(cart, {La, Lb, Lc});
}

// Orbital and fit bases over the same atoms: per atom an index into the
// element tables (orbital shells, fit shells).
struct FitSystem {
  std::vector<double> coords;
  basis_rec* orbital = nullptr;
  basis_rec* fit = nullptr;
  void* mark = nullptr;

  FitSystem(std::vector<double> xyz, const std::vector<int>& element,
            const std::vector<std::vector<ShellSpec>>& orbital_sets,
            const std::vector<std::vector<ShellSpec>>& fit_sets)
      : coords(std::move(xyz)) {
    mark = mem(nullptr, 8, 1);
    const int natom = static_cast<int>(coords.size() / 3);
    std::vector<shell_set_rec*> os, fs;
    for (const auto& s : orbital_sets) os.push_back(make_shell_set(s));
    for (const auto& s : fit_sets) fs.push_back(make_shell_set(s));
    std::vector<const shell_set_rec*> oc(os.begin(), os.end()), fc(fs.begin(), fs.end());
    orbital = bas_build(natom, element.data(), oc.data(), coords.data());
    fit = bas_build(natom, element.data(), fc.data(), coords.data());
  }
  ~FitSystem() { mem(mark, 0, -1); }
  FitSystem(const FitSystem&) = delete;
  FitSystem& operator=(const FitSystem&) = delete;

  int nbf() const { return orbital->nf; }
  int nfit() const { return fit->nf; }
  std::size_t packed() const { return static_cast<std::size_t>(nbf()) * (nbf() + 1) / 2; }

  // The reference shells of both bases in one list (L, centre, exponents
  // and coefficients of every shell): equal for equal systems.
  std::vector<double> reference_key() const {
    std::vector<double> key;
    for (const basis_rec* b : {orbital, fit}) {
      for (const RefShell& s : reference_shells(b)) {
        key.insert(key.end(), {static_cast<double>(s.L), s.centre[0], s.centre[1], s.centre[2],
                               static_cast<double>(s.exps.size())});
        key.insert(key.end(), s.exps.begin(), s.exps.end());
        key.insert(key.end(), s.coefs.begin(), s.coefs.end());
      }
      key.push_back(-1.0);
    }
    return key;
  }

  // T[(P nbf + m) nbf + n] = (P|mn) from the reference. The slow quadrature
  // runs once per system and process: tests that build the same system get
  // the kept tensor.
  std::vector<double> reference_tensor() const {
    return cached_reference(0, *this, [this] { return computed_reference_tensor(); });
  }

  // A reference of some kind (an index the caller chooses) of this system,
  // computed by compute() the first time the process asks for it.
  template <class Compute>
  static std::vector<double> cached_reference(int kind, const FitSystem& sys, Compute compute) {
    auto& kept = kept_references();
    auto key = std::make_pair(kind, sys.reference_key());
    const auto found = kept.find(key);
    if (found != kept.end()) return found->second;
    return kept.emplace(std::move(key), compute()).first->second;
  }

 private:
  static std::map<std::pair<int, std::vector<double>>, std::vector<double>>& kept_references() {
    static std::map<std::pair<int, std::vector<double>>, std::vector<double>> kept;
    return kept;
  }

  std::vector<double> computed_reference_tensor() const {
    const int nb = nbf(), nf = nfit();
    std::vector<double> T(static_cast<std::size_t>(nf) * nb * nb, 0.0);
    const auto orb = reference_shells(orbital);
    const auto fsh = reference_shells(fit);
    std::vector<int> ofirst, ffirst;
    int at = 0;
    for (const auto& s : orb) {
      ofirst.push_back(at);
      at += 2 * s.L + 1;
    }
    at = 0;
    for (const auto& s : fsh) {
      ffirst.push_back(at);
      at += 2 * s.L + 1;
    }
    for (std::size_t x = 0; x < orb.size(); ++x)
      for (std::size_t y = 0; y <= x; ++y)
        for (std::size_t z = 0; z < fsh.size(); ++z) {
          const auto blk = three_centre_reference(orb[x], orb[y], fsh[z]);
          const int sx = 2 * orb[x].L + 1, sy = 2 * orb[y].L + 1, sz = 2 * fsh[z].L + 1;
          for (int mx = 0; mx < sx; ++mx)
            for (int my = 0; my < sy; ++my)
              for (int mz = 0; mz < sz; ++mz) {
                const double v = blk[(static_cast<std::size_t>(mx) * sy + my) * sz + mz];
                const std::size_t P = ffirst[z] + mz, m = ofirst[x] + mx, n = ofirst[y] + my;
                T[(P * nb + m) * nb + n] = v;
                T[(P * nb + n) * nb + m] = v;
              }
        }
    return T;
  }
};

// Random symmetric matrices in packed form (count of them), entries in
// [-1, 1].
inline std::vector<double> random_packed(std::size_t packed, int count, unsigned seed) {
  return random_vec(packed * count, seed);
}

inline std::vector<double> random_vector(std::size_t n, unsigned seed) {
  return random_vec(n, seed);
}

inline double packed_at(const double* S, int m, int n) {
  const int p = std::max(m, n), q = std::min(m, n);
  return S[static_cast<std::size_t>(p) * (p + 1) / 2 + q];
}

// d_P = sum_mn T(P, m, n) D_mn for each packed density.
inline std::vector<double> reference_projection(const std::vector<double>& T, const double* D,
                                                int nbf, int nfit, int sets) {
  const std::size_t U = static_cast<std::size_t>(nbf) * (nbf + 1) / 2;
  std::vector<double> d(static_cast<std::size_t>(nfit) * sets, 0.0);
  for (int s = 0; s < sets; ++s)
    for (int P = 0; P < nfit; ++P) {
      long double acc = 0;
      for (int m = 0; m < nbf; ++m)
        for (int n = 0; n < nbf; ++n)
          acc += static_cast<long double>(T[(static_cast<std::size_t>(P) * nbf + m) * nbf + n]) *
                 packed_at(D + s * U, m, n);
      d[static_cast<std::size_t>(s) * nfit + P] = static_cast<double>(acc);
    }
  return d;
}

// J_mn = sum_P T(P, m, n) c_P, packed, for each fit vector.
inline std::vector<double> reference_coulomb(const std::vector<double>& T, const double* c,
                                             int nbf, int nfit, int sets) {
  const std::size_t U = static_cast<std::size_t>(nbf) * (nbf + 1) / 2;
  std::vector<double> J(U * sets, 0.0);
  for (int s = 0; s < sets; ++s)
    for (int m = 0; m < nbf; ++m)
      for (int n = 0; n <= m; ++n) {
        long double acc = 0;
        for (int P = 0; P < nfit; ++P)
          acc += static_cast<long double>(T[(static_cast<std::size_t>(P) * nbf + m) * nbf + n]) *
                 c[static_cast<std::size_t>(s) * nfit + P];
        J[s * U + static_cast<std::size_t>(m) * (m + 1) / 2 + n] = static_cast<double>(acc);
      }
  return J;
}

inline double max_abs(const std::vector<double>& v) {
  double m = 0.0;
  for (double x : v) m = std::max(m, std::fabs(x));
  return m;
}

inline double max_abs_diff(const double* a, const double* b, std::size_t n) {
  double m = 0.0;
  for (std::size_t i = 0; i < n; ++i) m = std::max(m, std::fabs(a[i] - b[i]));
  return m;
}

// Single-process projection from the kernels: every atom pair j <= i,
// factor 2 off the diagonal, all fit atoms, then the back-transformation.
inline std::vector<double> kernel_projection(const FitSystem& sys, const double* D, int sets,
                                             double w, double thr) {
  const basis_rec* ob = sys.orbital;
  const basis_rec* fb = sys.fit;
  const int natom = ob->natom;
  const std::size_t U = sys.packed();
  std::vector<prim_centre_rec*> fits(natom), tails(natom);
  std::vector<int> counts(natom);
  void* mark = mem(nullptr, 8, 1);
  for (int k = 0; k < natom; ++k)
    gint_shell_blocks(&fits[k], &tails[k], &counts[k], ob->coords + 3 * k, fb->sets[k], nullptr,
                      sets);
  for (int i = 0; i < natom; ++i)
    for (int j = 0; j <= i; ++j) {
      const int gi = ob->atom_first[i], ni = ob->atom_first[i + 1] - gi;
      const int gj = ob->atom_first[j], nj = ob->atom_first[j + 1] - gj;
      std::vector<double> block(static_cast<std::size_t>(nj) * ni * sets);
      for (int s = 0; s < sets; ++s)
        for (int b = 0; b < ni; ++b)
          for (int a = 0; a < nj; ++a)
            block[(static_cast<std::size_t>(s) * ni + b) * nj + a] =
                (j != i ? 2.0 : 1.0) * packed_at(D + s * U, gj + a, gi + b);
      prim_pair_rec* pairs = nullptr;
      int np = 0;
      gint_pairs_by_exponent(&pairs, &np, ob->coords + 3 * j, ob->coords + 3 * i, ob->sets[j],
                             ob->sets[i], thr, 0, sets, 0, j - i);
      if (np == 0) continue;
      gint_prim_2c_value(pairs, nullptr, ob->coords + 3 * j, ob->coords + 3 * i, ob->sets[j],
                         ob->sets[i], block.data(), np, sets);
      for (int k = 0; k < natom; ++k)
        int2e_coulomb3c_project_kernel(fits[k], tails[k], pairs, counts[k], np, sets, w, thr);
      mem(pairs, 0, -1);
    }
  const int nfit = fb->nf;
  std::vector<double> d(static_cast<std::size_t>(nfit) * sets);
  for (int k = 0; k < natom; ++k) {
    const int f0 = fb->atom_first[k], nk = fb->atom_first[k + 1] - f0;
    std::vector<double> part(static_cast<std::size_t>(std::max(nk, 1)) * sets);
    gint_pair_screen(fits[k], tails[k], fb->sets[k], part.data(), sets);
    for (int s = 0; s < sets; ++s)
      for (int a = 0; a < nk; ++a)
        d[static_cast<std::size_t>(s) * nfit + f0 + a] = part[static_cast<std::size_t>(s) * nk + a];
  }
  mem(mark, 0, -1);
  return d;
}

// Single-process Coulomb matrices (packed) from the kernels.
inline std::vector<double> kernel_coulomb(const FitSystem& sys, const double* c, int sets,
                                          double w, double thr) {
  const basis_rec* ob = sys.orbital;
  const basis_rec* fb = sys.fit;
  const int natom = ob->natom, nfit = fb->nf;
  const std::size_t U = sys.packed();
  std::vector<prim_centre_rec*> fits(natom), tails(natom);
  std::vector<int> counts(natom);
  void* mark = mem(nullptr, 8, 1);
  for (int k = 0; k < natom; ++k) {
    const int f0 = fb->atom_first[k], nk = fb->atom_first[k + 1] - f0;
    std::vector<double> part(static_cast<std::size_t>(std::max(nk, 1)) * sets);
    for (int s = 0; s < sets; ++s)
      for (int a = 0; a < nk; ++a)
        part[static_cast<std::size_t>(s) * nk + a] = c[static_cast<std::size_t>(s) * nfit + f0 + a];
    gint_shell_blocks(&fits[k], &tails[k], &counts[k], ob->coords + 3 * k, fb->sets[k],
                      part.data(), sets);
  }
  std::vector<double> J(U * sets, 0.0);
  for (int i = 0; i < natom; ++i)
    for (int j = 0; j <= i; ++j) {
      const int gi = ob->atom_first[i], ni = ob->atom_first[i + 1] - gi;
      const int gj = ob->atom_first[j], nj = ob->atom_first[j + 1] - gj;
      prim_pair_rec* pairs = nullptr;
      int np = 0;
      gint_pairs_by_exponent(&pairs, &np, ob->coords + 3 * j, ob->coords + 3 * i, ob->sets[j],
                             ob->sets[i], thr, 0, sets, 0, j - i);
      if (np == 0) continue;
      for (int k = 0; k < natom; ++k)
        int2e_coulomb3c_contract_kernel(pairs, fits[k], tails[k], np, counts[k], sets, w, thr, 0);
      std::vector<double> block(static_cast<std::size_t>(nj) * ni * sets);
      gint_prim_2c_value_b(pairs, nullptr, ob->coords + 3 * j, ob->coords + 3 * i, ob->sets[j],
                           ob->sets[i], block.data(), np, sets);
      mem(pairs, 0, -1);
      for (int s = 0; s < sets; ++s)
        for (int b = 0; b < ni; ++b)
          for (int a = 0; a < nj; ++a) {
            const int m = std::max(gi + b, gj + a), n = std::min(gi + b, gj + a);
            J[s * U + static_cast<std::size_t>(m) * (m + 1) / 2 + n] =
                block[(static_cast<std::size_t>(s) * ni + b) * nj + a];
          }
    }
  mem(mark, 0, -1);
  return J;
}

// Element tables of the tests. Orbital: a heavy atom with contracted s, p
// and a d shell, a light atom with s and p. Fit: s to f on the heavy atom
// (contracted shells, an exponent shared by p and d), s to d on the light
// one.
inline std::vector<std::vector<ShellSpec>> orbital_elements() {
  return {{{0, {{6.0, 0.3}, {1.3, 0.7}}}, {0, {{0.3, 1.0}}}, {1, {{2.2, 0.5}, {0.45, 0.8}}},
           {2, {{0.9, 1.0}}}},
          {{0, {{3.1, 0.35}, {0.55, 0.85}}}, {1, {{0.7, 1.0}}}}};
}

inline std::vector<std::vector<ShellSpec>> fit_elements() {
  return {{{0, {{12.0, 0.5}, {3.0, 0.6}, {0.8, 0.4}}},
           {0, {{0.25, 1.0}}},
           {1, {{2.5, 0.7}, {0.6, 0.5}}},
           {2, {{0.6, 1.0}}},
           {3, {{1.1, 1.0}}}},
          {{0, {{5.0, 0.6}, {1.0, 0.5}}}, {1, {{0.9, 1.0}}}, {2, {{1.4, 1.0}}}}};
}

// Every process: the values of this run's sparse three-index record pairs
// (all processes), dense T[(P n + m) n + k] for the entries the records
// hold (zero elsewhere), through ri_sparse3_expand on the master.
inline std::vector<double> dense_stored(const char* layout, const char* values, int n, int M) {
  ri_sparse3_expand(layout, values, rec::test::Texp);
  const std::int64_t np = std::int64_t{n} * (n + 1) / 2;
  std::vector<double> t(static_cast<std::size_t>(np * M), 0.0);
  if (run_state.master) rec_read(rec::test::Texp, 0, t.data(), 8 * np * M);
  message(t.data(), static_cast<int>(t.size()), MSG_DOUBLE, 0, 'b');
  if (run_state.master) rec_free(rec::test::Texp);
  std::vector<double> T(static_cast<std::size_t>(M) * n * n, 0.0);
  auto packed = [](std::int64_t x, std::int64_t y) {
    return x >= y ? x * (x + 1) / 2 + y : y * (y + 1) / 2 + x;
  };
  for (int P = 0; P < M; ++P)
    for (int m = 0; m < n; ++m)
      for (int k = 0; k < n; ++k)
        T[(std::int64_t{P} * n + m) * n + k] = t[packed(m, k) * M + P];
  return T;
}

} // namespace talvero::test
