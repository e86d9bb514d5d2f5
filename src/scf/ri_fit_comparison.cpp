// Fit-quality comparison of the dense model tests and its local fits.
#include "scf/ri_fit_comparison.hpp"

#include "integrals/coulomb_fit/coulomb_metric.hpp"
#include "integrals/one_electron/overlap_triples.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "numeric/jacobi.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/small_scf.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;
using vec = std::vector<double>;

i64 tri(i64 n) { return n * (n + 1) / 2; }
// Symmetric in its arguments, which lets callers pass orbital or fit indices in whatever order
// their atom lists produce.
i64 pair(i64 i, i64 j) { return i >= j ? tri(i) + j : tri(j) + i; }

// f(V) = sum_k u_k u_k^T g(lambda_k) for the packed symmetric n x n V, full
// n x n result; g = |lambda|^power, eigenvalues at most 1e-14 of the
// largest in magnitude dropped (a singular block gives its pseudo-inverse).
vec spectral_function(const vec &packed, int n, double power) {
  vec A = packed, U(static_cast<std::size_t>(i64(n) * n)), w(static_cast<std::size_t>(n));
  eig_jacobi(A.data(), U.data(), w.data(), n, 0);
  double big = 0.0;
  for (double x : w)
    big = std::max(big, std::fabs(x));
  vec out(static_cast<std::size_t>(i64(n) * n), 0.0);
  for (int k = 0; k < n; ++k) {
    // The comparison includes equality so that an all-zero matrix, where big is 0, yields a zero
    // result instead of infinities.
    if (std::fabs(w[k]) <= 1e-14 * big)
      continue;
    // Taking the magnitude keeps the power -0.5 real when rounding makes a tiny eigenvalue
    // negative. It also means that a negative eigenvalue contributes with positive sign: -2 gives
    // 0.5 for power -1.
    const double g = std::pow(std::fabs(w[k]), power);
    const double *u = U.data() + i64(n) * k;
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i)
        out[i + i64(n) * j] += g * u[i] * u[j];
  }
  return out;
}

// The local fit set: the fit functions of the listed atoms in that order.
std::vector<int> fit_set(const int *fit_first, std::initializer_list<int> atoms) {
  std::vector<int> f;
  for (int a : atoms)
    for (int P = fit_first[a]; P < fit_first[a + 1]; ++P)
      f.push_back(P);
  return f;
}

// Packs the metric in the order of f, not in global order. For f = {4, 5, 0}, local element (2, 0)
// is V[pair(0, 4)] = V[10]. The fit indices in f must be distinct, or the block becomes singular.
vec local_metric(const double *V, const std::vector<int> &f) {
  vec v;
  for (std::size_t i = 0; i < f.size(); ++i)
    for (std::size_t j = 0; j <= i; ++j)
      v.push_back(V[pair(f[i], f[j])]);
  return v;
}

// Both count and first are in doubles; the conversion to bytes happens here.
vec read_doubles(const char *name, i64 count, i64 first = 0) {
  vec v(static_cast<std::size_t>(count));
  rec_read(name, 8 * first, v.data(), 8 * count);
  return v;
}

std::vector<int> read_ints(const char *name, int count) {
  std::vector<int> v(static_cast<std::size_t>(count));
  rec_read(name, 0, v.data(), 4 * i64(count));
  return v;
}

// E = X Y^T (+ accumulate) packed over pairs, for n_p x M arrays X and Y
// (pair index fastest): E_pq = sum_P X_p,P Y_q,P, p >= q.
void add_pair_products(vec &E, const vec &X, const vec &Y, i64 np, int M, double scale) {
  // Only p >= q is computed, so the sum over all calls on one E has to be symmetric even if a
  // single X Y^T is not. E is added to and must start from zero.
  for (i64 p = 0; p < np; ++p)
    for (i64 q = 0; q <= p; ++q) {
      double s = 0.0;
      for (int P = 0; P < M; ++P)
        s += X[p + np * P] * Y[q + np * P];
      E[tri(p) + q] += scale * s;
    }
}

// Y = X B for the n_p x M X and the full M x M B.
vec times_metric(const vec &X, const vec &B, i64 np, int M) {
  vec Y(X.size(), 0.0);
  for (int P = 0; P < M; ++P)
    for (int Q = 0; Q < M; ++Q) {
      const double b = B[Q + i64(M) * P];
      if (b == 0.0)
        continue;
      for (i64 p = 0; p < np; ++p)
        Y[p + np * P] += X[p + np * Q] * b;
    }
  return Y;
}

