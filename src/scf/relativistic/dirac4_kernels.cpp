/*
 * Does the dense complex linear algebra of a four-component SCF step on the master process, with
 * named records carrying the matrices from call to call. The density comes from the first nel
 * spinors, the error matrix and its norm from the Fock matrix and those spinors, the extrapolated
 * Fock matrix from the two histories, and new spinors with energies from a diagonalisation. The
 * error has to be formed before a diagonalisation overwrites the spinors that belong to that Fock
 * matrix. Other processes return at once and leave their output arguments untouched.
 */
#include "scf/relativistic/dirac4_kernels.hpp"

#include "numeric/kernels/complex_vector.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/complex_matrix.hpp"
#include "numeric/linear_algebra/hermitian_eigen.hpp"
#include "numeric/records/diis.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/record_name.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;
using Vec = std::vector<double>;

// Doubles of a packed Hermitian matrix and of a dense square one.
i64 packed_doubles(int ns) { return static_cast<i64>(ns) * (ns + 1); }
// A complex entry takes two doubles: ns = 3 gives 12 packed (6 entries) and 18 dense. The cast
// comes first because 2 * ns * ns leaves the int range from ns = 32768.
i64 dense_doubles(int ns) { return 2 * static_cast<i64>(ns) * ns; }

// Offset and count are in doubles, the record layer takes bytes. An empty request still returns
// one zero element, so data() points at real storage.
Vec read_doubles(const char* name, i64 first, i64 count) {
  Vec v(static_cast<std::size_t>(count > 0 ? count : 1));
  if (count > 0) rec_read(name, 8 * first, v.data(), 8 * count);
  return v;
}

void write_doubles(const char* name, i64 first, const Vec& v, i64 count) {
  if (count > 0) rec_write(name, 8 * first, v.data(), 8 * count);
}

// Diagonalises A = X^H F X (F packed, X dense ns x ns, both in memory),
// writes Z = X V and the energies, prints them.
void diagonalize_in(const Vec& F, const Vec& X, const char* Z, const char* e, int ns) {
  const i64 nn = dense_doubles(ns);
  Vec T(static_cast<std::size_t>(nn)), A(static_cast<std::size_t>(packed_doubles(ns)));
  mat_cmult_blocked(F.data(), X.data(), T.data(), ns, ns, ns, 1.0, 0.0, 0.0, 0.0, 0, 1, 1);
  mat_cmult_blocked(X.data(), T.data(), A.data(), ns, ns, ns, 1.0, 0.0, 0.0, 0.0, -1, 1, 0);
  Vec V(static_cast<std::size_t>(nn)), energies(static_cast<std::size_t>(ns));
  eig_hermitian(A.data(), V.data(), energies.data(), ns);
  // T held F X until A was formed; from here it is reused for the back-transformed spinors X V.
  mat_cmult_blocked(X.data(), V.data(), T.data(), ns, ns, ns, 1.0, 0.0, 0.0, 0.0, 1, 1, 1);
  write_doubles(Z, 0, T, nn);
  write_doubles(e, 0, energies, ns);
  std::printf("e:\n");
  out_print_matrix(energies.data(), ns, 1, 0);
}

} // namespace

void scf_dc4_density(const char* D, const char* Z, int nel, int ns) {
  if (!run_state.master || ns < 1) return;
  const Vec C = read_doubles(Z, 0, 2 * static_cast<i64>(ns) * nel);
  Vec P(static_cast<std::size_t>(packed_doubles(ns)), 0.0);
  // P = C C^H, occupation one per spinor; with nel = 0 a zero matrix is still written.
  if (nel > 0)
    mat_cmult_blocked(C.data(), C.data(), P.data(), ns, nel, ns, 1.0, 0.0, 0.0, 0.0, 1, -1, 0);
  write_doubles(D, 0, P, packed_doubles(ns));
}

