// Diagonal fit errors of the two-electron integrals, SCF over locally
// fitted four-index integrals, denominator scaling.
#include "scf/ri/ri_tests.hpp"

#include "integrals/coulomb_fit/coulomb3c_incore.hpp"
#include "integrals/coulomb_fit/coulomb_metric.hpp"
#include "integrals/eri/eri_incore.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "numeric/linear_algebra/ldlt.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/hf/small_scf.hpp"
#include "scf/ri/ri_pair_local_fit.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {
using i64 = std::int64_t;
i64 tri_tests(i64 n) { return n * (n + 1) / 2; }
// Either argument order gives the same slot: (3, 1) and (1, 3) both map to 6 + 1 = 7.
i64 packed_tests(i64 a, i64 b) { return a >= b ? tri_tests(a) + b : tri_tests(b) + a; }

// Gathers the q x (n_a n_b) block of (ab|P) for a on atom A (fastest), b on
// atom B and P in the local fit list (P fastest within a column).
void gather_pair_block(double* out, const double* R, const std::vector<int>& fit,
                       const int* bas_off, int A, int B, i64 np) {
  const int q = static_cast<int>(fit.size());
  i64 col = 0;
  for (int b = bas_off[B]; b < bas_off[B + 1]; ++b)
    for (int a = bas_off[A]; a < bas_off[A + 1]; ++a, ++col) {
      // The global pair index ignores which atom is higher. For A == B the block therefore has
      // separate columns for (a, b) and (b, a), filled with the same values.
      const i64 pair = packed_tests(a, b);
      for (int f = 0; f < q; ++f) out[col * q + f] = R[fit[f] * np + pair];
    }
}

// E (packed over pairs) from dense n_p x n_p D: E_pq = D_pq (p >= q).
void pack_pairs(double* E, const std::vector<double>& D, i64 np) {
  for (i64 p = 0; p < np; ++p)
    for (i64 q = 0; q <= p; ++q) E[tri_tests(p) + q] = D[p + np * q];
}
} // namespace

// The metric is factorised once and each orbital pair then costs one solve. All integrals sit in
// memory, and the exact ones grow as N^4 / 8: N = 10 gives 55 pairs and 1540 doubles.
void ri_test_diagonal_errors() {
  if (run_state.nproc > 1) {
    if (run_state.master) std::printf("\n RITEST runs on one process only"
                                      ": start the job with mpiexec -n 1\n");
    run_stop_all();
  }
  if (!rec_exists(rec::Basis2)) {
    std::printf("\n RITEST needs a fit basis (basis2): give `$control fit=v`\n");
    run_abort();
  }
  molecule_rec* mol = mol_load(0, rec::Molecule);
  basis_rec* basis = bas_load(0, rec::Basis, mol);
  basis_rec* fit = bas_load(0, rec::Basis2, mol);
  const int N = basis->nf, M = fit->nf;
  const i64 np = tri_tests(N);
  double* E = mem_take_doubles(tri_tests(np) + 1);
  double* R = mem_take_doubles(np * M + 1);
  double* V = mem_take_doubles(tri_tests(M) + 1);
  double* y = mem_take_doubles(2 * static_cast<i64>(M) + 1);
  int2e_eri_full_incore(basis, E, 1e-16);
  int2e_coulomb3c_full_incore(basis, fit, R, 1e-16);
  int2e_aux_coulomb_metric(V, fit, 0, 0.0);
  // V holds the factors from here on, no longer the metric; the solves below rely on that.
  mat_packed_ldlt(V, M);
  for (int i = 0; i < N; ++i)
    for (int j = 0; j <= i; ++j) {
      const i64 pair = tri_tests(i) + j;
      // This array has the fit index fastest, the transpose of the pair-fastest layout that
      // ri_test_local_quartet_fit expects, so the two cannot be exchanged.
      const double* w = R + pair * M;  // (P|ij), P fastest
      mat_packed_ldlt_solve(V, y, w, M, 1);
      double fitted = 0.0;
      for (int P = 0; P < M; ++P) fitted += w[P] * y[P];
      // Diagonal element of the packed pair matrix: i = 1, j = 0 is pair 1, found at E[1 + 1] =
      // E[2].
      const double exact = E[tri_tests(pair) + pair];
      std::printf(" %2d %2d %12.8lf %12.8lf\n", j, i, exact, exact - fitted);
    }
  std::fflush(stdout);
  mem(mol, 0, -1);
}