vec unpack(const vec &p, int n) {
  vec f(static_cast<std::size_t>(i64(n) * n));
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j)
      f[i + i64(n) * j] = f[j + i64(n) * i] = p[tri(i) + j];
  return f;
}

} // namespace

// For each atom pair the integrals, product moments and fit moments are gathered into small dense
// arrays, fitted, corrected if k > 0, and scattered back. Rows are products and columns fit
// functions, with rows fastest throughout.
void ri_pair_local_fit(const ri_pair_local_fit_args &a) {
  const int N = a.N, M = a.M, k = std::clamp(a.k, 0, 4);
  const i64 np = tri(N);
  // Needed because the loop writes local entries only and skips pairs without products or fit
  // functions; everything it does not touch must read as zero.
  std::fill(a.C, a.C + np * M, 0.0);
  for (int A = 0; A < a.natoms; ++A)
    for (int B = 0; B <= A; ++B) {
      // A one-centre pair lists its atom once, since duplicated fit functions would make the local
      // metric singular.
      const std::vector<int> f = B == A ? fit_set(a.fit_first, {B}) : fit_set(a.fit_first, {B, A});
      const int nf = static_cast<int>(f.size());
      std::vector<i64> prods; // pair index of each product, mu of B (rows) fastest
      // For B == A both (mu, nu) and (nu, mu) are listed under the same pair index. The two rows
      // get identical coefficients, and the scatter at the end simply stores them twice.
      for (int nu = a.orbital_first[A]; nu < a.orbital_first[A + 1]; ++nu)
        for (int mu = a.orbital_first[B]; mu < a.orbital_first[B + 1]; ++mu)
          prods.push_back(pair(mu, nu));
      const i64 npr = static_cast<i64>(prods.size());
      if (nf == 0 || npr == 0)
        continue;
      vec I(static_cast<std::size_t>(npr * nf)), s(static_cast<std::size_t>(npr * 4));
      vec m(static_cast<std::size_t>(i64(nf) * 4));
      for (int q = 0; q < nf; ++q)
        for (i64 p = 0; p < npr; ++p)
          I[p + npr * q] = a.R[prods[p] + np * f[q]];
      for (int c = 0; c < 4; ++c) {
        for (i64 p = 0; p < npr; ++p)
          s[p + npr * c] = a.product_moments[prods[p] + np * c];
        for (int q = 0; q < nf; ++q)
          m[q + i64(nf) * c] = a.fit_moments[f[q] + i64(M) * c];
      }
      const vec Vi = spectral_function(local_metric(a.V, f), nf, -1.0);
      vec Cf(static_cast<std::size_t>(npr * nf), 0.0);
      for (int q = 0; q < nf; ++q)
        for (int r = 0; r < nf; ++r) {
          const double v = Vi[r + i64(nf) * q];
          for (i64 p = 0; p < npr; ++p)
            Cf[p + npr * q] += I[p + npr * r] * v;
        }
      // The correction preserves the moments by construction: (Cf + r Q^-1 Z^T) m = I Z + r Q^-1 Q
      // = s. For one moment with s = 1, I Z = 0.9 and Q = 2, the multiplier is 0.1 / 2 = 0.05 and
      // restores 0.05 * 2 = 0.1. Among all corrections meeting the constraint, one along Z changes
      // the fit least in the norm of V.
      if (k > 0) {
        // Z = V^-1 m, Q = m^T Z (leading k x k), r = s - I Z, Cf += r Q^-1 Z^T.
        vec Z(static_cast<std::size_t>(i64(nf) * k), 0.0);
        for (int c = 0; c < k; ++c)
          for (int q = 0; q < nf; ++q)
            for (int r = 0; r < nf; ++r)
              Z[q + i64(nf) * c] += Vi[q + i64(nf) * r] * m[r + i64(nf) * c];
        // Q is symmetric because Vi is, so pushing d <= c row by row builds the packed form
        // spectral_function takes.
        vec Q;
        for (int c = 0; c < k; ++c)
          for (int d = 0; d <= c; ++d) {
            double t = 0.0;
            for (int q = 0; q < nf; ++q)
              t += m[q + i64(nf) * c] * Z[q + i64(nf) * d];
            Q.push_back(t);
          }
        // A moment that is zero for every local fit function gives a zero row in Q. Its eigenvalue
        // is dropped here, so that moment gets no multiplier instead of a division by zero.
        const vec Qi = spectral_function(Q, k, -1.0);
        vec lam(static_cast<std::size_t>(npr * k), 0.0);
        for (int c = 0; c < k; ++c) {
          // Moment error of the unconstrained fit. I Z equals Cf m by the symmetry of Vi, so Cf
          // itself is not needed.
          vec r(static_cast<std::size_t>(npr));
          for (i64 p = 0; p < npr; ++p) {
            double t = s[p + npr * c];
            for (int q = 0; q < nf; ++q)
              t -= I[p + npr * q] * Z[q + i64(nf) * c];
            r[p] = t;
          }
          for (int d = 0; d < k; ++d)
            for (i64 p = 0; p < npr; ++p)
              lam[p + npr * d] += r[p] * Qi[c + i64(k) * d];
        }
        for (int q = 0; q < nf; ++q)
          for (int c = 0; c < k; ++c)
            for (i64 p = 0; p < npr; ++p)
              Cf[p + npr * q] += lam[p + npr * c] * Z[q + i64(nf) * c];
      }
      for (int q = 0; q < nf; ++q)
        for (i64 p = 0; p < npr; ++p)
          a.C[prods[p] + np * f[q]] = Cf[p + npr * q];
    }
}

