#include "analysis/minimal_basis/minimal_basis_analysis.hpp"

#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/eigen_sort.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/matrix_storage.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/record_name.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

i64 packed_len(i64 n) { return n > 0 ? n * (n + 1) / 2 : 0; }

// Work space of one analysis: carved from one memory-stack block on the
// master; the other processes get null pointers (their operands of the
// collective products are not read).
class MasterWork {
public:
  explicit MasterWork(i64 doubles)
      : base_(run_state.master ? static_cast<double*>(mem(nullptr, doubles * 8, 1)) : nullptr) {}
  ~MasterWork() {
    if (base_) mem(base_, 0, -1);
  }
  MasterWork(const MasterWork&) = delete;
  MasterWork& operator=(const MasterWork&) = delete;
  double* take(i64 doubles) {
    double* p = base_ ? base_ + used_ : nullptr;
    used_ += doubles > 0 ? doubles : 0;
    return p;
  }

private:
  double* base_;
  i64 used_ = 0;
};

// Inverse square root of a packed positive matrix N (order m, destroyed):
// eigenvectors scaled by |lambda|^(-1/4), Ni = sum u u^T (packed).
// U (m x m) and lam (m) are work arrays.
void inverse_sqrt(double* N, double* U, double* lam, double* Ni, int m) {
  eig_sym_mpi(N, U, lam, m);
  if (run_state.master) mat_scale_rows_pow(U, lam, m, m, 2);
  mat_mult(U, U, Ni, m, m, m, 1.0, 0.0, 1, -1, 0);
}

// Orders idx by descending v[idx]: an exchange sort that moves an index
// forward only when its value is strictly larger.
void exchange_sort_descending(std::vector<int>& idx, const double* v) {
  const std::size_t N = idx.size();
  for (std::size_t a = 0; a + 1 < N; ++a)
    for (std::size_t b = a + 1; b < N; ++b)
      if (v[idx[b]] > v[idx[a]]) std::swap(idx[a], idx[b]);
}

// Squared norms of the count columns (length len) of X.
void column_norms2(double* w, const double* X, i64 len, int count) {
  for (int l = 0; l < count; ++l) w[l] = vec_dot(X + l * len, X + l * len, len);
}

// The positions 0 ... count-1 with mark set first, then the others, each
// group in increasing position.
std::vector<int> marked_first(const std::vector<char>& mark) {
  std::vector<int> order;
  order.reserve(mark.size());
  for (int pass = 1; pass >= 0; --pass)
    for (std::size_t i = 0; i < mark.size(); ++i)
      if ((mark[i] != 0) == (pass == 1)) order.push_back(static_cast<int>(i));
  return order;
}

// dst column l = src column order[l] (columns of len doubles), and the
// values likewise when given.
void gather_columns(double* dst, const double* src, const std::vector<int>& order, i64 len,
                    double* vdst = nullptr, const double* vsrc = nullptr) {
  for (std::size_t l = 0; l < order.size(); ++l) {
    vec_copy(dst + static_cast<i64>(l) * len, src + order[l] * len, len);
    if (vdst) vdst[l] = vsrc[order[l]];
  }
}

} // namespace