// Every element of E is assigned, never accumulated, so the caller may pass an array still holding
// an earlier variant.
void ri_test_local_quartet_fit(double* E, const double* R, const double* V, const int* fit_off,
                               const int* bas_off, int natoms) {
  const i64 np = tri_tests(bas_off[natoms]);
  std::vector<int> fit;
  std::vector<double> Vl, Vh, w, Rij, Rkl, X, Y, B;
  for (int I = 0; I < natoms; ++I)
    for (int J = 0; J <= I; ++J)
      for (int K = 0; K <= I; ++K)
        for (int L = 0; L <= K; ++L) {
          // With K == I, a quartet with L > J is the transpose of one that is visited anyway: (1
          // 0|1 1) is skipped because (1 1|1 0) fills the same packed elements.
          if (K == I && L > J) continue;
          // Fit functions of the distinct atoms, in the order L, K, J, I.
          fit.clear();
          const int atoms[4] = {L, K, J, I};
          for (int t = 0; t < 4; ++t) {
            // An atom that occurs twice must contribute its functions once; repeated functions
            // would give Vl equal rows and make it singular.
            bool seen = false;
            for (int u = 0; u < t; ++u) seen = seen || atoms[u] == atoms[t];
            if (!seen)
              for (int P = fit_off[atoms[t]]; P < fit_off[atoms[t] + 1]; ++P) fit.push_back(P);
          }
          const int q = static_cast<int>(fit.size());
          const int nij = (bas_off[I + 1] - bas_off[I]) * (bas_off[J + 1] - bas_off[J]);
          const int nkl = (bas_off[K + 1] - bas_off[K]) * (bas_off[L + 1] - bas_off[L]);
          if (nij == 0 || nkl == 0) continue;
          // Zeros stand for a quartet without fit functions, so that its elements of E are still
          // overwritten below.
          B.assign(static_cast<std::size_t>(nij) * nkl, 0.0);
          if (q > 0) {
            Vl.resize(tri_tests(q));
            // The atom order need not be ascending, so the global indices go through packed_tests
            // while the local ones already satisfy f >= g.
            for (int f = 0; f < q; ++f)
              for (int g = 0; g <= f; ++g) Vl[tri_tests(f) + g] = V[packed_tests(fit[f], fit[g])];
            Vh.resize(static_cast<std::size_t>(q) * q);
            w.resize(q);
            // This destroys Vl, which is why it is gathered again for each quartet. The inverse
            // square root is symmetric, so X^T Y below contains it twice and yields the full
            // inverse between the two blocks.
            ri_eigen_inverse_power(Vl.data(), Vh.data(), w.data(), q, 2);
            Rij.resize(static_cast<std::size_t>(q) * nij);
            Rkl.resize(static_cast<std::size_t>(q) * nkl);
            gather_pair_block(Rij.data(), R, fit, bas_off, I, J, np);
            gather_pair_block(Rkl.data(), R, fit, bas_off, K, L, np);
            X.resize(Rij.size());
            Y.resize(Rkl.size());
            mat_mult_blocked(Vh.data(), Rij.data(), X.data(), q, q, nij, 1.0, 0.0, 1, 1, 1);
            mat_mult_blocked(Vh.data(), Rkl.data(), Y.data(), q, q, nkl, 1.0, 0.0, 1, 1, 1);
            mat_mult_blocked(X.data(), Y.data(), B.data(), nij, q, nkl, 1.0, 0.0, -1, 1, 1);
          }
          // Scatter in the column order of gather_pair_block.
          i64 c = 0;
          for (int l = bas_off[L]; l < bas_off[L + 1]; ++l)
            for (int k = bas_off[K]; k < bas_off[K + 1]; ++k, ++c) {
              const i64 pkl = packed_tests(k, l);
              i64 r = 0;
              // The index order must match gather_pair_block: m fastest, then n. When atoms
              // coincide, several (r, c) address one packed element; they carry equal values up to
              // rounding, so plain assignment is right where adding would count them twice.
              for (int n = bas_off[J]; n < bas_off[J + 1]; ++n)
                for (int m = bas_off[I]; m < bas_off[I + 1]; ++m, ++r)
                  E[packed_tests(packed_tests(m, n), pkl)] = B[r + nij * c];
            }
        }
}

