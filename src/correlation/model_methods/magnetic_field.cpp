// Finite-field magnetic Hamiltonian, complex closed-shell SCF and the
// mixed field-moment second derivatives.
#include "correlation/model_methods/magnetic_field.hpp"

#include "correlation/model_methods/stored_eri_arrays.hpp"
#include "correlation/record_names.hpp"
#include "numeric/linear_algebra/hermitian_eigen.hpp"
#include "numeric/records/diis.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;
using cplx = mcm_complex;
using CVec = std::vector<cplx>;

// The history length sizes Fh, Gh, coef and the packed error matrix Bm (5 * 6 / 2 = 15 entries) in
// mcm_rm_hf_scf.
constexpr int kDiis = 5;

// C = A * B for N x N column-major complex matrices.
void mat_mul(cplx* C, const cplx* A, const cplx* B, int N) {
  // C is cleared before A and B are read, so it must not share storage with either; the SCF
  // alternates T1 and T2 for this reason.
  std::fill(C, C + i64(N) * N, cplx{});
  for (int q = 0; q < N; ++q)
    for (int k = 0; k < N; ++k) {
      const cplx b = B[k + i64(N) * q];
      if (b == cplx{}) continue;
      const cplx* a = A + i64(N) * k;
      cplx* c = C + i64(N) * q;
      for (int p = 0; p < N; ++p) c[p] += a[p] * b;
    }
}

// C = A^H * B.
void mat_mul_h(cplx* C, const cplx* A, const cplx* B, int N) {
  for (int q = 0; q < N; ++q)
    for (int p = 0; p < N; ++p) {
      const cplx* a = A + i64(N) * p;
      const cplx* b = B + i64(N) * q;
      cplx s{};
      for (int k = 0; k < N; ++k) s += std::conj(a[k]) * b[k];
      C[p + i64(N) * q] = s;
    }
}

// Packed Hermitian form (slot j(j+1)/2 + i, i <= j, element (i, j)).
void pack_hermitian(cplx* out, const cplx* M, int N) {
  // Only the upper triangle is read, column by column, so M must already be Hermitian; for N = 3,
  // element (0, 2) goes to slot 2 * 3 / 2 + 0 = 3.
  for (int j = 0; j < N; ++j)
    for (int i = 0; i <= j; ++i) out[i64(j) * (j + 1) / 2 + i] = M[i + i64(N) * j];
}

void fail(const char* text) {
  std::printf("\n %s\n", text);
  std::fflush(stdout);
  run_abort();
}

} // namespace

// Adds x times a real symmetric matrix stored as a packed lower triangle, filling both triangles
// of M; the diagonal is added once only.
void mcm_add_packed_real(cplx* M, const double* packed, int N, double x) {
  for (int i = 0; i < N; ++i)
    for (int j = 0; j <= i; ++j) {
      const double v = x * packed[i64(i) * (i + 1) / 2 + j];
      M[i + i64(N) * j] += v;
      if (i != j) M[j + i64(N) * i] += v;
    }
}

// Adds i x A for a real antisymmetric A, with +i v where row < column and -i v in the mirrored
// element, so a Hermitian M stays Hermitian. The packed diagonal slots are skipped because an
// antisymmetric matrix has none.
void mcm_add_packed_imag_antisym(cplx* M, const double* packed, int N, double x) {
  for (int i = 1; i < N; ++i)
    for (int j = 0; j < i; ++j) {
      const double v = x * packed[i64(i) * (i + 1) / 2 + j];
      M[j + i64(N) * i] += cplx(0.0, v);
      M[i + i64(N) * j] -= cplx(0.0, v);
    }
}

// Expands packed real integrals into the full array (pq|rs), p running fastest. All n^4 elements
// are assigned rather than added to, so V needs no clearing beforehand, and mcm_add_magnetic_eri
// must come after this call.
void mcm_unpack_eri_complex(cplx* V, const double* packed, int N) {
  const i64 n = N, n2 = n * n, n3 = n2 * n;
  auto at = [&](i64 p, i64 q, i64 r, i64 s) { return p + n * q + n2 * r + n3 * s; };
  for (i64 i = 0; i < n; ++i)
    for (i64 j = 0; j <= i; ++j) {
      const i64 P = mcm_pair(i, j);
      for (i64 k = 0; k < n; ++k)
        for (i64 l = 0; l <= k; ++l) {
          const i64 Q = mcm_pair(k, l);
          // The packed list keeps pair P >= Q only; P = 2, Q = 1 reads slot 3 + 1 = 4. The eight
          // assignments below restore the copies with swapped pairs.
          if (Q > P) continue;
          const cplx v(packed[P * (P + 1) / 2 + Q], 0.0);
          V[at(l, k, j, i)] = V[at(k, l, j, i)] = V[at(l, k, i, j)] = V[at(k, l, i, j)] = v;
          V[at(j, i, l, k)] = V[at(i, j, l, k)] = V[at(j, i, k, l)] = V[at(i, j, k, l)] = v;
        }
    }
}

