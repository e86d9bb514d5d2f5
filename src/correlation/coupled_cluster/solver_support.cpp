/*
 * Carries out the algebra between two residual evaluations of the amplitude solvers: scalar
 * products, the DIIS or Ritz extrapolation of T and G, and the step T - G / D or its counterpart
 * in the Fock eigenbasis. Amplitudes and residuals are named records, while small overlap matrices
 * and weights are held in memory. Scalar products have their value on the master and are 0
 * elsewhere, so a figure that decides a branch has to be broadcast first. The two histories use
 * the same record names, so one must be destroyed before the other is built.
 */
#include "correlation/coupled_cluster/solver_support.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "correlation/cc_kernels/drec_records.hpp"
#include "correlation/cc_kernels/record_algebra.hpp"
#include "correlation/cc_kernels/pair_record_helpers.hpp"
#include "correlation/cc_kernels/record_products.hpp"
#include "correlation/record_names.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "numeric/linear_algebra/reference_ritz.hpp"
#include "numeric/records/diis.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

namespace talvero::ccs {

// Every process makes the same tests and so reaches the stop together; the master alone prints the
// reason.
void check_settings(int K, int iterations, int largest) {
  if (K < 1 || K > largest) {
    if (run_state.master)
      std::printf("\n ci key ndiis = %d is out of range: the amplitude solvers keep 1 to %d"
                  " DIIS vectors\n",
                  K, largest);
    run_stop_all();
  }
  // The energy and response loops end at ++it == iterations. The count is already 1 at its first
  // comparison, so a limit of 0 would never be met.
  if (iterations < 1) {
    if (run_state.master)
      std::printf("\n ci key iterations = %d is out of range: the amplitude solvers need a"
                  " limit of at least 1\n",
                  iterations);
    run_stop_all();
  }
}

record_scope::~record_scope() {
  for (auto it = names_.rbegin(); it != names_.rend(); ++it) rec_free(*it);
}

// The scope keeps the pointer and not the text, so the name must outlive the scope. It is listed
// after the record is created.
void record_scope::create(const char* name, int a, int b, int c, int d, int slots) {
  drec_create(name, a, b, c, d, slots);
  names_.push_back(name);
}

// The 0 on the other processes keeps sums such as norm2 at 0 there, and the energy quotient (eR +
// eG) / (1 + nT) becomes 0 / 1 instead of an undefined value.
double dot_doubles(const char* X, const char* Y, int N, int V) {
  double out = 0.0;
  drec_dot_distributed(X, Y, &out, 0, 0, 1, N, V);
  return run_state.master ? out : 0.0;
}

double dot_singles(const char* X, const char* Y, int N, int V) {
  double out = 0.0;
  drec_dot2_replicated(X, Y, &out, 0, 0, 1, V, N);
  return run_state.master ? out : 0.0;
}

// The argument is overwritten by the value of process 0, so what the other processes pass in does
// not matter.
double broadcast(double x) {
  message(&x, 1, MSG_DOUBLE, 0, 'b');
  return x;
}

int broadcast(int x) {
  message(&x, 1, MSG_INT, 0, 'b');
  return x;
}

void add_doubles(const char* Z, const char* Y, double w, int N, int V) {
  drec_combine_square_blocks(Z, Y, &w, 0, 0, 1, 1.0, N, V, 0);
}

void add_singles(const char* Z, const char* Y, double w, int N, int V) {
  drec_combine_replicated(Z, Y, &w, 0, 0, 1, 1.0, V, N);
}

// The factor 0.0 drops the old Z, where add_doubles keeps it with 1.0.
void set_doubles(const char* Z, const char* Y, double w, int N, int V) {
  drec_combine_square_blocks(Z, Y, &w, 0, 0, 1, 0.0, N, V, 0);
}

void set_singles(const char* Z, const char* Y, double w, int N, int V) {
  drec_combine_replicated(Z, Y, &w, 0, 0, 1, 0.0, V, N);
}

// The same combination as denominator_step, but with factor 0.0 on the target: the old contents of
// X do not enter. Y1 is used only when X1 is given.
void first_order(const char* X2, const char* Y2, const char* X1, const char* Y1, const char* eo,
                 const char* ev, int N, int V) {
  if (X1) drec_singles_denominator_combine(X1, Y1, eo, ev, N, V, 0.0, -1.0, -1);
  drec_doubles_denominator_combine(X2, Y2, eo, ev, N, V, 0.0, -1.0, -1);
}

namespace {

// The K slots of the vectors and their residuals or images that the DIIS
// and Ritz histories keep (the two are not used together).
void create_slot_records(record_scope& records, int N, int V, int K, bool singles) {
  if (singles) {
    records.create_replicated(rec::dcc_T1K, V, N, K);
    records.create_replicated(rec::dcc_G1K, V, N, K);
  }
  records.create_doubles(rec::dcc_T2K, N, V, K);
  records.create_doubles(rec::dcc_G2K, N, V, K);
}

} // namespace

// B_ holds the lower triangle of the K x K overlaps, K (K + 1) / 2 numbers: 6 for K = 3.
diis_history::diis_history(int N, int V, int K, bool singles, bool scaled)
    : N_(N), V_(V), K_(K), singles_(singles), scaled_(scaled),
      B_(static_cast<std::size_t>(K) * static_cast<std::size_t>(K + 1) / 2, 0.0),
      c_(static_cast<std::size_t>(K), 0.0) {
  create_slot_records(records_, N, V, K, singles);
}

// T and G must belong to the same pass, since the weights found from the residuals are applied to
// both.
void diis_history::extrapolate(const vector_parts& v) {
  const double one = 1.0;
  const int s = slot_;
  drec_combine_square_blocks(rec::dcc_T2K, v.T2, &one, s, 0, 1, 0.0, N_, V_, 0);
  drec_combine_square_blocks(rec::dcc_G2K, v.G2, &one, s, 0, 1, 0.0, N_, V_, 0);
  if (singles_) {
    drec_combine_replicated(rec::dcc_T1K, v.T1, &one, s, 0, 1, 0.0, V_, N_);
    drec_combine_replicated(rec::dcc_G1K, v.G1, &one, s, 0, 1, 0.0, V_, N_);
  }
  // Until the history is full the current slot is the last one in use (m = s + 1). Afterwards m
  // stays at K and slot s replaces the oldest pass.
  const int m = filled_ = std::min(K_, filled_ + 1);
  std::vector<double> row(static_cast<std::size_t>(m), 0.0), row1(row);
  // Only the overlaps with slot s have changed; the others are still valid in B_. Without singles
  // row1 stays 0.
  drec_dot_distributed(rec::dcc_G2K, rec::dcc_G2K, row.data(), 0, s, m, N_, V_);
  if (singles_) drec_dot2_replicated(rec::dcc_G1K, rec::dcc_G1K, row1.data(), 0, s, m, V_, N_);
  double* B = B_.data();
  double* c = c_.data();
  if (run_state.master) {
    for (int k = 0; k < m; ++k) {
      const int hi = std::max(k, s), lo = std::min(k, s);
      const std::size_t at = static_cast<std::size_t>(k);
      // Overlap of slots k and s in the packed triangle, larger index first. With K = 3 and s = 0
      // reused, k = 0, 1, 2 go to places 0, 1 and 3.
      B[hi * (hi + 1) / 2 + lo] = row[at] + row1[at];
    }
    // The packed matrix of the m slots in use is the leading part of B.
    if (scaled_)
      diis_coefficients_scaled(B, c, m);
    else
      diis_coefficients(B, c, m);
    diis_print(c, s, m);
  }
  // The weights are computed on the master only and are not broadcast, as the combination takes
  // them from there.
  drec_combine_square_blocks(v.T2, rec::dcc_T2K, c, 0, 0, m, 0.0, N_, V_, 0);
  drec_combine_square_blocks(v.G2, rec::dcc_G2K, c, 0, 0, m, 0.0, N_, V_, 0);
  if (singles_) {
    drec_combine_replicated(v.T1, rec::dcc_T1K, c, 0, 0, m, 0.0, V_, N_);
    drec_combine_replicated(v.G1, rec::dcc_G1K, c, 0, 0, m, 0.0, V_, N_);
  }
  slot_ = s + 1 == K_ ? 0 : s + 1;
}

ritz_history::ritz_history(int N, int V, int K, bool singles, bool linear)
    : N_(N), V_(V), K_(K), singles_(singles), linear_(linear),
      S_(static_cast<std::size_t>(K) * static_cast<std::size_t>(K), 0.0), M_(S_),
      h_(static_cast<std::size_t>(K), 0.0) {
  create_slot_records(records_, N, V, K, singles);
}

// G must already be shifted by the same E that is passed in, or the image H T recovered from it is
// wrong.
double ritz_history::extrapolate(const vector_parts& v, double E, const char* R1,
                                 const char* R2) {
  const double one = 1.0, minus = -1.0;
  const int s = slot_;
  // H T = G + E T - R into slot s.
  drec_combine_square_blocks(rec::dcc_T2K, v.T2, &one, s, 0, 1, 0.0, N_, V_, 0);
  // Factor 0.0 clears what an earlier pass left in the slot; the next two calls add to it with
  // 1.0.
  drec_combine_square_blocks(rec::dcc_G2K, v.G2, &one, s, 0, 1, 0.0, N_, V_, 0);
  drec_combine_square_blocks(rec::dcc_G2K, v.T2, &E, s, 0, 1, 1.0, N_, V_, 0);
  drec_combine_square_blocks(rec::dcc_G2K, R2, &minus, s, 0, 1, 1.0, N_, V_, 0);
  if (singles_) {
    drec_combine_replicated(rec::dcc_T1K, v.T1, &one, s, 0, 1, 0.0, V_, N_);
    drec_combine_replicated(rec::dcc_G1K, v.G1, &one, s, 0, 1, 0.0, V_, N_);
    drec_combine_replicated(rec::dcc_G1K, v.T1, &E, s, 0, 1, 1.0, V_, N_);
    drec_combine_replicated(rec::dcc_G1K, R1, &minus, s, 0, 1, 1.0, V_, N_);
  }
  // Taken before T is replaced below: it is the coupling of the stored vector with the reference,
  // kept in h_ for slot s.
  const double hs = inhomogeneity_product(v, R1, R2, N_, V_);
  const int m = filled_ = std::min(K_, filled_ + 1);
  const std::size_t mm = static_cast<std::size_t>(m);
  std::vector<double> tt(mm, 0.0), th(mm, 0.0), ht(mm, 0.0), t1(mm, 0.0), th1(mm, 0.0),
      ht1(mm, 0.0);
  // Row and column of slot s are both computed, th[k] = <T_k|H T_s> and ht[k] = <T_s|H T_k>,
  // because they differ when the images hold terms not linear in T.
  drec_dot_distributed(rec::dcc_T2K, rec::dcc_T2K, tt.data(), 0, s, m, N_, V_);
  drec_dot_distributed(rec::dcc_T2K, rec::dcc_G2K, th.data(), 0, s, m, N_, V_);
  drec_dot_distributed(rec::dcc_G2K, rec::dcc_T2K, ht.data(), 0, s, m, N_, V_);
  if (singles_) {
    drec_dot2_replicated(rec::dcc_T1K, rec::dcc_T1K, t1.data(), 0, s, m, V_, N_);
    drec_dot2_replicated(rec::dcc_T1K, rec::dcc_G1K, th1.data(), 0, s, m, V_, N_);
    drec_dot2_replicated(rec::dcc_G1K, rec::dcc_T1K, ht1.data(), 0, s, m, V_, N_);
  }
  // Weights of the Ritz vector (m), its energy and whether it was found.
  std::vector<double> c(mm + 2, 0.0);
  if (run_state.master) {
    const std::size_t K = static_cast<std::size_t>(K_), ss = static_cast<std::size_t>(s);
    h_[ss] = hs;
    for (std::size_t k = 0; k < mm; ++k) {
      S_[K * ss + k] = S_[K * k + ss] = tt[k] + t1[k];
      // M_[K l + k] = <T_k|H T_l>.
      M_[K * ss + k] = th[k] + th1[k];
      M_[K * k + ss] = ht[k] + ht1[k];
    }
    std::vector<double> S(mm * (mm + 1) / 2), M(linear_ ? S.size() : mm * mm);
    // The stored matrices have stride K, the solver wants them dense in m. With K = 4 and m = 2,
    // element r = 1, q = 0 moves from S_[4] to S[1], and in the general case from M_[4] to M[2].
    for (std::size_t r = 0; r < mm; ++r)
      for (std::size_t q = 0; q < mm; ++q) {
        if (q <= r) S[r * (r + 1) / 2 + q] = S_[K * r + q];
        if (!linear_)
          M[q + mm * r] = M_[K * r + q];
        else if (q <= r) // the symmetric part
          M[r * (r + 1) / 2 + q] = 0.5 * (M_[K * r + q] + M_[K * q + r]);
      }
    const reference_ritz_result ritz =
        linear_ ? reference_ritz_lowest(S.data(), h_.data(), M.data(), m)
                : reference_ritz_lowest_general(S.data(), h_.data(), M.data(), m);
    for (std::size_t k = 0; k < mm; ++k) c[k] = ritz.c[k];
    c[mm] = ritz.found ? ritz.energy : E;
    c[mm + 1] = ritz.found ? 1.0 : 0.0;
  }
  // Weights, energy and flag travel together, so every process takes the same branch below and
  // returns the same energy.
  message(c.data(), m + 2, MSG_DOUBLE, 0, 'b');
  slot_ = s + 1 == K_ ? 0 : s + 1;
  const double e = c[mm];
  // The slot has already advanced, so the pass stays in the history although T and G are left as
  // they were.
  if (c[mm + 1] == 0.0) return e;
  // T = sum c T_k, G = R + sum c H T_k - e T.
  const double minus_e = -e;
  // The new T comes first, because the last term of G uses it. R enters with weight 1, the
  // coefficient of the reference.
  drec_combine_square_blocks(v.T2, rec::dcc_T2K, c.data(), 0, 0, m, 0.0, N_, V_, 0);
  drec_combine_square_blocks(v.G2, R2, &one, 0, 0, 1, 0.0, N_, V_, 0);
  drec_combine_square_blocks(v.G2, rec::dcc_G2K, c.data(), 0, 0, m, 1.0, N_, V_, 0);
  drec_combine_square_blocks(v.G2, v.T2, &minus_e, 0, 0, 1, 1.0, N_, V_, 0);
  if (singles_) {
    drec_combine_replicated(v.T1, rec::dcc_T1K, c.data(), 0, 0, m, 0.0, V_, N_);
    drec_combine_replicated(v.G1, R1, &one, 0, 0, 1, 0.0, V_, N_);
    drec_combine_replicated(v.G1, rec::dcc_G1K, c.data(), 0, 0, m, 1.0, V_, N_);
    drec_combine_replicated(v.G1, v.T1, &minus_e, 0, 0, 1, 1.0, V_, N_);
  }
  return e;
}

void report_not_converged(const char* method, int passes, double residual, double threshold) {
  if (!run_state.master) return;
  std::printf(" %s: not converged in %d iterations (residual %.3e above the threshold %.1e)\n",
              method, passes, residual, threshold);
  std::fflush(stdout);
}

// Meant for every process: r.converged comes from a broadcast flag in the loops, so all of them
// stop or none does.
void require_converged(const dcc_solver_result& r, const char* equations, const char* limit) {
  if (r.converged) return;
  run_stop_not_converged(equations, r.passes, "iterations", limit, r.residual);
}

double norm2(const vector_parts& v, int N, int V) {
  double x = dot_doubles(v.T2, v.T2, N, V);
  if (v.T1) x += dot_singles(v.T1, v.T1, N, V);
  return x;
}

double inhomogeneity_product(const vector_parts& v, const char* R1, const char* R2, int N,
                             int V) {
  double x = dot_doubles(v.T2, R2, N, V);
  if (v.T1) x += dot_singles(v.T1, R1, N, V);
  return x;
}

// T1 alone decides whether there is a singles part, here and in the products around it; G1 must be
// set whenever T1 is.
void shift_residual(const vector_parts& v, double E, int N, int V) {
  add_doubles(v.G2, v.T2, -E, N, V);
  if (v.T1) add_singles(v.G1, v.T1, -E, N, V);
}

double residual_norm2(const vector_parts& v, int N, int V) {
  double x = dot_doubles(v.G2, v.G2, N, V);
  if (v.T1) x += dot_singles(v.G1, v.G1, N, V);
  return x;
}

double residual_product(const vector_parts& v, int N, int V) {
  double x = dot_doubles(v.T2, v.G2, N, V);
  if (v.T1) x += dot_singles(v.T1, v.G1, N, V);
  return x;
}

// Factor 1.0 keeps T and -1.0 subtracts G / D. G must be the residual that belongs to this T, so
// after an extrapolation both have to be the extrapolated ones.
void denominator_step(const vector_parts& v, const char* eo, const char* ev, int N, int V) {
  drec_doubles_denominator_combine(v.T2, v.G2, eo, ev, N, V, 1.0, -1.0, -1);
  if (v.T1) drec_singles_denominator_combine(v.T1, v.G1, eo, ev, N, V, 1.0, -1.0, -1);
}

fock_basis_step::fock_basis_step(const char* Foo, const char* Fvv, int N, int V) : N_(N), V_(V) {
  records_.create_replicated(rec::dcc_Uoo_fock, N, N);
  records_.create_replicated(rec::dcc_Uvv_fock, V, V);
  records_.create_replicated(rec::dcc_eo_fock, N, 1);
  records_.create_replicated(rec::dcc_ev_fock, V, 1);
  records_.create_doubles(rec::dcc_XVVOO_fock, N, V);
  records_.create_doubles(rec::dcc_YVVOO_fock, N, V);
  records_.create_doubles(rec::dcc_ZVVOO_fock, N, V);
  // The records above are created on every process, but the master alone diagonalises and writes
  // them.
  if (!run_state.master) return;
  // Eigenvectors (column k of U at U[k n]) and eigenvalues of each block.
  auto diagonalise = [](const char* F, const char* U, const char* e, int n) {
    // An empty occupied or virtual space has nothing to read or diagonalise.
    if (n < 1) return;
    std::vector<double> f(static_cast<std::size_t>(n) * n), p, u(f.size()), w(n);
    rec_read(F, 0, f.data(), 8 * static_cast<std::int64_t>(f.size()));
    // Packs the lower triangle row by row, averaging F(i,j) and F(j,i) since the eigensolver sees
    // one triangle only. For n = 2 the order is F00, (F01 + F10) / 2, F11.
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) p.push_back(0.5 * (f[i + std::size_t(n) * j] + f[j + std::size_t(n) * i]));
    eig_jacobi(p.data(), u.data(), w.data(), n, 0);
    rec_write(U, 0, u.data(), 8 * static_cast<std::int64_t>(u.size()));
    rec_write(e, 0, w.data(), 8 * static_cast<std::int64_t>(n));
  };
  diagonalise(Foo, rec::dcc_Uoo_fock, rec::dcc_eo_fock, N);
  diagonalise(Fvv, rec::dcc_Uvv_fock, rec::dcc_ev_fock, V);
}