// All inputs are read first, because the three-index record is overwritten on the way. R in memory
// keeps the integrals and serves all later variants; a further call needs the integrals back in
// the record.
void ri_test_four_index_variants(const ri_test_variant_records& r) {
  if (run_state.nproc > 1) {
    if (run_state.master) std::printf("\n The fit comparison runs on one process only"
                                      ": start the job with mpiexec -n 1\n");
    run_stop_all();
  }
  const int natoms = r.natoms, M = r.M, N = r.N, nocc = r.nocc;
  const i64 np = tri_tests(N), mm = tri_tests(M);
  std::vector<int> fit_off(natoms + 1), bas_off(natoms + 1);
  rec_read(r.fit_offsets, 0, fit_off.data(), 4 * i64{natoms + 1});
  rec_read(r.basis_offsets, 0, bas_off.data(), 4 * i64{natoms + 1});
  std::vector<double> R(np * M), Vinv(mm), V(mm), s(4 * np), fm(4 * i64{M});
  rec_read(r.three_index, 0, R.data(), 8 * np * M);
  rec_read(r.metric, 0, Vinv.data(), 8 * mm);
  // Offsets are in bytes, and block 2 starts after two packed triangles: M = 3 gives 6 doubles per
  // block and offset 96.
  rec_read(r.metric, 8 * 2 * mm, V.data(), 8 * mm);
  rec_read(r.overlap, 0, s.data(), 8 * np);
  // The dipole matrices follow the overlap so that the four columns of s line up with those of fm.
  // The fit below is called with k = 1 and constrains just the first, overlap against charge.
  rec_read(r.dipole, 0, s.data() + np, 8 * 3 * np);
  rec_read(r.fit_moments, 0, fm.data(), 8 * 4 * i64{M});

  // Full fit coefficients A2 = R V^-1 and the charge-conserving pair-local
  // ones A3, which replace the three-index values in the record.
  std::vector<double> A2(np * M), A3(np * M);
  // The last three arguments give the storage of the two factors and the result: 1 full, -1
  // transposed, 0 packed triangle. Vinv is packed here; further down E is a packed result.
  mat_mult_blocked(R.data(), Vinv.data(), A2.data(), static_cast<int>(np), M, M, 1.0, 0.0, 1, 0, 1);
  ri_pair_local_fit(A3.data(), R.data(), V.data(), s.data(), fm.data(), fit_off.data(),
                    bas_off.data(), natoms, M, N, 1);
  rec_write(r.three_index, 0, A3.data(), 8 * np * M);

  std::vector<double> C(static_cast<std::size_t>(N) * N), S(np), H(np), ea(N), eb(N);
  rec_read(r.orbitals, 0, C.data(), 8 * i64{N} * N);
  rec_read(r.overlap, 0, S.data(), 8 * np);
  rec_read(r.core, 0, H.data(), 8 * np);

  std::vector<double> E(tri_tests(np)), D(np * np), A4;
  const int n = static_cast<int>(np);
  // C is captured by reference and updated by each run, so the order of the variants decides the
  // starting orbitals.
  auto scf = [&](const char* label) {
    std::printf("%s\n", label);
    double e = 0.0;
    scf_small_loop(S.data(), H.data(), E.data(), C.data(), nullptr, ea.data(), eb.data(), &e, N,
                   nocc, nocc, 1);
    std::printf("eo:\n");
    out_print_matrix(ea.data(), 1, -nocc, 0);
    std::fflush(stdout);
  };
  mat_mult_blocked(R.data(), A2.data(), E.data(), n, M, n, 1.0, 0.0, 1, -1, 0);
  scf("RI:");
  ri_test_local_quartet_fit(E.data(), R.data(), V.data(), fit_off.data(), bas_off.data(), natoms);
  scf("4C:");
  A4.resize(np * M);
  mat_mult_blocked(A3.data(), V.data(), A4.data(), n, M, M, 1.0, 0.0, 1, 0, 1);
  mat_mult_blocked(R.data(), A3.data(), D.data(), n, M, n, 1.0, 0.0, 1, -1, 1);
  // D holds only R A^T so far. Adding its transpose in place gives R A^T + A R^T from a single
  // product: 0.3 and 0.5 become 0.8 in both places. The loop handles each off-diagonal pair once
  // and leaves out p == q, which is doubled separately.
  for (i64 p = 0; p < np; ++p)
    for (i64 q = 0; q < p; ++q) {
      const double t = D[p + np * q] + D[q + np * p];
      D[p + np * q] = D[q + np * p] = t;
    }
  for (i64 p = 0; p < np; ++p) D[p + np * p] *= 2.0;
  // The factor 1.0 for the old contents keeps the symmetrised sum. This must follow the
  // symmetrisation, which would otherwise double the subtracted term as well.
  mat_mult_blocked(A4.data(), A3.data(), D.data(), n, M, n, -1.0, 1.0, 1, -1, 1);
  pack_pairs(E.data(), D, np);
  scf("LE2:");
  mat_mult_blocked(A4.data(), A3.data(), E.data(), n, M, n, 1.0, 0.0, 1, -1, 0);
  scf("LE1:");
}

