// A second-quantised oracle over spin orbitals for the triples kernels of
// the spin-orbital family: a model Hamiltonian given by its Fock matrix
// F(p,q) and antisymmetrised integrals A(p,q,r,s) = <pq||rs> over all
// no + nv spin orbitals (occupied first), states as sparse sums of
// occupation bit strings, excitation operators applied to them one creator
// or annihilator at a time, the normal-ordered H_N = H - <0|H|0> applied
// determinant by determinant, projections on excited determinants, and the
// full CI of the model.
//
// Excitation (a1..an; i1..in) is the operator a1+ .. an+ in .. i1 on the
// reference (occupied i is spin orbital i, virtual a is no + a), so that
// <0| H_N a+ b+ j i |0> = <ij||ab>, the convention of the family's arrays.
// An amplitude array T of rank n (layout of the family, full antisymmetric
// storage) stands for the operator sum over a1 < .. < an, i1 < .. < in of
// T(a1..an, i1..in) times that excitation.
#pragma once

#include "ci_reference.hpp"
#include "dense_cc_reference.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "spin_orbital_reference.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <utility>
#include <vector>

namespace talvero::test::so {

using State = std::map<std::uint64_t, double>;

struct Model {
  int no = 0, nv = 0;
  std::vector<double> F, A; // F(p,q) at p + n q; A(p,q,r,s) at p + n (q + n (r + n s))
  int n() const { return no + nv; }
  double f(int p, int q) const { return F[std::size_t(p + n() * q)]; }
  double a(int p, int q, int r, int s) const {
    const std::size_t m = std::size_t(n());
    return A[std::size_t(p) + m * (std::size_t(q) + m * (std::size_t(r) + m * std::size_t(s)))];
  }
  System blocks() const {
    return system_from(no, nv, [&](int p, int q) { return f(p, q); },
                       [&](int p, int q, int r, int s) { return a(p, q, r, s); });
  }
};

// Occupied Fock diagonal in [-2, -1], virtual in [1, 2], symmetric
// off-diagonal elements times offdiag; integrals scale times random ones
// with the symmetries of real orbitals (<pq||rs> = -<qp||rs> = <rs||pq>).
inline Model random_model(int no, int nv, unsigned seed, double offdiag = 0.05,
                          double scale = 0.3) {
  Model m;
  m.no = no;
  m.nv = nv;
  const int n = no + nv;
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  m.F.assign(std::size_t(n * n), 0.0);
  for (int p = 0; p < n; ++p) {
    m.F[std::size_t(p + n * p)] = p < no ? -1.5 + 0.5 * u(rng) : 1.5 + 0.5 * u(rng);
    for (int q = 0; q < p; ++q)
      m.F[std::size_t(p + n * q)] = m.F[std::size_t(q + n * p)] = offdiag * u(rng);
  }
  const std::size_t N = std::size_t(n);
  std::vector<double> g(N * N * N * N);
  for (double& x : g) x = u(rng);
  auto G = [&](int p, int q, int r, int s) {
    return g[std::size_t(p) + N * (std::size_t(q) + N * (std::size_t(r) + N * std::size_t(s)))];
  };
  m.A.assign(g.size(), 0.0);
  for (int s = 0; s < n; ++s)
    for (int r = 0; r < n; ++r)
      for (int q = 0; q < n; ++q)
        for (int p = 0; p < n; ++p) {
          auto anti = [&](int a, int b, int c, int e) {
            return G(a, b, c, e) - G(a, b, e, c) - G(b, a, c, e) + G(b, a, e, c);
          };
          m.A[std::size_t(p) + N * (std::size_t(q) + N * (std::size_t(r) + N * std::size_t(s)))] =
              0.125 * scale * (anti(p, q, r, s) + anti(r, s, p, q));
        }
  return m;
}

// Two models side by side with no interaction between them: occupied
// orbitals of the first, then of the second; virtual ones likewise.
inline Model fragments(const Model& x, const Model& y) {
  Model m;
  m.no = x.no + y.no;
  m.nv = x.nv + y.nv;
  const int n = m.n();
  // Fragment and local index of each spin orbital of the pair.
  std::vector<std::pair<int, int>> where(static_cast<std::size_t>(n));
  for (int p = 0; p < n; ++p) {
    if (p < m.no)
      where[std::size_t(p)] = p < x.no ? std::pair{0, p} : std::pair{1, p - x.no};
    else {
      const int a = p - m.no;
      where[std::size_t(p)] = a < x.nv ? std::pair{0, x.no + a} : std::pair{1, y.no + a - x.nv};
    }
  }
  const Model* part[2] = {&x, &y};
  m.F.assign(std::size_t(n * n), 0.0);
  m.A.assign(std::size_t(n) * n * n * n, 0.0);
  for (int q = 0; q < n; ++q)
    for (int p = 0; p < n; ++p)
      if (where[std::size_t(p)].first == where[std::size_t(q)].first) {
        const auto [fp, lp] = where[std::size_t(p)];
        m.F[std::size_t(p + n * q)] = part[fp]->f(lp, where[std::size_t(q)].second);
      }
  const std::size_t N = std::size_t(n);
  for (int s = 0; s < n; ++s)
    for (int r = 0; r < n; ++r)
      for (int q = 0; q < n; ++q)
        for (int p = 0; p < n; ++p) {
          const int fp = where[std::size_t(p)].first;
          if (where[std::size_t(q)].first != fp || where[std::size_t(r)].first != fp ||
              where[std::size_t(s)].first != fp)
            continue;
          m.A[std::size_t(p) + N * (std::size_t(q) + N * (std::size_t(r) + N * std::size_t(s)))] =
              part[fp]->a(where[std::size_t(p)].second, where[std::size_t(q)].second,
                          where[std::size_t(r)].second, where[std::size_t(s)].second);
        }
  return m;
}

inline std::uint64_t reference_bits(const Model& m) { return (std::uint64_t{1} << m.no) - 1; }

// Applies the excitation (v; o) to the determinant; false when it vanishes.
inline bool excite(const Model& m, std::uint64_t& det, double& sign, const std::vector<int>& v,
                   const std::vector<int>& o) {
  for (int i : o)
    if (!apply_op(det, i, false, sign)) return false;
  for (std::size_t k = v.size(); k-- > 0;)
    if (!apply_op(det, m.no + v[k], true, sign)) return false;
  return true;
}

// Ascending index tuples of length r below n.
inline std::vector<std::vector<int>> ordered_tuples(int n, int r) {
  std::vector<std::vector<int>> out;
  std::vector<int> t(static_cast<std::size_t>(r));
  auto rec = [&](auto&& self, int k, int from) -> void {
    if (k == r) {
      out.push_back(t);
      return;
    }
    for (int x = from; x < n; ++x) {
      t[std::size_t(k)] = x;
      self(self, k + 1, x + 1);
    }
  };
  rec(rec, 0, 0);
  return out;
}

// Position of (v; o) in an amplitude array of the family.
inline std::int64_t amplitude_offset(const Model& m, const std::vector<int>& v,
                                     const std::vector<int>& o) {
  std::int64_t p = 0, stride = 1;
  for (int a : v) {
    p += stride * a;
    stride *= m.nv;
  }
  for (int i : o) {
    p += stride * i;
    stride *= m.no;
  }
  return p;
}

// The operator of the rank-r amplitude array T applied to the state.
inline State apply_amplitudes(const Model& m, int r, const double* T, const State& in) {
  State out;
  const auto vs = ordered_tuples(m.nv, r), os = ordered_tuples(m.no, r);
  for (const auto& [det0, c] : in)
    for (const auto& o : os)
      for (const auto& v : vs) {
        const double t = T[amplitude_offset(m, v, o)];
        if (t == 0.0) continue;
        std::uint64_t det = det0;
        double sign = 1.0;
        if (excite(m, det, sign, v, o)) out[det] += sign * t * c;
      }
  return out;
}

inline State reference_state(const Model& m) { return {{reference_bits(m), 1.0}}; }

// exp(x (T1 + T2)) on the state for singles T1 and doubles T2 (full
// antisymmetric storage), the series summed until its terms vanish.
inline State apply_exponential(const Model& m, const double* T1, const double* T2, const State& in,
                               double x = 1.0) {
  State sum = in, term = in;
  for (int k = 1; !term.empty(); ++k) {
    State next = apply_amplitudes(m, 1, T1, term);
    for (const auto& [det, c] : apply_amplitudes(m, 2, T2, term)) next[det] += c;
    for (auto& [det, c] : next) {
      c *= x / k;
      sum[det] += c;
    }
    term = std::move(next);
  }
  return sum;
}

// <0|H|0> = sum_k F(k,k) - 1/2 sum_kl <kl||kl>.
inline double reference_energy(const Model& m) {
  double e = 0.0;
  for (int k = 0; k < m.no; ++k) {
    e += m.f(k, k);
    for (int l = 0; l < m.no; ++l) e -= 0.5 * m.a(k, l, k, l);
  }
  return e;
}

// H_N on the state: H = sum h_pq p+ q + 1/4 sum <pq||rs> p+ q+ s r with
// h = F - sum_k <pk||qk>, minus <0|H|0>.
inline State apply_hamiltonian(const Model& m, const State& in) {
  const int n = m.n();
  std::vector<double> h(std::size_t(n * n));
  for (int q = 0; q < n; ++q)
    for (int p = 0; p < n; ++p) {
      double x = m.f(p, q);
      for (int k = 0; k < m.no; ++k) x -= m.a(p, k, q, k);
      h[std::size_t(p + n * q)] = x;
    }
  const double e0 = reference_energy(m);
  State out;
  for (const auto& [det0, c] : in) {
    out[det0] -= e0 * c;
    for (int q = 0; q < n; ++q)
      for (int p = 0; p < n; ++p) {
        std::uint64_t det = det0;
        double sign = 1.0;
        if (apply_op(det, q, false, sign) && apply_op(det, p, true, sign))
          out[det] += sign * h[std::size_t(p + n * q)] * c;
      }
    for (int r = 0; r < n; ++r)
      for (int s = 0; s < n; ++s) {
        std::uint64_t d1 = det0;
        double s1 = 1.0;
        if (!apply_op(d1, r, false, s1) || !apply_op(d1, s, false, s1)) continue;
        for (int q = 0; q < n; ++q)
          for (int p = 0; p < n; ++p) {
            const double v = m.a(p, q, r, s);
            if (v == 0.0) continue;
            std::uint64_t det = d1;
            double sign = s1;
            if (apply_op(det, q, true, sign) && apply_op(det, p, true, sign))
              out[det] += 0.25 * sign * v * c;
          }
      }
  }
  return out;
}

// <(v; o)| psi>.
inline double coefficient(const Model& m, const State& psi, const std::vector<int>& v,
                          const std::vector<int>& o) {
  std::uint64_t det = reference_bits(m);
  double sign = 1.0;
  if (!excite(m, det, sign, v, o)) return 0.0;
  const auto it = psi.find(det);
  return it == psi.end() ? 0.0 : sign * it->second;
}

// Largest difference between the rank-r array T and the projections of psi
// over the ordered tuples (the elements a kernel computes).
inline double max_projection_error(const Model& m, int r, const double* T, const State& psi) {
  double err = 0.0;
  for (const auto& o : ordered_tuples(m.no, r))
    for (const auto& v : ordered_tuples(m.nv, r))
      err = std::max(err, std::abs(T[amplitude_offset(m, v, o)] - coefficient(m, psi, v, o)));
  return err;
}

// Writes x at every ordering of (v; o) in the rank-r array T with the sign
// of the combined permutation.
inline void store_all_orderings(const Model& m, std::vector<double>& T, const std::vector<int>& v,
                                const std::vector<int>& o, double x) {
  const int r = int(v.size());
  auto parity = [](const std::vector<int>& p) {
    int swaps = 0;
    for (std::size_t i = 0; i < p.size(); ++i)
      for (std::size_t j = i + 1; j < p.size(); ++j)
        if (p[i] > p[j]) ++swaps;
    return swaps % 2 ? -1.0 : 1.0;
  };
  std::vector<int> pv(static_cast<std::size_t>(r)), po(static_cast<std::size_t>(r));
  for (int k = 0; k < r; ++k) pv[std::size_t(k)] = po[std::size_t(k)] = k;
  do {
    do {
      std::vector<int> w, z;
      for (int k = 0; k < r; ++k) {
        w.push_back(v[std::size_t(pv[std::size_t(k)])]);
        z.push_back(o[std::size_t(po[std::size_t(k)])]);
      }
      T[std::size_t(amplitude_offset(m, w, z))] = parity(pv) * parity(po) * x;
    } while (std::next_permutation(po.begin(), po.end()));
  } while (std::next_permutation(pv.begin(), pv.end()));
}

inline std::vector<double> zero_amplitudes(const Model& m, int r) {
  std::int64_t size = 1;
  for (int k = 0; k < r; ++k) size *= std::int64_t(m.nv) * m.no;
  return std::vector<double>(static_cast<std::size_t>(size), 0.0);
}

// A random rank-r array in full antisymmetric storage (exact signs, zero at
// a repeated index).
inline std::vector<double> random_amplitudes(const Model& m, int r, unsigned seed,
                                             double scale = 0.1) {
  std::vector<double> T = zero_amplitudes(m, r);
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (const auto& o : ordered_tuples(m.no, r))
    for (const auto& v : ordered_tuples(m.nv, r)) store_all_orderings(m, T, v, o, scale * u(rng));
  return T;
}

// The rank-r part of the state as an amplitude array.
inline std::vector<double> amplitudes_of(const Model& m, int r, const State& psi) {
  std::vector<double> T = zero_amplitudes(m, r);
  for (const auto& o : ordered_tuples(m.no, r))
    for (const auto& v : ordered_tuples(m.nv, r))
      store_all_orderings(m, T, v, o, coefficient(m, psi, v, o));
  return T;
}

// The eigenpairs of H_N = H - <0|H|0> over the determinants whose
// excitation level (the number of occupied orbitals emptied) has its bit set
// in levels: bits 0, 1 and 2 give CISD, bits 0 and 2 CID, bit 1 alone CIS.
// Eigenvalues ascending; state k is sum_q V[k F + q] |dets[q]>.
struct TruncatedCi {
  std::vector<std::uint64_t> dets;
  std::vector<double> w, V;
  State state(int k) const {
    State psi;
    const std::size_t F = dets.size();
    for (std::size_t q = 0; q < F; ++q) psi[dets[q]] = V[std::size_t(k) * F + q];
    return psi;
  }
};

// The eigenpairs of H_N over the determinants of the given number of
// electrons whose count of emptied occupied orbitals has its bit set in
// levels; H_N = H - <0|H|0> of the no-electron reference throughout.
inline TruncatedCi sector_ci(const Model& m, int electrons, unsigned levels) {
  const int n = m.n();
  TruncatedCi ci;
  std::vector<std::uint64_t>& dets = ci.dets;
  for (std::uint64_t x = 0; x < (std::uint64_t{1} << n); ++x)
    if (__builtin_popcountll(x) == electrons &&
        (levels >> __builtin_popcountll(reference_bits(m) & ~x) & 1u))
      dets.push_back(x);
  const int F = int(dets.size());
  std::map<std::uint64_t, int> at;
  for (int k = 0; k < F; ++k) at[dets[std::size_t(k)]] = k;
  std::vector<double> H(std::size_t(F) * F, 0.0);
  for (int k = 0; k < F; ++k)
    for (const auto& [det, c] : apply_hamiltonian(m, {{dets[std::size_t(k)], 1.0}}))
      if (const auto row = at.find(det); row != at.end()) H[std::size_t(row->second) * F + k] += c;
  std::vector<double> packed;
  for (int i = 0; i < F; ++i)
    for (int j = 0; j <= i; ++j) packed.push_back(H[std::size_t(i) * F + j]);
  ci.V.resize(H.size());
  ci.w.resize(std::size_t(F));
  if (F > 0) eig_sym(packed.data(), ci.V.data(), ci.w.data(), F);
  return ci;
}

inline TruncatedCi truncated_ci(const Model& m, unsigned levels) {
  return sector_ci(m, m.no, levels);
}

// The eigenvalues of H_N over every determinant with one electron fewer
// than the reference: ionisation energies relative to the reference energy.
inline std::vector<double> ionised_full_ci_energies(const Model& m) {
  return sector_ci(m, m.no - 1, ~0u).w;
}

inline std::vector<double> truncated_ci_energies(const Model& m, unsigned levels) {
  return truncated_ci(m, levels).w;
}

// Over every determinant of no electrons.
inline std::vector<double> full_ci_energies(const Model& m) {
  return truncated_ci_energies(m, ~0u);
}

} // namespace talvero::test::so
