/*
 * Computes the energy of two electrons in two active orbitals over a doubly occupied core, using
 * one integral pass for two CI solutions. The step function drives the rest: it allocates the
 * records, orthogonalises the orbitals, fills the core and pair matrices, and adds up the core
 * energy. It then solves the CI, turns the active pair into natural orbitals and solves again. The
 * master does the record work and the CI, while the integral pass and the final broadcast involve
 * every process. The core Fock record changes meaning on the way, from G to h + G, which fixes the
 * order of the calls.
 */
#include "correlation/mcscf/tcscf.hpp"

#include "correlation/mcscf/casscf.hpp"
#include "correlation/record_names.hpp"
#include "numeric/linear_algebra/gram_schmidt.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "numeric/linear_algebra/traces.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"
#include "scf/record_names.hpp"
#include "scf/steps/scf_step_algebra.hpp"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;
using Mat = std::vector<double>;

std::size_t sz_tcscf(i64 n) { return static_cast<std::size_t>(n); }

i64 packed_size_tcscf(int N) { return i64(N) * (N + 1) / 2; }

// Master: Cact^T M Cact (packed 2 x 2) of the packed symmetric M.
void active_block(const double* M, const double* Cact, double* out, int N) {
  // M stays in the basis functions and only the result is in the active pair, so the same M can be
  // projected again after the pair has been rotated.
  Mat MC(sz_tcscf(2 * i64(N)));
  mat_mult_blocked(M, Cact, MC.data(), N, N, 2, 1.0, 0.0, 0, 1, 1);
  mat_mult_blocked(Cact, MC.data(), out, 2, N, 2, 1.0, 0.0, -1, 1, 0);
}

// Master: prints the CI of the pair and returns its four energies plus E0.
void solve_and_print(const double* H, const double* R, double E0, double* e, double* X) {
  std::printf("H=\n");
  out_print_matrix(H, 2, 0, 8);
  std::printf("R=\n");
  out_print_matrix(R, 3, 0, 8);
  double T[9], D[3], d[2];
  dci_two_by_two_ci(H, R, e, T, D, d, X);
  std::printf("E:\n");
  out_print_matrix(e, 4, 1, 8);
  std::printf("T:\n");
  out_print_matrix(T, 3, 3, 8);
  std::printf("D:\n");
  out_print_matrix(D, 2, 0, 8);
  std::printf("d:\n");
  out_print_matrix(d, 2, 1, 8);
  std::printf("X:\n");
  out_print_matrix(X, 2, 2, 8);
  // The energies printed under "E:" are those of the active pair alone; E0 is added afterwards, so
  // the caller receives total energies in e.
  for (int k = 0; k < 4; ++k) e[k] += E0;
  std::printf("E=%12.8lf,%12.8lf,%12.8lf,%12.8lf\n", e[0], e[1], e[2], e[3]);
  std::fflush(stdout);
}

} // namespace