// Each B_kk must exceed each A_jj. With A_jj = -0.5 and B_kk = 0.5 the divisor is sqrt(2) = 1.414.
// Elements are handled one by one, which is what allows X and Y to be the same array.
void ri_scale_by_denominators(const double* A, const double* B, double* X, const double* Y,
                              int count, int a, int b) {
  for (int i = 0; i < count; ++i)
    for (int j = 0; j < a; ++j) {
      const double ajj = A[static_cast<i64>(j) * a + j];
      const i64 row = (static_cast<i64>(i) * a + j) * b;
      for (int k = 0; k < b; ++k)
        X[row + k] = Y[row + k] / std::sqrt(2.0 * (B[static_cast<i64>(k) * b + k] - ajj));
    }
}

// The gradient is added to g, so the caller sets its starting values, and exponents must be
// positive for the logarithm. For e_k = 2, e_l = 1, w = 1: r = 0.693, s = 0.619, and g changes by
// -0.429 for k and +0.858 for l, so a downhill step moves the two apart.
double ri_fit_exponent_penalty(const basis_rec* fit, double* g, double w) {
  double sum = 0.0;
  int offset = 0;
  for (int a = 0; a < fit->natom; ++a) {
    const shell_set_rec* set = fit->sets[a];
    const double* e = set->exponent;
    for (int k = 0; k < set->ne; ++k)
      for (int l = k + 1; l < set->ne; ++l) {
        const double r = std::log(e[k] / e[l]), s = std::exp(-r * r);
        sum += w * s;
        g[offset + k] -= 2.0 * w * r * s / e[k];
        g[offset + l] += 2.0 * w * r * s / e[l];
      }
    // Advances even for an atom with fewer than two exponents, keeping g aligned with the atom
    // order.
    offset += set->ne;
  }
  return sum;
}

} // namespace talvero