// Stores E = C0^H (S D F - F D S) C0 with D = C C^H, without forming D. At convergence F C = S C e
// with real e, so both products agree and E vanishes. Z0 must stay the same for all slots, or the
// later dot products would mix bases.
void scf_dc4_error(record_name<double> history, record_name<double> F, record_name<double> S, record_name<double> Z,
                   record_name<double> Z0, double* norm, int nel, int ns, int slot) {
  if (!run_state.master || ns < 1) return;
  const i64 P = packed_doubles(ns), occ = 2 * static_cast<i64>(ns) * nel;
  Vec E(static_cast<std::size_t>(P), 0.0);
  if (nel > 0) {
    const Vec C = read_doubles(Z, 0, occ), C0 = read_doubles(Z0, 0, dense_doubles(ns));
    const Vec Sm = read_doubles(S, 0, P), Fm = read_doubles(F, 0, P);
    Vec X(static_cast<std::size_t>(occ)), Y(X.size()), X1(X.size()), Y1(X.size());
    mat_cmult_blocked(Sm.data(), C.data(), X.data(), ns, ns, nel, 1.0, 0.0, 0.0, 0.0, 0, 1, 1);
    mat_cmult_blocked(Fm.data(), C.data(), Y.data(), ns, ns, nel, 1.0, 0.0, 0.0, 0.0, 0, 1, 1);
    mat_cmult_blocked(C0.data(), X.data(), X1.data(), ns, ns, nel, 1.0, 0.0, 0.0, 0.0, -1, 1, 1);
    mat_cmult_blocked(C0.data(), Y.data(), Y1.data(), ns, ns, nel, 1.0, 0.0, 0.0, 0.0, -1, 1, 1);
    mat_cmult_blocked(X1.data(), Y1.data(), E.data(), ns, nel, ns, 1.0, 0.0, 0.0, 0.0, 1, -1, 0);
    // The factor 1.0 for the old content subtracts this product from the first. E is
    // anti-Hermitian, so one triangle holds it all; the norm counts each off-diagonal pair once.
    mat_cmult_blocked(Y1.data(), X1.data(), E.data(), ns, nel, ns, -1.0, 0.0, 1.0, 0.0, 1, -1, 0);
  }
  double sum = 0.0;
  for (const double x : E) sum += x * x;
  *norm = std::sqrt(sum);
  write_doubles(history, static_cast<i64>(slot) * P, E, P);
}

void scf_dc4_diis(const char* G_history, const char* F_history, const char* F, int ns, int m) {
  if (!run_state.master || ns < 1 || m < 1) return;
  const i64 P = packed_doubles(ns);
  const Vec G = read_doubles(G_history, 0, m * P);
  // Packed lower triangle: i = 2, j = 1 lands at 2 * 3 / 2 + 1 = 4. Slots 0 to m - 1 of both
  // histories must be filled.
  Vec B(static_cast<std::size_t>(m) * (m + 1) / 2), w(static_cast<std::size_t>(m));
  for (int i = 0; i < m; ++i)
    for (int j = 0; j <= i; ++j)
      B[static_cast<std::size_t>(i) * (i + 1) / 2 + j] =
          vec_dot(G.data() + i * P, G.data() + j * P, P);  // Re sum conj(G_i) G_j
  diis_coefficients(B.data(), w.data(), m);
  std::printf("w:\n");
  out_print_matrix(w.data(), 1, m, 0);
  const Vec Fh = read_doubles(F_history, 0, m * P);
  Vec out(static_cast<std::size_t>(P), 0.0);
  for (int i = 0; i < m; ++i)
    for (i64 k = 0; k < P; ++k) out[static_cast<std::size_t>(k)] += w[i] * Fh[i * P + k];
  write_doubles(F, 0, out, P);
}

// Z is input and output: it enters as the basis X, which must satisfy X^H S X = 1, and leaves as X
// V. V is unitary, so the new spinors can serve as the basis of the next call.
void scf_dc4_diagonalize(const char* F, const char* Z, const char* e, int ns) {
  if (!run_state.master || ns < 1) return;
  const Vec Fm = read_doubles(F, 0, packed_doubles(ns));
  const Vec X = read_doubles(Z, 0, dense_doubles(ns));
  diagonalize_in(Fm, X, Z, e, ns);
}

void scf_dc4_diagonalize_orth(const char* F, const char* S, const char* Z, const char* e, int ns) {
  if (!run_state.master || ns < 1) return;
  Vec Sm = read_doubles(S, 0, packed_doubles(ns));
  Vec U(static_cast<std::size_t>(dense_doubles(ns))), s(static_cast<std::size_t>(ns));
  eig_hermitian(Sm.data(), U.data(), s.data(), ns);
  mat_cscale_rows_pow(U.data(), s.data(), ns, ns, 1);
  const Vec Fm = read_doubles(F, 0, packed_doubles(ns));
  diagonalize_in(Fm, U, Z, e, ns);
}

void scf_dc4_weighted_density(const char* W, const char* Z, const char* e, int nel, int ns) {
  if (!run_state.master || ns < 1) return;
  const i64 occ = 2 * static_cast<i64>(ns) * nel;
  Vec Wm(static_cast<std::size_t>(packed_doubles(ns)), 0.0);
  if (nel > 0) {
    const Vec C = read_doubles(Z, 0, occ), energies = read_doubles(e, 0, nel);
    // Only this copy is scaled, so each energy enters once: W = -sum e_i C_i C_i^H, and e_i = -0.5
    // gives weight +0.5.
    Vec Cs = C;
    for (int i = 0; i < nel; ++i)
      vec_cscale(Cs.data() + 2 * static_cast<i64>(i) * ns, ns, -energies[i], 0.0);
    mat_cmult_blocked(Cs.data(), C.data(), Wm.data(), ns, nel, ns, 1.0, 0.0, 0.0, 0.0, 1, -1, 0);
  }
  write_doubles(W, 0, Wm, packed_doubles(ns));
}

} // namespace talvero