// Every process has to get as far as the frozen-core step; after it the master alone unpacks,
// averages and writes the matrices.
void corr_tcscf_integrals(record_name<mixed_layout> eri, int N, int ncore) {
  scf_density_build(rec::mc_Dnnc, nullptr, rec::Ca, N, ncore);
  mcscf_casscf_state st;
  st.s = {N, ncore, 2, N - ncore - 2};
  st.na = st.nb = 1;
  st.eri = eri;
  const i64 N2 = i64(N) * N, np = packed_size_tcscf(N);
  Mat hp;
  if (run_state.master) {
    hp.assign(sz_tcscf(np), 0.0);
    rec_read(rec::H, 0, hp.data(), 8 * np);
    st.h.assign(sz_tcscf(N2), 0.0);
    // The running index k follows the packed lower triangle, k = p(p + 1)/2 + q, and each element
    // is written to both triangles of the full matrix.
    for (int p = 0, k = 0; p < N; ++p)
      for (int q = 0; q <= p; ++q, ++k) st.h[sz_tcscf(p + i64(N) * q)] = st.h[sz_tcscf(q + i64(N) * p)] = hp[sz_tcscf(k)];
    st.C.assign(sz_tcscf(N2), 0.0);
    rec_read(rec::Ca, 0, st.C.data(), 8 * N2);
  }
  mcscf_frozen_core_hamiltonian(st);
  if (!run_state.master) return;
  // G = F_c - h, packed.
  Mat P(sz_tcscf(np));
  // Taking the mean of the two triangles keeps the symmetric part of F_c before h is subtracted.
  // The record must hold G without h at this point, because the core energy step needs the two
  // apart.
  for (int p = 0, k = 0; p < N; ++p)
    for (int q = 0; q <= p; ++q, ++k)
      P[sz_tcscf(k)] = 0.5 * (st.Fc[sz_tcscf(p + i64(N) * q)] + st.Fc[sz_tcscf(q + i64(N) * p)]) - hp[sz_tcscf(k)];
  rec_write(rec::mc_Fnnc, 0, P.data(), 8 * np);
  // J per pair aa, ba, bb (pair index t(t+1)/2 + u of the frozen-core step).
  for (int X = 0; X < 3; ++X) {
    const double* J = st.J.data() + i64(X) * N2;
    for (int p = 0, k = 0; p < N; ++p)
      for (int q = 0; q <= p; ++q, ++k) P[sz_tcscf(k)] = J[sz_tcscf(p + i64(N) * q)];
    rec_write(rec::mc_Rnnoo, 8 * np * X, P.data(), 8 * np);
  }
  // K[t 2 + u](mu, nu) = (mu t|nu u): aa, the symmetrised ba, bb.
  const double* Kaa = st.K.data();
  // With t and u counting a = 0 and b = 1, block 1 is (mu a|nu b) and block 2 is (mu b|nu a). Each
  // is the transpose of the other, so their mean is symmetric and a single matrix can stand for
  // the mixed pair.
  const double* Kab = st.K.data() + N2;
  const double* Kba = st.K.data() + 2 * N2;
  const double* Kbb = st.K.data() + 3 * N2;
  Mat S(sz_tcscf(N2));
  for (i64 k = 0; k < N2; ++k) S[sz_tcscf(k)] = 0.5 * (Kba[k] + Kab[k]);
  rec_write(rec::mc_Rnono, 0, Kaa, 8 * N2);
  rec_write(rec::mc_Rnono, 8 * N2, S.data(), 8 * N2);
  rec_write(rec::mc_Rnono, 16 * N2, Kbb, 8 * N2);
}

// The density carries no factor two, so the closed-shell core energy is Tr D(2h + G), split here
// into e1 and e2. The call has to come once, after the integral pass and before the active
// Hamiltonian: a second call would take h + G for G and add h again.
void corr_tcscf_core_energy(const char* fock, const char* one_electron, const char* density,
                            double* e1, double* e2, int N) {
  if (!run_state.master) return;
  const i64 np = packed_size_tcscf(N);
  Mat h(sz_tcscf(np)), G(sz_tcscf(np)), D(sz_tcscf(np));
  rec_read(one_electron, 0, h.data(), 8 * np);
  rec_read(fock, 0, G.data(), 8 * np);
  rec_read(density, 0, D.data(), 8 * np);
  *e1 = 2.0 * mat_trace_product(h.data(), D.data(), N, 0, 0);
  *e2 = mat_trace_product(G.data(), D.data(), N, 0, 0);
  for (i64 k = 0; k < np; ++k) G[sz_tcscf(k)] += h[sz_tcscf(k)];
  rec_write(fock, 0, G.data(), 8 * np);
}