// Adds i x D, with D a square array over pairs: symmetric in the row pair (i, j), antisymmetric in
// the column pair (k, l). Each entry goes to both (kl|ij) and (ij|kl), so an integral collects a
// term from either of its pairs. With both pairs (1, 0), (01|01) gains 2d, (10|10) loses 2d, and
// the contributions to (01|10) cancel.
void mcm_add_magnetic_eri(cplx* V, const double* D, int N, double x) {
  const i64 n = N, n2 = n * n, n3 = n2 * n, npair = n * (n + 1) / 2;
  auto at = [&](i64 p, i64 q, i64 r, i64 s) { return p + n * q + n2 * r + n3 * s; };
  for (i64 i = 0; i < n; ++i)
    for (i64 j = 0; j <= i; ++j) {
      const double* row = D + mcm_pair(i, j) * npair;
      for (i64 k = 1; k < n; ++k)
        for (i64 l = 0; l < k; ++l) {
          const cplx d(0.0, x * row[mcm_pair(k, l)]);
          if (d == cplx{}) continue;
          V[at(l, k, j, i)] += d;
          V[at(j, i, l, k)] += d;
          V[at(k, l, j, i)] -= d;
          V[at(j, i, k, l)] -= d;
          // For i == j these four targets coincide with the ones above, and adding them again
          // would double the term.
          if (i != j) {
            V[at(l, k, i, j)] += d;
            V[at(i, j, l, k)] += d;
            V[at(k, l, i, j)] -= d;
            V[at(i, j, k, l)] -= d;
          }
        }
    }
}

// Builds S, H and V for field B and moments m from the stored records. S and H are cleared and
// then accumulated, while V is overwritten by the unpacking, so repeated calls with the same
// arrays do not build up.
void mcm_rm_build_hamiltonian(cplx* S, cplx* H, cplx* V, const mcm_rm_records& r,
                              const double* B, const double* m, int N, int nat) {
  const i64 n = N, npair = n * (n + 1) / 2, n2 = n * n;
  // Sized for the largest read, the 9 nat moment-field components; max(nat, 1) keeps room for the
  // three field components when there are no atoms.
  std::vector<double> buf(static_cast<std::size_t>(9 * std::max(nat, 1) * npair));
  std::fill(S, S + n2, cplx{});
  std::fill(H, H + n2, cplx{});
  rec_read(r.overlap, 0, buf.data(), 8 * npair);
  mcm_add_packed_real(S, buf.data(), N, 1.0);
  rec_read(r.overlap_field, 0, buf.data(), 8 * 3 * npair);
  for (int k = 0; k < 3; ++k) mcm_add_packed_imag_antisym(S, buf.data() + k * npair, N, B[k]);
  rec_read(r.hamiltonian, 0, buf.data(), 8 * npair);
  mcm_add_packed_real(H, buf.data(), N, 1.0);
  rec_read(r.hamiltonian_field, 0, buf.data(), 8 * 3 * npair);
  for (int k = 0; k < 3; ++k) mcm_add_packed_imag_antisym(H, buf.data() + k * npair, N, B[k]);
  if (nat > 0) {
    // Moment-field tensors: component 3k + b of atom a multiplies m_(a,k) B_b.
    rec_read(r.moment_field, 0, buf.data(), 8 * 9 * nat * npair);
    for (int a = 0; a < nat; ++a)
      for (int b = 0; b < 3; ++b)
        for (int k = 0; k < 3; ++k)
          mcm_add_packed_real(H, buf.data() + (9 * i64(a) + 3 * k + b) * npair, N,
                              B[b] * m[3 * a + k]);
    // The moment record holds <grad p| V_a x |grad q>, the negative of the
    // field derivative of the imaginary part in the convention of "Hh".
    rec_read(r.moment, 0, buf.data(), 8 * 3 * nat * npair);
    for (int a = 0; a < nat; ++a)
      for (int k = 0; k < 3; ++k)
        mcm_add_packed_imag_antisym(H, buf.data() + (3 * i64(a) + k) * npair, N, -m[3 * a + k]);
  }

  // The field integrals have no symmetry between their two pairs, so each component takes a full
  // npair * npair square. For N = 2, npair is 3: 6 packed values against 9 per field component,
  // hence the max when sizing arr.
  const i64 packed_size = npair * (npair + 1) / 2, field_size = 3 * npair * npair;
  if (run_state.master) {
    rec_alloc(rec::tmp_V, 8 * packed_size);
    rec_alloc(rec::tmp_Vh, 8 * field_size);
  }
  mcm_load_packed_eri(rec::tmp_V, r.eri, 1);
  mcm_load_magnetic_eri(rec::tmp_Vh, r.eri_field, 1);
  std::vector<double> arr(static_cast<std::size_t>(std::max(packed_size, npair * npair)));
  rec_read(rec::tmp_V, 0, arr.data(), 8 * packed_size);
  mcm_unpack_eri_complex(V, arr.data(), N);
  for (int k = 0; k < 3; ++k) {
    rec_read(rec::tmp_Vh, 8 * k * npair * npair, arr.data(), 8 * npair * npair);
    mcm_add_magnetic_eri(V, arr.data(), N, B[k]);
  }
  if (run_state.master) {
    rec_free(rec::tmp_Vh);
    rec_free(rec::tmp_V);
  }
}