// Unlike the diagonalisation-free full fit, each quartet diagonalises its own local metric, which
// dominates the cost for many atoms. Quartets without products or fit functions are passed over
// without writing, so E must arrive zeroed.
void ri_test_local_quartet_fit(double *E, const double *R, const double *V, const int *fit_first,
                               const int *orbital_first, int natoms, int M, int N) {
  (void)M;
  const i64 np = tri(N);
  // The first atom's orbital runs fastest. The same list serves to read R and to place results in
  // E, so its order only has to be consistent within a quartet.
  auto products = [&](int X, int Y) {
    std::vector<i64> p;
    for (int n = orbital_first[Y]; n < orbital_first[Y + 1]; ++n)
      for (int m = orbital_first[X]; m < orbital_first[X + 1]; ++m)
        p.push_back(pair(m, n));
    return p;
  };
  for (int I = 0; I < natoms; ++I)
    for (int J = 0; J <= I; ++J)
      for (int K = 0; K <= I; ++K)
        for (int L = 0; L <= K; ++L) {
          // The bra and ket pairs would merely be swapped relative to a quartet that is visited,
          // and E stores one triangle.
          if (K == I && L > J)
            continue;
          std::vector<int> atoms{L};
          for (int X : {K, J, I})
            if (std::find(atoms.begin(), atoms.end(), X) == atoms.end())
              atoms.push_back(X);
          std::vector<int> f;
          for (int X : atoms)
            for (int P = fit_first[X]; P < fit_first[X + 1]; ++P)
              f.push_back(P);
          const int q = static_cast<int>(f.size());
          const std::vector<i64> pij = products(I, J), pkl = products(K, L);
          if (q == 0 || pij.empty() || pkl.empty())
            continue;
          // W is symmetric, so X^T Y equals R_IJ^T W W R_KL, the local inverse metric between the
          // two blocks.
          const vec W = spectral_function(local_metric(V, f), q, -0.5);
          // X = W R_IJ, Y = W R_KL (q x products).
          auto half = [&](const std::vector<i64> &prods) {
            vec out(static_cast<std::size_t>(i64(q) * prods.size()), 0.0);
            for (std::size_t p = 0; p < prods.size(); ++p)
              for (int r = 0; r < q; ++r) {
                const double v = R[prods[p] + np * f[r]];
                for (int t = 0; t < q; ++t)
                  out[t + i64(q) * p] += W[t + i64(q) * r] * v;
              }
            return out;
          };
          const vec X = half(pij), Y = half(pkl);
          for (std::size_t a = 0; a < pij.size(); ++a)
            for (std::size_t b = 0; b < pkl.size(); ++b) {
              double s = 0.0;
              for (int t = 0; t < q; ++t)
                s += X[t + i64(q) * a] * Y[t + i64(q) * b];
              // Assigned rather than added: coinciding atoms reach the same element more than once
              // with equal values.
              E[pair(pij[a], pkl[b])] = s;
            }
        }
}