void fock_basis_step::transform(const char* Z, const char* X, const char* W, bool forward) const {
  // Each half carries the first virtual and the first occupied index of
  // every pair block, then exchanges the two halves of each pair
  // (Z(ab, ij) <- Z(ba, ji)): after two halves all four indices are carried.
  const int code = forward ? 1 : -1;
  // The first half reads X and the second reads the Z just written. W is overwritten in both and
  // must be a different record from X and Z.
  const char* from = X;
  for (int half = 0; half < 2; ++half) {
    drec_matrix_times_vv_slabs(W, from, rec::dcc_Uvv_fock, N_, V_, code, 1.0, 0.0);
    drec_vv_slabs_times_matrix(Z, W, rec::dcc_Uoo_fock, N_, V_, code, 1.0, 0.0);
    drec_symmetrize_pairs(Z, N_, V_, 1);
    from = Z;
  }
}

// The X record serves as work space on the way forward and is then the source on the way back,
// which is why the second transform needs a third record.
void fock_basis_step::apply(const vector_parts& v, const char* domains) const {
  const char* X = rec::dcc_XVVOO_fock;
  const char* Y = rec::dcc_YVVOO_fock;
  transform(Y, v.G2, X, true);
  // Here A is diagonal: with virtual energies 0.5 and 0.7 and occupied ones -0.4 and -0.6 the
  // denominator is 2.2, so a residual element of 0.22 gives a step of 0.1.
  drec_doubles_denominator_combine(X, Y, rec::dcc_eo_fock, rec::dcc_ev_fock, N_, V_, 0.0, 1.0, -1);
  transform(Y, X, rec::dcc_ZVVOO_fock, false);
  // The domains refer to the local orbitals, so the mask can only follow the transform back. It
  // acts on the step, not on the T already there.
  if (domains) dcc_mask_pair_domains(Y, domains, N_, V_);
  add_doubles(v.T2, Y, -1.0, N_, V_);
}

} // namespace talvero::ccs