void orth_rec_minimal_basis_fock(record_name<double> U_out, record_name<double> e_out, record_name<double> C_rec,
                                 record_name<double> p_rec, record_name<double> B_rec, record_name<double> S_rec, int n,
                                 int h) {
  if (n < 1 || h < 1) return;
  const i64 nn = n, hh = h, nh = nn * hh;
  MasterWork w(packed_len(nn) + 5 * nh + nn * nn + nn + 3 * packed_len(hh) + hh * hh + hh);
  double* S = w.take(packed_len(nn));
  double* B = w.take(nh);
  double* W = w.take(nh);  // S B
  double* W2 = w.take(nh); // S B' = S B M^(-1/2)
  double* Y = w.take(nh);  // Phi^T S B'
  double* Yp = w.take(nh); // rows scaled by the energies
  double* Phi = w.take(nn * nn);
  double* p = w.take(nn);
  double* M = w.take(packed_len(hh));
  double* Mi = w.take(packed_len(hh));
  double* G = w.take(packed_len(hh));
  double* U = w.take(hh * hh);
  double* lam = w.take(hh);
  if (run_state.master) {
    rec_read(S_rec, 0, S, packed_len(nn) * 8);
    rec_read(B_rec, 0, B, nh * 8);
    rec_read(C_rec, 0, Phi, nn * nn * 8);
    rec_read(p_rec, 0, p, nn * 8);
  }
  mat_mult(S, B, W, n, n, h, 1.0, 0.0, 0, 1, 1);
  mat_mult(B, W, M, h, n, h, 1.0, 0.0, -1, 1, 0);
  inverse_sqrt(M, U, lam, Mi, h);
  mat_mult(W, Mi, W2, n, h, h, 1.0, 0.0, 1, 0, 1);
  mat_mult(Phi, W2, Y, n, n, h, 1.0, 0.0, -1, 1, 1);
  if (run_state.master) {
    // Row i of Y (orbital i) times its energy p_i.
    vec_copy(Yp, Y, nh);
    mat_scale_columns(Yp, nullptr, p, n, h);
  }
  mat_mult(Y, Yp, G, h, n, h, 1.0, 0.0, -1, 1, 0);
  eig_sym_mpi(G, U, lam, h);
  if (run_state.master) {
    rec_write(U_out, 0, U, hh * hh * 8);
    rec_write(e_out, 0, lam, hh * 8);
  }
}