// The expensive arrays are prepared once, then each pass of the label loop builds its own E and
// runs the SCF on it.
void ri_test_four_index_variants(const ri_fit_comparison_args &a) {
  const int N = a.N, M = a.M, n1 = a.natoms + 1;
  const i64 np = tri(N);
  const std::vector<int> ff = read_ints(a.fit_first, n1), of = read_ints(a.orbital_first, n1);
  vec R = read_doubles(a.three_index, np * M);
  const vec Vinv = unpack(read_doubles(a.metric, tri(M)), M);
  // The metric is kept in both forms: packed for the local fits, which pick elements through pair,
  // and full for times_metric.
  const vec Vp = read_doubles(a.metric, tri(M), 2 * tri(M));
  const vec V = unpack(Vp, M);
  vec moments = read_doubles(a.overlap, np);
  const vec dip = read_doubles(a.dipole, 3 * np);
  // Gives overlap, x, y, z in consecutive columns, the order in which fm holds the fit-function
  // moments.
  moments.insert(moments.end(), dip.begin(), dip.end());
  const vec fm = read_doubles(a.fit_moments, 4 * i64(M));
  const vec A2 = times_metric(R, Vinv, np, M);
  vec A3(static_cast<std::size_t>(np * M));
  ri_pair_local_fit_args lf;
  lf.C = A3.data();
  lf.R = R.data();
  lf.V = Vp.data();
  lf.product_moments = moments.data();
  lf.fit_moments = fm.data();
  lf.fit_first = ff.data();
  lf.orbital_first = of.data();
  lf.natoms = a.natoms;
  lf.M = M;
  lf.N = N;
  lf.k = 1;
  ri_pair_local_fit(lf);
  // R was read above and stays in memory as integrals; only the record changes to coefficients.
  rec_write(a.three_index, 0, A3.data(), 8 * np * M);
  // Declared outside the loop on purpose: each variant starts from the orbitals left by the one
  // before.
  vec C = read_doubles(a.orbitals, i64(N) * N);
  const vec S = read_doubles(a.overlap, np), H = read_doubles(a.hamiltonian, np);
  const vec A4 = times_metric(A3, V, np, M);
  vec ea(static_cast<std::size_t>(N));
  for (const char *label : {"RI:", "4C:", "LE2:", "LE1:"}) {
    // A fresh zeroed E per variant is required by add_pair_products, which accumulates, and by the
    // quartet fit, which may skip elements.
    vec E(static_cast<std::size_t>(tri(np)), 0.0);
    // Compares the text; comparing the const char pointers directly would compare addresses.
    const std::string_view l = label;
    if (l == "RI:")
      add_pair_products(E, R, A2, np, M, 1.0);
    if (l == "4C:")
      ri_test_local_quartet_fit(E.data(), R.data(), Vp.data(), ff.data(), of.data(), a.natoms, M,
                                N);
    if (l == "LE2:") {
      // Both orders are added explicitly, so the diagonal comes out doubled without a special
      // case, and the sum is symmetric as the packed E demands.
      add_pair_products(E, R, A3, np, M, 1.0);
      add_pair_products(E, A3, R, np, M, 1.0);
      add_pair_products(E, A4, A3, np, M, -1.0);
    }
    if (l == "LE1:")
      add_pair_products(E, A4, A3, np, M, 1.0);
    std::printf("%s\n", label);
    std::fflush(stdout);
    double e = 0.0;
    scf_small_loop(S.data(), H.data(), E.data(), C.data(), nullptr, ea.data(), nullptr, &e, N,
                   a.nocc, a.nocc, 1);
    std::printf("eo:\n");
    out_print_matrix(ea.data(), 1, a.nocc, 0);
    std::fflush(stdout);
  }
}

// Prepares the metric and moment records in the layout ri_test_four_index_variants reads. Every
// process computes the metric, while the master alone reads the inverse and writes the results.
void ri_fit_comparison_records(const char *molecule, const char *fit_basis,
                               const char *inverse_metric, const char *blocks_rec,
                               const char *fit_moments) {
  molecule_rec *mol = mol_load(1, molecule);
  basis_rec *fit = bas_load(1, fit_basis, mol);
  const int M = fit->nf;
  const i64 MM = tri(M);
  vec V(static_cast<std::size_t>(MM) + 1, 0.0);
  int2e_aux_coulomb_metric(V.data(), fit, 0, 0.0);
  if (run_state.master) {
    // Block 0 receives the inverse metric and block 2 the metric; block 1 stays zero and only
    // holds the place, so the reader's offset of 2 * tri(M) fits.
    vec blocks(static_cast<std::size_t>(3 * MM), 0.0);
    rec_read(inverse_metric, 0, blocks.data(), 8 * MM);
    // The end is V.begin() + MM, not V.end(): V has one extra element, which would run past the
    // end of blocks.
    std::copy(V.begin(), V.begin() + MM, blocks.begin() + 2 * MM);
    rec_alloc(blocks_rec, 8 * 3 * MM);
    rec_write(blocks_rec, 0, blocks.data(), 8 * 3 * MM);
    vec m(4 * static_cast<std::size_t>(M));
    int1e_function_moments(fit, m.data());
    rec_write(fit_moments, 0, m.data(), 8 * 4 * i64(M));
  }
  mem(mol, 0, -1);
}

} // namespace talvero