// F(p,q) += 2 sum_rs (pq|rs) D(s,r), using conj(D(r,s)) = D(s,r) for a Hermitian D. The factor 2
// is the double occupation, since D counts each occupied orbital once.
void mcm_complex_coulomb_add(cplx* F, const cplx* D, const cplx* V, int N) {
  const i64 n = N, n2 = n * n;
  for (i64 s = 0; s < n; ++s)
    for (i64 r = 0; r < n; ++r) {
      const cplx d = 2.0 * std::conj(D[r + n * s]);
      if (d == cplx{}) continue;
      const cplx* v = V + n2 * (r + n * s);
      for (i64 pq = 0; pq < n2; ++pq) F[pq] += v[pq] * d;
    }
}

// F(p,q) -= sum_rs (ps|rq) D(s,r), with no factor 2 because exchange acts between equal spins
// only. The loops are ordered so that the innermost one runs over contiguous p.
void mcm_complex_exchange_add(cplx* F, const cplx* D, const cplx* V, int N) {
  const i64 n = N, n2 = n * n;
  for (i64 q = 0; q < n; ++q)
    for (i64 r = 0; r < n; ++r) {
      const cplx* v = V + n2 * (r + n * q); // V(p, s, r, q) at p + n s
      cplx* f = F + n * q;
      for (i64 s = 0; s < n; ++s) {
        const cplx d = std::conj(D[r + n * s]);
        if (d == cplx{}) continue;
        const cplx* col = v + n * s;
        for (i64 p = 0; p < n; ++p) f[p] -= col[p] * d;
      }
    }
}