void orth_rec_minimal_valence_fock(record_name<double> U_out, record_name<double> e_out, record_name<double> C_rec,
                                   record_name<double> p_rec, record_name<double> B_rec, record_name<double> S_rec, int n,
                                   int j, int c, int k) {
  if (n < 1 || c < 1) return;
  j = std::max(j, 0);
  k = std::max(k, 0);
  const int nb = j + c, no = j + k, nvirt = n - no;
  const i64 nn = n, cc = c, kk = k, jj = j;
  MasterWork w(packed_len(nn) + 2 * nn * nb + nn * nn + 2 * nn + jj * nn + 3 * cc * nn +
               3 * cc * kk + cc * kk + 3 * packed_len(kk) + kk * kk + kk + packed_len(cc) +
               cc * cc + cc + kk * cc + cc * cc + cc);
  double* S = w.take(packed_len(nn));
  double* B = w.take(nn * nb);
  double* W = w.take(nn * nb);
  double* Phi = w.take(nn * nn);
  double* p = w.take(nn);
  double* p2 = w.take(nn); // energies in the rearranged order
  double* Pj = w.take(jj * nn);
  double* Pc = w.take(cc * nn);
  double* Pc2 = w.take(cc * nn); // rearranged columns
  double* Pvs = w.take(cc * nn); // energy-weighted virtual columns
  double* YQY = w.take(3 * cc * kk); // [Y Q' Y], c x k each
  double* Qpp = w.take(cc * kk);
  double* N = w.take(packed_len(kk));
  double* Ni = w.take(packed_len(kk));
  double* Z = w.take(packed_len(kk));
  double* UN = w.take(kk * kk);
  double* lamN = w.take(kk);
  double* F = w.take(packed_len(cc));
  double* U = w.take(cc * cc);
  double* ev = w.take(cc);
  double* O = w.take(kk * cc);
  double* U2 = w.take(cc * cc);
  double* ev2 = w.take(cc);
  double* Y = YQY;
  double* Qp = YQY ? YQY + cc * kk : nullptr;
  double* Q = Pc2 ? Pc2 + jj * cc : nullptr;

  if (run_state.master) {
    rec_read(S_rec, 0, S, packed_len(nn) * 8);
    rec_read(B_rec, 0, B, nn * nb * 8);
  }
  mat_mult(S, B, W, n, n, nb, 1.0, 0.0, 0, 1, 1);
  if (run_state.master) {
    rec_read(C_rec, 0, Phi, nn * nn * 8);
    rec_read(p_rec, 0, p, nn * 8);
  }
  mat_mult(W, Phi, Pj, j, n, n, 1.0, 0.0, -1, 1, 1);
  mat_mult(W ? W + jj * nn : nullptr, Phi, Pc, c, n, n, 1.0, 0.0, -1, 1, 1);

  if (run_state.master) {
    // Core selection: the j occupied orbitals with the largest projection
    // on the core functions; core first, then the other occupied ones,
    // then the virtuals, each group in orbital order.
    std::vector<double> s(no);
    column_norms2(s.data(), Pj, jj, no);
    std::vector<int> idx(no);
    for (int i = 0; i < no; ++i) idx[i] = i;
    exchange_sort_descending(idx, s.data());
    std::vector<char> core(no, 0);
    for (int i = 0; i < j && i < no; ++i) core[idx[i]] = 1;
    std::vector<int> order = marked_first(core);
    for (int i = no; i < n; ++i) order.push_back(i);
    gather_columns(Pc2, Pc, order, cc, p2, p);
  }

  // Orthonormalised valence projections of the non-core occupied orbitals.
  mat_mult(Q, Q, N, k, c, k, 1.0, 0.0, -1, 1, 0);
  inverse_sqrt(N, UN, lamN, Ni, k);
  mat_mult(Q, Ni, Qp, c, k, k, 1.0, 0.0, 1, 0, 1);

  // Virtual operator F = sum_v e_v P_v P_v^T, projected off Q'.
  const double* Pv = Pc2 ? Pc2 + static_cast<i64>(no) * cc : nullptr;
  if (run_state.master) {
    vec_copy(Pvs, Pv, cc * nvirt);
    mat_scale_rows(Pvs, nullptr, p2 + no, c, nvirt);
  }
  mat_mult(Pvs, Pv, F, c, nvirt, c, 1.0, 0.0, 1, -1, 0);
  mat_mult(F, Qp, Y, c, c, k, 1.0, 0.0, 0, 1, 1);
  mat_mult(Qp, Y, Z, k, c, k, 1.0, 0.0, -1, 1, 0);
  mat_mult(Qp, Z, Y, c, k, k, -0.5, 1.0, 1, 0, 1);
  if (run_state.master) vec_copy(YQY + 2 * cc * kk, Y, cc * kk);
  // F -= Y Q'^T + Q' Y^T as one symmetric product [Y Q'] [Q' Y]^T.
  mat_mult(YQY, YQY ? YQY + cc * kk : nullptr, F, c, 2 * k, c, -1.0, 1.0, 1, -1, 0);

  // Occupied part: F += Q' diag(e_occ) Q'^T.
  if (run_state.master) {
    vec_copy(Qpp, Qp, cc * kk);
    mat_scale_rows(Qpp, nullptr, p2 + j, c, k);
  }
  mat_mult(Qpp, Qp, F, c, k, c, 1.0, 1.0, 1, -1, 0);
  eig_sym_mpi(F, U, ev, c);
  mat_mult(Qp, U, O, k, c, c, 1.0, 0.0, -1, 1, 1);

  if (run_state.master) {
    std::vector<double> wgt(c);
    column_norms2(wgt.data(), O, kk, c);
    std::vector<int> idx(c);
    for (int l = 0; l < c; ++l) idx[l] = l;
    exchange_sort_descending(idx, wgt.data());
    std::vector<char> occ(c, 0);
    for (int l = 0; l < k && l < c; ++l) occ[idx[l]] = 1;
    gather_columns(U2, U, marked_first(occ), cc, ev2, ev);
    rec_write(U_out, 0, U2, cc * cc * 8);
    rec_write(e_out, 0, ev2, cc * 8);
  }
}