void corr_tcscf_active_hamiltonian(const char* fock, const char* pairs, const char* orbitals,
                                   double* Hact, double* Ract, int N, int ncore) {
  if (!run_state.master) return;
  const i64 np = packed_size_tcscf(N);
  Mat M(sz_tcscf(np)), Cact(sz_tcscf(2 * i64(N)));
  // The orbitals lie as consecutive columns of N doubles, so the active pair starts 8 ncore N
  // bytes into the record and takes 16 N bytes.
  rec_read(orbitals, 8 * i64(ncore) * N, Cact.data(), 16 * i64(N));
  rec_read(fock, 0, M.data(), 8 * np);
  active_block(M.data(), Cact.data(), Hact, N);
  for (int X = 0; X < 3; ++X) {
    rec_read(pairs, 8 * np * X, M.data(), 8 * np);
    double B[3];
    active_block(M.data(), Cact.data(), B, N);
    // Only the pairs Y <= X are kept; X = 2 fills the places 3, 4 and 5 with (bb|aa), (bb|ba) and
    // (bb|bb).
    for (int Y = 0; Y <= X; ++Y) Ract[X * (X + 1) / 2 + Y] = B[Y];
  }
}

// The Fock and pair matrices are in the basis functions, so the core Fock record needs no change
// here. The pair records do, since their three matrices are labelled by the active orbitals
// themselves.
void corr_tcscf_rotate_active_pair(const char* pairs, const char* pairs_full,
                                   const char* orbitals, const double* Xrot, int ncore, int N) {
  if (!run_state.master) return;
  const double x0 = Xrot[0], x1 = Xrot[1], x2 = Xrot[2], x3 = Xrot[3];
  Mat Cact(sz_tcscf(2 * i64(N))), C1(sz_tcscf(2 * i64(N)));
  rec_read(orbitals, 8 * i64(ncore) * N, Cact.data(), 16 * i64(N));
  mat_mult_blocked(Cact.data(), Xrot, C1.data(), N, 2, 2, 1.0, 0.0, 1, 1, 1);
  rec_write(orbitals, 8 * i64(ncore) * N, C1.data(), 16 * i64(N));
  // Column Y gives the new pair Y (a'a', b'a', b'b') from aa, ba, bb.
  const double Tp[9] = {x0 * x0, 2 * x0 * x1,         x1 * x1,    x0 * x2, x0 * x3 + x1 * x2,
                        x1 * x3, x2 * x2,             2 * x2 * x3, x3 * x3};
  // Both records take the same 3 x 3 transformation, which for the second one relies on its middle
  // matrix being the symmetrised one: the coefficient 2 x0 x1 then covers both mixed terms. A swap
  // of the orbitals (x0 = x3 = 0, x1 = x2 = 1) exchanges the first and last matrices and keeps the
  // middle one.
  for (int r = 0; r < 2; ++r) {
    const char* name = r == 0 ? pairs : pairs_full;
    const i64 rows = r == 0 ? packed_size_tcscf(N) : i64(N) * N;
    Mat A(sz_tcscf(3 * rows)), B(sz_tcscf(3 * rows));
    rec_read(name, 0, A.data(), 24 * rows);
    mat_mult_blocked(A.data(), Tp, B.data(), static_cast<int>(rows), 3, 3, 1.0, 0.0, 1, 1, 1);
    rec_write(name, 0, B.data(), 24 * rows);
  }
}