// On entry a.C holds start orbitals, on return the current ones. When true is returned, *energy
// belongs to the orbitals in C; when false, C has already been advanced one step past the last
// energy.
bool mcm_rm_hf_scf(const mcm_rm_scf_args& a, double* energy) {
  const int N = a.N;
  const i64 n2 = i64(N) * N;
  cplx* C = a.C;
  CVec Sp(static_cast<std::size_t>(i64(N) * (N + 1) / 2));
  pack_hermitian(Sp.data(), a.S, N);
  if (orth_cgram_schmidt_drop(reinterpret_cast<const double*>(Sp.data()),
                              reinterpret_cast<double*>(C), N, N, 0.0) < N)
    fail("the complex SCF start orbitals are linearly dependent in the field-dependent overlap");
  // This copy stays fixed while C changes, so the gradients kept in Gh from different iterations
  // refer to one basis and their overlaps in Bm are meaningful.
  const CVec C0(C, C + n2);
  CVec F(n2), D(n2), T1(n2), T2(n2), Fh(kDiis * n2), Gh(kDiis * n2), U(n2), Cn(n2);
  std::vector<double> eps(N), coef(kDiis), Bm(kDiis * (kDiis + 1) / 2);
  int slot = 0, count = 0;
  for (int it = 0; it < a.max_iter; ++it) {
    // Density and Fock matrix.
    std::fill(D.begin(), D.end(), cplx{});
    for (int o = 0; o < a.nocc; ++o) {
      const cplx* c = C + i64(N) * o;
      for (int q = 0; q < N; ++q) {
        const cplx cq = std::conj(c[q]);
        for (int p = 0; p < N; ++p) D[p + i64(N) * q] += c[p] * cq;
      }
    }
    std::copy(a.H, a.H + n2, F.begin());
    mcm_complex_coulomb_add(F.data(), D.data(), a.V, N);
    mcm_complex_exchange_add(F.data(), D.data(), a.V, N);
    double E = a.enuc;
    // F already contains H, so tr(HD) + tr(FD) counts the one-electron part twice and the
    // repulsion once. For one orbital with D = 1: F = h + 2v - v, and E = enuc + 2h + v.
    for (i64 k = 0; k < n2; ++k) E += (std::conj(a.H[k]) * D[k] + std::conj(F[k]) * D[k]).real();
    *energy = E;

    // Gradient in the fixed basis C0: X = C0^H F D S C0, G = X - X^H.
    mat_mul(T1.data(), F.data(), D.data(), N);
    mat_mul(T2.data(), T1.data(), a.S, N);
    mat_mul(T1.data(), T2.data(), C0.data(), N);
    mat_mul_h(T2.data(), C0.data(), T1.data(), N);
    cplx* G = Gh.data() + slot * n2;
    double g = 0.0;
    for (int q = 0; q < N; ++q)
      for (int p = 0; p < N; ++p) {
        const cplx x = T2[p + i64(N) * q] - std::conj(T2[q + i64(N) * p]);
        G[p + i64(N) * q] = x;
        g = std::max(g, std::abs(x));
      }
    std::printf("it=%3d: E=%16.10lf g=%12.10lf\n", it, E, g);
    std::fflush(stdout);
    // The test comes before the orbital update, so a converged C is left as it was when the energy
    // was formed.
    if (g <= a.thr) return true;

    // DIIS over the last five Fock matrices.
    std::copy(F.begin(), F.end(), Fh.begin() + slot * n2);
    // The slots form a ring: the sixth matrix overwrites slot 0. Slot order need not follow age,
    // because Bm is rebuilt in full and coef[k] always pairs with slot k.
    count = std::min(count + 1, kDiis);
    for (int i = 0; i < count; ++i)
      for (int j = 0; j <= i; ++j) {
        const cplx* ei = Gh.data() + i * n2;
        const cplx* ej = Gh.data() + j * n2;
        double s = 0.0;
        for (i64 k = 0; k < n2; ++k) s += (std::conj(ei[k]) * ej[k]).real();
        Bm[i * (i + 1) / 2 + j] = s;
      }
    diis_coefficients(Bm.data(), coef.data(), count);
    std::fill(F.begin(), F.end(), cplx{});
    for (int k = 0; k < count; ++k) {
      const cplx* fk = Fh.data() + k * n2;
      for (i64 e = 0; e < n2; ++e) F[e] += coef[k] * fk[e];
    }
    slot = (slot + 1) % kDiis;

    // Diagonalise C^H Fbar C; the new orbitals are C U, sorted ascending.
    mat_mul(T1.data(), F.data(), C, N);
    mat_mul_h(T2.data(), C, T1.data(), N);
    pack_hermitian(Sp.data(), T2.data(), N);
    eig_hermitian(reinterpret_cast<double*>(Sp.data()), reinterpret_cast<double*>(U.data()),
                  eps.data(), N);
    // Row r of U is eigenvector r: new orbital r = sum_k C(:, k) U[r][k].
    std::fill(Cn.begin(), Cn.end(), cplx{});
    for (int r = 0; r < N; ++r)
      for (int k = 0; k < N; ++k) {
        const cplx u = U[k + i64(N) * r];
        const cplx* c = C + i64(N) * k;
        cplx* out = Cn.data() + i64(N) * r;
        for (int p = 0; p < N; ++p) out[p] += c[p] * u;
      }
    // Every new orbital draws on all old columns, so the set is built in Cn and copied back only
    // when complete.
    std::copy(Cn.begin(), Cn.end(), C);
    // The next density takes the first nocc columns, so this ordering decides which orbitals are
    // occupied.
    eig_csort_vectors(reinterpret_cast<double*>(C), eps.data(), N, N, 1);
  }
  return false;
}