void orth_rec_split_virtuals(record_name<double> out_rec, record_name<double> C_rec, record_name<double> F_rec,
                             record_name<double> B_rec, record_name<double> M_rec, int j, int n, int mb) {
  if (n < 1) return;
  j = std::clamp(j, 0, n);
  mb = std::max(mb, 0);
  const int nv = n - j, mv = std::clamp(mb - j, 0, nv);
  const i64 nn = n, vv = nv, bb = mb, mm = mv;
  MasterWork w(nn * nn + nn * bb + packed_len(bb) + packed_len(nn) + bb * bb + bb + 2 * vv * bb +
               packed_len(bb) + bb * bb + bb + 3 * vv * mm + packed_len(mm) + nn * vv +
               packed_len(vv) + vv * vv + vv + mm * vv);
  double* C = w.take(nn * nn);
  double* B = w.take(nn * bb);
  double* M = w.take(packed_len(bb));
  double* F = w.take(packed_len(nn));
  double* X = w.take(bb * bb);
  double* lamM = w.take(bb);
  double* P = w.take(vv * bb);
  double* PX = w.take(vv * bb);
  double* G = w.take(packed_len(bb));
  double* UG = w.take(bb * bb);
  double* g = w.take(bb);
  double* YZY = w.take(3 * vv * mm); // [Y' Z Y'], nv x mv each
  double* Wm = w.take(packed_len(mm));
  double* FC = w.take(nn * vv); // F C_v, then C_v U_F
  double* Fv = w.take(packed_len(vv));
  double* UF = w.take(vv * vv);
  double* ev = w.take(vv);
  double* O = w.take(mm * vv);
  double* Cv = C ? C + static_cast<i64>(j) * nn : nullptr;
  double* Yp = YZY;
  double* Z = YZY ? YZY + vv * mm : nullptr;

  if (run_state.master) {
    rec_read(C_rec, 0, C, nn * nn * 8);
    rec_read(B_rec, 0, B, nn * bb * 8);
    rec_read(M_rec, 0, M, packed_len(bb) * 8);
    rec_read(F_rec, 0, F, packed_len(nn) * 8);
  }
  // X = M^(-1/2)-type basis: eigenvectors scaled by |lambda|^(-1/2).
  eig_sym_mpi(M, X, lamM, mb);
  if (run_state.master) mat_scale_rows_pow(X, lamM, mb, mb, 1);
  mat_mult(Cv, B, P, nv, n, mb, 1.0, 0.0, -1, 1, 1);
  mat_mult(P, X, PX, nv, mb, mb, 1.0, 0.0, 1, 1, 1);
  mat_mult(PX, PX, G, mb, nv, mb, 1.0, 0.0, -1, 1, 0);
  eig_sym_mpi(G, UG, g, mb);
  if (run_state.master) {
    eig_sort_vectors(UG, g, mb, mb, -1);
    mat_scale_rows_pow(UG, g, mb, mv, 1);
  }
  // Y': orthonormal coordinates (in C_v) of the part overlapping B most.
  mat_mult(PX, UG, Yp, nv, mb, mv, 1.0, 0.0, 1, 1, 1);

  mat_mult(F, Cv, FC, n, n, nv, 1.0, 0.0, 0, 1, 1);
  mat_mult(Cv, FC, Fv, nv, n, nv, 1.0, 0.0, -1, 1, 0);
  mat_mult(Fv, Yp, Z, nv, nv, mv, 1.0, 0.0, 0, 1, 1);
  mat_mult(Yp, Z, Wm, mv, nv, mv, 1.0, 0.0, -1, 1, 0);
  mat_mult(Yp, Wm, Z, nv, mv, mv, -1.0, 1.0, 1, 0, 1);
  if (run_state.master) vec_copy(YZY + 2 * vv * mm, Yp, vv * mm);
  // F_v -= Y' Z^T + Z Y'^T as one symmetric product [Y' Z] [Z Y']^T.
  mat_mult(YZY, Z, Fv, nv, 2 * mv, nv, -1.0, 1.0, 1, -1, 0);
  eig_sym_mpi(Fv, UF, ev, nv);
  mat_mult(Yp, UF, O, mv, nv, nv, 1.0, 0.0, -1, 1, 1);
  mat_mult(Cv, UF, FC, n, nv, nv, 1.0, 0.0, 1, 1, 1);

  if (run_state.master) {
    std::vector<double> wgt(nv);
    column_norms2(wgt.data(), O, mm, nv);
    std::vector<char> big(nv, 0);
    for (int l = 0; l < nv; ++l) big[l] = wgt[l] >= 0.5;
    gather_columns(Cv, FC, marked_first(big), nn);
    // The first j orbitals unchanged, then the nv new ones: one write, so
    // that a missing out_rec is created with its full size.
    rec_write(out_rec, 0, C, nn * nn * 8);
  }
}