// The singlets come from a 3 x 3 matrix in packed order, where a^2 and b^2 couple through (ba|ba)
// at place 3. The triplet has a single configuration and needs no diagonalisation.
void dci_two_by_two_ci(const double* Hact, const double* Ract, double* e, double* T, double* D,
                       double* d, double* X) {
  const double r2 = 1.4142135623730951;
  const double haa = Hact[0], hab = Hact[1], hbb = Hact[2];
  // (aa|aa), (ba|aa), (ba|ba), (bb|aa), (bb|ba), (bb|bb).
  const double aaaa = Ract[0], baaa = Ract[1], baba = Ract[2], bbaa = Ract[3], bbba = Ract[4],
               bbbb = Ract[5];
  // Singlet configurations a^2, (ab + ba)/sqrt 2, b^2 in the field of the core.
  double P[6] = {2 * haa + aaaa,
                 r2 * (hab + baaa),
                 haa + hbb + bbaa + baba,
                 baba,
                 r2 * (hab + bbba),
                 2 * hbb + bbbb};
  eig_sym(P, T, e, 3);
  e[3] = haa + hbb + bbaa - baba;
  // Density of the lowest singlet; its natural orbitals with the largest
  // occupation first (the eigenvalues of -D ascend).
  const double c1 = T[0], c2 = T[1], c3 = T[2];
  // For a normalised vector the trace of D is 2, the number of active electrons. The vector (0.9,
  // 0, -sqrt 0.19) gives D = (1.62, 0, 0.38).
  D[0] = 2 * c1 * c1 + c2 * c2;
  D[1] = r2 * c2 * (c1 + c3);
  D[2] = 2 * c3 * c3 + c2 * c2;
  // The eigenvalues come out ascending, so diagonalising -D puts the largest occupation first:
  // -1.62 and -0.38 become 1.62 and 0.38 once the signs are turned back.
  double M[3] = {-D[0], -D[1], -D[2]};
  eig_sym(M, X, d, 2);
  d[0] = -d[0];
  d[1] = -d[1];
}

double corr_tcscf_step(record_name<mixed_layout> eri, double e_nuc, int N, int ncore) {
  if (run_state.master) {
    std::printf("\n Two-Configuration SCF:\n");
    std::fflush(stdout);
  }
  timer_op("Integral Transformation", '0');
  const i64 np = packed_size_tcscf(N);
  if (run_state.master) {
    rec_alloc(rec::mc_Dnnc, 8 * np);
    rec_alloc(rec::mc_Fnnc, 8 * np);
    rec_alloc(rec::mc_Rnnoo, 24 * np);
    rec_alloc(rec::mc_Rnono, 24 * i64(N) * N);
  }
  // The orbitals must be orthonormal before the integral pass, since the core density, the pair
  // matrices and the CI are all built from this record.
  orth_rec_orthogonalize(rec::S, rec::Ca, N);
  corr_tcscf_integrals(eri, N, ncore);
  double e1 = 0.0, e2 = 0.0;
  corr_tcscf_core_energy(rec::mc_Fnnc, rec::H, rec::mc_Dnnc, &e1, &e2, N);
  double result = 0.0;
  if (run_state.master) {
    const double E0 = e_nuc + e1 + e2;
    std::printf(" E0=%12.8lf\n", E0);
    double H[3], R[6], e[4], X[4];
    corr_tcscf_active_hamiltonian(rec::mc_Fnnc, rec::mc_Rnnoo, rec::Ca, H, R, N, ncore);
    solve_and_print(H, R, E0, e, X);
    // The pair turned into the natural orbitals, its matrices with it.
    corr_tcscf_rotate_active_pair(rec::mc_Rnnoo, rec::mc_Rnono, rec::Ca, X, ncore, N);
    // The CI spans every configuration of two electrons in the pair, so an orthogonal rotation
    // within it leaves the four energies unchanged up to rounding. What changes is the form of the
    // solution: the density of the lowest singlet is now diagonal.
    corr_tcscf_active_hamiltonian(rec::mc_Fnnc, rec::mc_Rnnoo, rec::Ca, H, R, N, ncore);
    solve_and_print(H, R, E0, e, X);
    result = e[0];
    rec_free(rec::mc_Rnono);
    rec_free(rec::mc_Rnnoo);
    rec_free(rec::mc_Fnnc);
    rec_free(rec::mc_Dnnc);
  }
  // The result is still 0 on the other processes, so each of them has to take part in this
  // broadcast to return the master's energy.
  message(&result, 1, MSG_DOUBLE, 0, 'b');
  timer_op("Integral Transformation", 'r');
  return result;
}

} // namespace talvero