bool mcm_rm_method_known(std::string_view word) { return word == "HF"; }

// Works on a copy, so thr and max_iter set by the caller are ignored and left untouched. The
// threshold is 2^-20, about 9.5e-7, on the largest gradient element; the limit of 32 is repeated
// in the driver's failure message.
bool mcm_rm_method(const mcm_rm_scf_args& a, std::string_view word, double* energy) {
  if (word != "HF") return false;
  mcm_rm_scf_args b = a;
  b.thr = 1.0 / 1048576.0;
  b.max_iter = 32;
  return mcm_rm_hf_scf(b, energy);
}

// Forms d2E / dm dB by central differences of SCF energies, 7 + 36 nat of them (79 for two atoms).
// R_out, if not null, receives 9 nat doubles, the moment component running fastest; e0, if not
// null, receives the energy at zero field and moments.
void mcm_rm_field_moment_derivs(const mcm_rm_run_args& a, double* R_out, double* e0) {
  if (run_state.nproc > 1) {
    if (run_state.master)
      std::printf("\n the magnetic finite-field driver runs on one process only"
                  ": start the job with mpiexec -n 1\n");
    run_stop_all();
  }
  if (!mcm_rm_method_known(a.word)) {
    std::printf("\n the magnetic finite-field driver offers the method HF only, not \"%.*s\":"
                " theory=rm_hf\n",
                static_cast<int>(a.word.size()), a.word.data());
    std::fflush(stdout);
    run_abort();
  }
  const int N = a.N, nat = a.nat;
  const i64 n2 = i64(N) * N;
  std::vector<double> B(3, 0.0), m(3 * i64(nat), 0.0), R(9 * i64(nat), 0.0);
  // V dominates the memory with 16 N^4 bytes, 1.6 GB for N = 100.
  CVec S(n2), H(n2), V(n2 * n2), C(n2);
  {
    std::vector<double> c(n2);
    rec_read(a.orbitals, 0, c.data(), 8 * n2);
    for (i64 k = 0; k < n2; ++k) C[k] = c[k];
  }
  // The struct holds pointers into these vectors, so each rebuild is seen by the SCF without
  // further setup, provided the vectors are not resized. C carries over as the next start guess
  // and is orthonormalised again in the new S.
  mcm_rm_scf_args scf{S.data(), H.data(), V.data(), C.data(), N, a.ncore + a.nact, a.enuc};
  auto evaluate = [&] {
    mcm_rm_build_hamiltonian(S.data(), H.data(), V.data(), a.records, B.data(), m.data(), N, nat);
    double E = 0.0;
    if (!mcm_rm_method(scf, a.word, &E)) {
      std::printf("\n the complex Hartree-Fock SCF did not converge in 32 iterations at the field"
                  " (%g, %g, %g)\n",
                  B[0], B[1], B[2]);
      std::fflush(stdout);
      run_abort();
    }
    return E;
  };
  const double h = a.h;
  const double E0 = evaluate();
  if (e0) *e0 = E0;
  const int nm = 3 * nat;
  for (int b = 0; b < 3; ++b) {
    for (int sb = 1; sb >= -1; sb -= 2) {
      B[b] = sb * h;
      // The energy is discarded; the run moves C to the orbitals of this field before the moments
      // are displaced.
      evaluate();
      for (int j = 0; j < nm; ++j) {
        m[j] = h;
        // With the subtraction below, the four points combine as E(+,+) - E(+,-) - E(-,+) +
        // E(-,-), so parts depending on B or m alone cancel.
        R[j + i64(nm) * b] += sb * evaluate();
        m[j] = -h;
        R[j + i64(nm) * b] -= sb * evaluate();
        m[j] = 0.0;
      }
    }
    B[b] = 0.0;
  }
  // For E = c m B the four points sum to 4 c h^2, and this factor returns c. The step h must be
  // nonzero.
  for (double& x : R) x *= 0.25 / (h * h);
  out_print_matrix(R.data(), nm, 3, 0);
  std::fflush(stdout);
  if (R_out) std::copy(R.begin(), R.end(), R_out);
}

} // namespace talvero