void orth_rec_split_virtuals_blocked(record_name<double> out_rec, record_name<double> C_rec, record_name<double> F_rec,
                                     record_name<double> B_rec, record_name<double> M_rec, int j, int n, int mb) {
  if (n < 1) return;
  j = std::clamp(j, 0, n);
  mb = std::max(mb, 0);
  const int nv = n - j, mv = std::clamp(mb - j, 0, nv);
  const i64 nn = n, vv = nv, bb = mb;
  MasterWork w(nn * nn + 2 * nn * bb + packed_len(bb) + bb * bb + bb + 2 * packed_len(nn) +
               nn * vv + packed_len(vv) + vv * vv + vv);
  double* C = w.take(nn * nn);
  double* B = w.take(nn * bb);
  double* B2 = w.take(nn * bb);
  double* M = w.take(packed_len(bb));
  double* X = w.take(bb * bb);
  double* lamM = w.take(bb);
  double* D = w.take(packed_len(nn)); // B' B'^T, later F
  double* F = w.take(packed_len(nn));
  double* T = w.take(nn * vv); // D C_v, F C_v, C_v U
  double* G = w.take(packed_len(vv));
  double* U = w.take(vv * vv);
  double* ev = w.take(vv);
  double* Cv = C ? C + static_cast<i64>(j) * nn : nullptr;

  if (run_state.master) {
    rec_read(M_rec, 0, M, packed_len(bb) * 8);
    rec_read(B_rec, 0, B, nn * bb * 8);
    rec_read(C_rec, 0, C, nn * nn * 8);
  }
  eig_sym_mpi(M, X, lamM, mb);
  if (run_state.master) mat_scale_rows_pow(X, lamM, mb, mb, 1);
  mat_mult(B, X, B2, n, mb, mb, 1.0, 0.0, 1, 1, 1);
  mat_mult(B2, B2, D, n, mb, n, 1.0, 0.0, 1, -1, 0);
  // Virtuals ordered by their weight in the span of B.
  mat_mult(D, Cv, T, n, n, nv, 1.0, 0.0, 0, 1, 1);
  mat_mult(Cv, T, G, nv, n, nv, 1.0, 0.0, -1, 1, 0);
  eig_sym_mpi(G, U, ev, nv);
  if (run_state.master) eig_sort_vectors(U, ev, nv, nv, -1);
  mat_mult(Cv, U, T, n, nv, nv, 1.0, 0.0, 1, 1, 1);
  if (run_state.master) {
    vec_copy(Cv, T, nn * vv);
    rec_read(F_rec, 0, F, packed_len(nn) * 8);
  }
  mat_mult(F, Cv, T, n, n, nv, 1.0, 0.0, 0, 1, 1);
  mat_mult(Cv, T, G, nv, n, nv, 1.0, 0.0, -1, 1, 0);
  if (run_state.master) {
    // Drop the coupling of the first mv virtuals with the others.
    vec_fill(T, static_cast<i64>(mv) * (nv - mv), 0.0);
    mat_block_copy(G, T, nv, nv, 0, 0, mv, mv, nv - mv, 0);
  }
  eig_sym_mpi(G, U, ev, nv);
  if (run_state.master) {
    eig_sort_vectors(U, ev, nv, nv, 0);
    eig_sort_vectors(U, ev, nv, mv, 1);
    eig_sort_vectors(U + static_cast<i64>(mv) * vv, ev + mv, nv, nv - mv, 1);
  }
  mat_mult(Cv, U, T, n, nv, nv, 1.0, 0.0, 1, 1, 1);
  if (run_state.master) {
    // The first j orbitals unchanged, then the nv new ones (one write).
    vec_copy(Cv, T, nn * vv);
    rec_write(out_rec, 0, C, nn * nn * 8);
    std::printf("ev:\n");
    out_print_matrix(ev, 1, nv, 0);
    std::printf("Cnv:\n");
    out_print_matrix(Cv, n, nv, 0);
  }
}

} // namespace talvero
