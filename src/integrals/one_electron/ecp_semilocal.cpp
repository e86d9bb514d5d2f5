// Semi-local term of the effective core potentials,
//   U_SL = sum over channels lambda < L_C of U_lambda(|r - C|) sum_mu
//          |lambda mu><lambda mu|,
// as the 48-point radial quadrature of the products of exact angular
// projections: <m|U_SL|n> = sum_i sum_(lambda,mu) P^m(r_i) Zw P^n(r_i),
// Zw = 4 pi w_i r_i^2 U_lambda(r_i). The radial points are dealt over the
// processes; per ECP atom each basis atom's projections are formed once for
// all owned points, and an atom pair is one matrix product over them.
// Gradients add the centre derivatives of the projections; the derivative
// with respect to C follows from translational invariance.
#include "integrals/one_electron/ecp_integrals.hpp"

#include "integrals/nuclear/hessian_accumulation.hpp"
#include "integrals/one_electron/ecp_projections.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/ecp_record.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/matrix_storage.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/timers.hpp"

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Every public function below passes its label to timer_op with '-' on entry and with '+' at the
// end, so a new early return has to come before the first call, as the m <= 0 test in
// ecp_semilocal_deriv1 does, or call '+' itself.
constexpr const char* kMatrixTimerEcpSemilocal = "ECP Integrals";
constexpr const char* kGradTimerEcpSemilocal = "ECP Gradient";
constexpr const char* kDerivTimerEcpSemilocal = "ECP 1st Derivatives";
constexpr const char* kHessTimerEcpSemilocal = "ECP 2nd Derivatives";
constexpr double kScreen = 1e-15; // atom screening table
// Compared with a bound on the elements of a whole atom-pair block, already summed over radial
// points and projector columns. The matrix and all derivative orders use the same cutoff, so a
// change drops or keeps the same pairs in each of them.
constexpr double kPairEstimate = 1e-8;

// The radial points of this process and the shared screening table.
struct SemilocalFrame {
  int natom = 0;
  int Q = 0;
  // Only the first Q entries are set. Q cannot exceed ECP_RADIAL_POINTS, because each process
  // takes a subset of that grid.
  double radii[ECP_RADIAL_POINTS];
  double weights[ECP_RADIAL_POINTS];
  std::vector<int> table;

  SemilocalFrame(const basis_rec* basis, const ecp_atom_rec* ecp) : natom(basis->natom) {
    // Round-robin deal: with 4 processes, rank 1 takes points 1, 5, ..., 45, which makes Q = 12.
    // With more processes than points some ranks end with Q = 0.
    for (int i = run_state.rank; i < ECP_RADIAL_POINTS; i += run_state.nproc) {
      ecp_radial_point(radii + Q, weights + Q, i, ECP_RADIAL_POINTS);
      ++Q;
    }
    // The table starts as all 1, meaning negligible. The master fills it and broadcasts it, so
    // every process skips the same atoms; the message calls made later inside the pair loops rely
    // on that agreement.
    table.assign(static_cast<std::size_t>(natom) * natom, 1);
    if (run_state.master) ecp_screen_atoms(table.data(), ecp, basis, kScreen);
    if (natom > 0) message(table.data(), natom * natom, MSG_INT, 0, 'b');
  }
  // The table marks negligible pairs with 1, so the test is for 0. The row is the ECP atom and the
  // column the basis atom; swapping the arguments asks a different question.
  bool wanted(int C, int j) const { return table[static_cast<std::size_t>(C) * natom + j] == 0; }
};

// Zw[q L^2 + lambda^2 + mu] = 4 pi w_q V_lambda(r_q) of one ECP atom.
void radial_weights(double* Zw, const SemilocalFrame& F, const ecp_atom_rec& rec) {
  // The column layout has to match the projection rows: with L = 3, point q = 2 and lam = 1 fill
  // entries 2 * 9 + 1 = 19 to 21. Channel lam is read from slot 1 + lam of the record.
  const int L = rec.lmax;
  for (int q = 0; q < F.Q; ++q)
    for (int lam = 0; lam < L; ++lam) {
      // No separate r^2 is multiplied in here, so such a factor can enter only through the stored
      // powers. The value does not depend on mu and is repeated 2 lam + 1 times, which lets later
      // code scale projections column by column.
      const double v = 4.0 * std::numbers::pi * F.weights[q] *
                       ecp_radial_potential(rec.coef[1 + lam], rec.expo[1 + lam],
                                            rec.power[1 + lam], rec.nterms[1 + lam], F.radii[q]);
      for (int mu = 0; mu <= 2 * lam; ++mu) Zw[q * L * L + lam * lam + mu] = v;
    }
}

// Whether atom C contributes a semi-local term.
bool semilocal_centre(const ecp_atom_rec& rec) {
  // lmax counts the channels lambda = 0 .. lmax - 1, so zero leaves nothing to project and would
  // give L * L = 0 columns.
  return rec.ncore != 0 && rec.kind > 0 && rec.lmax > 0;
}

// Projection blocks of every wanted atom for one ECP atom C (derivative
// order o, ncomp components of nf x K each), their column maxima M and the
// scaled maxima S = |Zw| M.
struct AtomBlocks {
  // Entries of atoms that are not wanted stay null, so callers test F.wanted(C, j) before they
  // index these vectors.
  std::vector<double*> block, M, S;
  double* base = nullptr;

  AtomBlocks(const basis_rec* basis, const SemilocalFrame& F, int C, int L, int o, int ncomp,
             const double* Zw) {
    const int N = basis->natom, K = F.Q * L * L;
    // One spare double keeps the request above zero when no atom is wanted or K is 0. Otherwise
    // each wanted atom needs (ncomp * nf + 2) * K: with ncomp = 4, nf = 14 and K = 108 that is 58
    // * 108 = 6264 doubles.
    i64 total = 1;
    for (int j = 0; j < N; ++j)
      if (F.wanted(C, j)) total += (static_cast<i64>(ncomp) * basis->sets[j]->nf + 2) * K;
    base = mem_take_doubles(total);
    block.assign(N, nullptr);
    M.assign(N, nullptr);
    S.assign(N, nullptr);
    double* at = base;
    const double* Cx = basis->coords + 3 * C;
    for (int j = 0; j < N; ++j) {
      if (!F.wanted(C, j)) continue;
      const shell_set_rec* set = basis->sets[j];
      block[j] = at;
      at += static_cast<i64>(ncomp) * set->nf * K;
      M[j] = at;
      at += K;
      S[j] = at;
      at += K;
      if (K == 0) continue;
      // The projector takes the highest lambda, not the number of channels, hence L - 1; its rows
      // then have L * L columns per radial point. ncomp must be the component count of order o (1,
      // 4 or 10), or the block would overrun the space reserved above.
      ecp_project_atom(block[j], set, Cx, basis->coords + 3 * j, L - 1, F.Q, F.radii, o);
      // Only the first nf rows are scanned, which is the value component. The maxima, and the pair
      // estimate built on them, therefore ignore the derivative components even when o is 1 or 2.
      ecp_column_max_abs(block[j], M[j], K, set->nf);
      for (int c = 0; c < K; ++c) S[j][c] = std::fabs(Zw[c]) * M[j][c];
    }
  }
  // The blocks live on the memory stack, so the object must go out of scope before buffers taken
  // earlier are released. The callers declare it inside the loop over C, after their own buffers,
  // and each centre's space is given back before the next one.
  ~AtomBlocks() { mem(base, 0, -1); }
  // A copy would release the same stack space a second time.
  AtomBlocks(const AtomBlocks&) = delete;
  AtomBlocks& operator=(const AtomBlocks&) = delete;
};

// The same decision on every process: the summed estimate of the pair.
bool pair_needed(const AtomBlocks& B, int k, int l, int K) {
  // Sum over columns of max|P_l| |Zw| max|P_k|, which bounds every element of the pair's value
  // block. A process without radial points contributes zero but still joins the messages below.
  double e = K > 0 ? vec_dot(B.M[l], B.S[k], K) : 0.0;
  if (run_state.nproc > 1) {
    // The partial sums are collected on process 0 and the total is sent back. Deciding on local
    // sums could let some processes skip a pair while others wait in its block messages.
    message(&e, 1, MSG_DOUBLE, 0, '+');
    message(&e, 1, MSG_DOUBLE, 0, 'b');
  }
  return std::fabs(e) >= kPairEstimate;
}

// Sizes the shared buffers once for the centre with the most channels. A result of 0 means no
// centre has a semi-local term, and the public functions then skip all their work.
int largest_channel_count(const ecp_atom_rec* ecp, int natom) {
  int L = 0;
  for (int a = 0; a < natom; ++a)
    if (semilocal_centre(ecp[a]) && ecp[a].lmax > L) L = ecp[a].lmax;
  return L;
}

} // namespace

// Adds to out, a packed triangle of n(n+1)/2 values, or one such triangle per ECP atom when
// per_atom is nonzero. Only the master reads or writes out.
void ecp_semilocal_matrix(double* out, const basis_rec* basis, const ecp_atom_rec* ecp,
                          int per_atom) {
  timer_op(kMatrixTimerEcpSemilocal, '-');
  const int N = basis->natom, n = basis->nf;
  const i64 U = static_cast<i64>(n) * (n + 1) / 2;
  const int Lbig = largest_channel_count(ecp, N);
  if (Lbig > 0) {
    SemilocalFrame F(basis, ecp);
    const int nfmax = basis->nf_max;
    const int Kmax = F.Q * Lbig * Lbig;
    double* Zw = mem_take_doubles(Kmax + 1);
    double* W = mem_take_doubles(static_cast<i64>(nfmax) * Kmax + 1);
    double* blk = mem_take_doubles(static_cast<i64>(nfmax) * nfmax + 1);
    const int* first = basis->atom_first;
    for (int C = 0; C < N; ++C) {
      if (!semilocal_centre(ecp[C])) continue;
      const int L = ecp[C].lmax, K = F.Q * L * L;
      radial_weights(Zw, F, ecp[C]);
      AtomBlocks B(basis, F, C, L, 0, 1, Zw);
      double* target = out + (per_atom != 0 && run_state.master ? C * U : 0);
      for (int k = 0; k < N; ++k) {
        if (!F.wanted(C, k)) continue;
        const int nfk = basis->sets[k]->nf;
        if (nfk == 0) continue;
        // W = P_k Zw is formed once per k and reused for every l. The weight goes on one factor
        // only; scaling P_l as well would square it.
        vec_copy(W, B.block[k], static_cast<i64>(nfk) * K);
        mat_scale_columns(W, nullptr, Zw, K, nfk);
        // The operator is symmetric, so pairs with l <= k cover the whole triangle.
        for (int l = 0; l <= k; ++l) {
          if (!F.wanted(C, l)) continue;
          const int nfl = basis->sets[l]->nf;
          if (nfl == 0 || !pair_needed(B, k, l, K)) continue;
          // blk[nu][m] (nu on k, m on l) += sum_c W[nu][c] P_l[m][c].
          const int size = nfk * nfl;
          // The master starts from the block already in the target and the others from zero. The
          // product is added to blk, so the sum over processes gives the old values once plus
          // every radial contribution, and the master can simply store the result back.
          if (run_state.master)
            mat_block_copy(target, blk, n, n, 0, first[l], first[k], nfl, nfk, 1);
          else
            vec_fill(blk, size, 0.0);
          if (K > 0) mat_mult_blocked(B.block[l], W, blk, nfl, K, nfk, 1.0, 1.0, -1, 1, 1);
          if (run_state.nproc > 1) message(blk, size, MSG_DOUBLE, 0, '+');
          if (run_state.master)
            mat_block_copy(target, blk, n, n, 0, first[l], first[k], nfl, nfk, 0);
        }
      }
    }
    // Releasing Zw also releases W and blk, which were taken after it.
    mem(Zw, 0, -1);
  }
  timer_op(kMatrixTimerEcpSemilocal, '+');
}

// Adds the trace of D with the derivative matrices to grad. D and grad are packed density and 3N
// gradient, and both are touched on the master only.
void ecp_semilocal_grad(double* grad, const double* D, const basis_rec* basis,
                        const ecp_atom_rec* ecp) {
  timer_op(kGradTimerEcpSemilocal, '-');
  const int N = basis->natom, n = basis->nf;
  const i64 U = static_cast<i64>(n) * (n + 1) / 2;
  const int Lbig = largest_channel_count(ecp, N);
  if (Lbig > 0) {
    SemilocalFrame F(basis, ecp);
    const int nfmax = basis->nf_max;
    const int Kmax = F.Q * Lbig * Lbig;
    // Every process works on its radial points with the whole density.
    double* dens = mem_take_doubles(U + 1);
    if (run_state.master) vec_copy(dens, D, U);
    if (run_state.nproc > 1) message(dens, static_cast<int>(U), MSG_DOUBLE, 0, 'b');
    double* g = mem_take_doubles(3 * static_cast<i64>(N));
    // Contributions go to a private array, since summing over processes directly in grad would mix
    // in what the caller had already stored there.
    vec_fill(g, 3 * static_cast<i64>(N), 0.0);
    double* Zw = mem_take_doubles(Kmax + 1);
    double* Wk = mem_take_doubles(static_cast<i64>(nfmax) * Kmax + 1);
    double* Wl = mem_take_doubles(static_cast<i64>(nfmax) * Kmax + 1);
    double* X = mem_take_doubles(static_cast<i64>(nfmax) * Kmax + 1);
    double* blk = mem_take_doubles(static_cast<i64>(nfmax) * nfmax + 1);
    const int* first = basis->atom_first;
    for (int C = 0; C < N; ++C) {
      if (!semilocal_centre(ecp[C])) continue;
      const int L = ecp[C].lmax, K = F.Q * L * L;
      if (K == 0) continue;
      radial_weights(Zw, F, ecp[C]);
      AtomBlocks B(basis, F, C, L, 1, 4, Zw);
      for (int k = 0; k < N; ++k) {
        if (!F.wanted(C, k)) continue;
        const int nfk = basis->sets[k]->nf;
        if (nfk == 0) continue;
        const i64 ck = static_cast<i64>(nfk) * K;
        // Copies ck values, the value component alone; the x, y and z derivatives follow at
        // offsets ck, 2 ck and 3 ck.
        vec_copy(Wk, B.block[k], ck);
        mat_scale_columns(Wk, nullptr, Zw, K, nfk);
        for (int l = 0; l <= k; ++l) {
          if (!F.wanted(C, l)) continue;
          const int nfl = basis->sets[l]->nf;
          if (nfl == 0 || !pair_needed(B, k, l, K)) continue;
          const i64 cl = static_cast<i64>(nfl) * K;
          // Density block [nu][m], halved on the diagonal.
          mat_block_copy(dens, blk, n, n, 0, first[l], first[k], nfl, nfk, 1);
          // An off-diagonal pair stands for two blocks of the symmetric matrix, hence the factor
          // 2.0 below. For k == l, Gl and Gk both cover the single block, so without the 0.5 its
          // gradient would count twice.
          if (k == l) vec_scale(blk, static_cast<i64>(nfk) * nfl, 0.5);
          vec_copy(Wl, B.block[l], cl);
          mat_scale_columns(Wl, nullptr, Zw, K, nfl);
          // X[m][c] = sum_nu D[nu][m] Wk[nu][c]: G_l,w = <X, dP_l,w>.
          mat_mult_blocked(Wk, blk, X, K, nfk, nfl, 1.0, 0.0, 1, -1, 1);
          double Gl[3], Gk[3];
          // Has to be evaluated before the next product, which overwrites X with the contraction
          // for atom k.
          for (int w = 0; w < 3; ++w) Gl[w] = vec_dot(X, B.block[l] + (w + 1) * cl, cl);
          // Y[nu][c] = sum_m D[nu][m] Wl[m][c]: G_k,w = <Y, dP_k,w>.
          mat_mult_blocked(Wl, blk, X, K, nfl, nfk, 1.0, 0.0, 1, 1, 1);
          for (int w = 0; w < 3; ++w) Gk[w] = vec_dot(X, B.block[k] + (w + 1) * ck, ck);
          for (int w = 0; w < 3; ++w) {
            g[3 * l + w] += 2.0 * Gl[w];
            g[3 * k + w] += 2.0 * Gk[w];
            // Moving both functions and the centre together changes nothing, so C receives minus
            // the sum. If k is C itself, its own Gk term cancels here, which is why projections of
            // functions on the centre need no derivatives.
            g[3 * C + w] -= 2.0 * (Gl[w] + Gk[w]);
          }
        }
      }
    }
    if (run_state.nproc > 1) message(g, 3 * N, MSG_DOUBLE, 0, '+');
    if (run_state.master) vec_axpy(grad, g, 3 * static_cast<i64>(N), 1.0);
    mem(dens, 0, -1);
  }
  timer_op(kGradTimerEcpSemilocal, '+');
}

// Adds derivative matrices for atoms f .. f + m - 1 to out on the master, as three packed
// triangles (x, y, z) per atom. The range must lie within the atoms of the basis, because it also
// indexes the screening table.
void ecp_semilocal_deriv1(double* out, const basis_rec* basis, const ecp_atom_rec* ecp, int f,
                          int m) {
  if (m <= 0) return;
  timer_op(kDerivTimerEcpSemilocal, '-');
  const int N = basis->natom, n = basis->nf;
  const i64 U = static_cast<i64>(n) * (n + 1) / 2;
  const int Lbig = largest_channel_count(ecp, N);
  const auto in_block = [&](int x) { return x >= f && x < f + m; };
  if (Lbig > 0) {
    SemilocalFrame F(basis, ecp);
    const int nfmax = basis->nf_max;
    const int Kmax = F.Q * Lbig * Lbig;
    const i64 nb = static_cast<i64>(nfmax) * nfmax + 1;
    double* Zw = mem_take_doubles(Kmax + 1);
    double* Wk = mem_take_doubles(static_cast<i64>(nfmax) * Kmax + 1);
    double* Wl = mem_take_doubles(static_cast<i64>(nfmax) * Kmax + 1);
    double* T = mem_take_doubles(6 * nb); // T_l x, y, z, then T_k x, y, z
    double* blk = mem_take_doubles(nb);
    const int* first = basis->atom_first;
    for (int C = 0; C < N; ++C) {
      if (!semilocal_centre(ecp[C])) continue;
      const bool cIn = in_block(C);
      bool touches = cIn;
      // A centre matters to the block if it is in it or if some atom of the block has functions
      // that reach it. Otherwise its projections are never formed.
      for (int x = f; x < f + m && !touches; ++x) touches = F.wanted(C, x);
      if (!touches) continue;
      const int L = ecp[C].lmax, K = F.Q * L * L;
      radial_weights(Zw, F, ecp[C]);
      AtomBlocks B(basis, F, C, L, 1, 4, Zw);
      for (int k = 0; k < N; ++k) {
        if (!F.wanted(C, k)) continue;
        const int nfk = basis->sets[k]->nf;
        if (nfk == 0) continue;
        const bool kIn = in_block(k);
        const i64 ck = static_cast<i64>(nfk) * K;
        vec_copy(Wk, B.block[k], ck);
        mat_scale_columns(Wk, nullptr, Zw, K, nfk);
        for (int l = 0; l <= k; ++l) {
          if (!F.wanted(C, l)) continue;
          const int nfl = basis->sets[l]->nf;
          const bool lIn = in_block(l);
          // pair_needed comes last because it exchanges messages. The tests before it give the
          // same answer on every process, so all of them either call it or skip it.
          if (nfl == 0 || !(lIn || kIn || cIn) || !pair_needed(B, k, l, K)) continue;
          const i64 cl = static_cast<i64>(nfl) * K;
          const int size = nfk * nfl;
          vec_copy(Wl, B.block[l], cl);
          mat_scale_columns(Wl, nullptr, Zw, K, nfl);
          // The derivative with respect to C is minus the sum of both parts, so having C in the
          // block requires T_l and T_k even when neither l nor k is in it.
          const bool wantL = lIn || cIn, wantK = kIn || cIn;
          for (int w = 0; w < 3; ++w) {
            // T_l[nu][m] = sum_c Wk[nu][c] dP_l[m][c]; T_k[nu][m] = sum_c dP_k[nu][c] Wl[m][c].
            if (wantL)
              mat_mult_blocked(B.block[l] + (w + 1) * cl, Wk, T + w * nb, nfl, K, nfk, 1.0, 0.0,
                               -1, 1, 1);
            if (wantK)
              mat_mult_blocked(Wl, B.block[k] + (w + 1) * ck, T + (3 + w) * nb, nfl, K, nfk, 1.0,
                               0.0, -1, 1, 1);
          }
          if (run_state.nproc > 1) {
            for (int w = 0; w < 3; ++w) {
              if (wantL) message(T + w * nb, size, MSG_DOUBLE, 0, '+');
              if (wantK) message(T + (3 + w) * nb, size, MSG_DOUBLE, 0, '+');
            }
          }
          if (!run_state.master) continue;
          // Reads the block, adds and writes it back on each call, so repeated updates of one atom
          // accumulate. For k == l the T_l and T_k parts together give the product rule, and no
          // halving is needed. With f = 2, the y part of atom 4 goes to triangle 3 * 2 + 1 = 7.
          const auto update = [&](int atom, const double* part, double factor) {
            for (int w = 0; w < 3; ++w) {
              double* target = out + (3 * static_cast<i64>(atom - f) + w) * U;
              mat_block_copy(target, blk, n, n, 0, first[l], first[k], nfl, nfk, 1);
              vec_axpy(blk, part + w * nb, size, factor);
              mat_block_copy(target, blk, n, n, 0, first[l], first[k], nfl, nfk, 0);
            }
          };
          if (lIn) update(l, T, 1.0);
          if (kIn) update(k, T + 3 * nb, 1.0);
          if (cIn) {
            update(C, T, -1.0);
            update(C, T + 3 * nb, -1.0);
          }
        }
      }
    }
    mem(Zw, 0, -1);
  }
  timer_op(kDerivTimerEcpSemilocal, '+');
}

// Adds to hess, the packed triangle of the 3N x 3N Hessian, on the master only; for 3 atoms that
// is 9 * 10 / 2 = 45 values.
void ecp_semilocal_deriv2(double* hess, const double* D, const basis_rec* basis,
                          const ecp_atom_rec* ecp) {
  timer_op(kHessTimerEcpSemilocal, '-');
  const int N = basis->natom, n = basis->nf;
  const i64 U = static_cast<i64>(n) * (n + 1) / 2;
  const i64 N3 = 3 * static_cast<i64>(N), HN = N3 * (N3 + 1) / 2;
  const int Lbig = largest_channel_count(ecp, N);
  if (Lbig > 0) {
    SemilocalFrame F(basis, ecp);
    const int nfmax = basis->nf_max;
    const int Kmax = F.Q * Lbig * Lbig;
    const i64 wide = static_cast<i64>(nfmax) * Kmax + 1;
    double* dens = mem_take_doubles(U + 1);
    if (run_state.master) vec_copy(dens, D, U);
    if (run_state.nproc > 1) message(dens, static_cast<int>(U), MSG_DOUBLE, 0, 'b');
    double* H = mem_take_doubles(HN);
    vec_fill(H, HN, 0.0);
    double* Zw = mem_take_doubles(Kmax + 1);
    double* Wk = mem_take_doubles(wide);
    double* Wl = mem_take_doubles(wide);
    double* X = mem_take_doubles(wide);
    double* blk = mem_take_doubles(static_cast<i64>(nfmax) * nfmax + 1);
    const int* first = basis->atom_first;
    for (int C = 0; C < N; ++C) {
      if (!semilocal_centre(ecp[C])) continue;
      const int L = ecp[C].lmax, K = F.Q * L * L;
      if (K == 0) continue;
      radial_weights(Zw, F, ecp[C]);
      AtomBlocks B(basis, F, C, L, 2, 10, Zw);
      for (int k = 0; k < N; ++k) {
        if (!F.wanted(C, k)) continue;
        const int nfk = basis->sets[k]->nf;
        if (nfk == 0) continue;
        const i64 ck = static_cast<i64>(nfk) * K;
        vec_copy(Wk, B.block[k], ck);
        mat_scale_columns(Wk, nullptr, Zw, K, nfk);
        for (int l = 0; l <= k; ++l) {
          if (!F.wanted(C, l)) continue;
          const int nfl = basis->sets[l]->nf;
          if (nfl == 0 || !pair_needed(B, k, l, K)) continue;
          const i64 cl = static_cast<i64>(nfl) * K;
          mat_block_copy(dens, blk, n, n, 0, first[l], first[k], nfl, nfk, 1);
          if (k == l) vec_scale(blk, static_cast<i64>(nfk) * nfl, 0.5);
          // Layout: 0-5 second derivatives on l, 6-11 on k, both in the order xx, xy, yy, xz, yz,
          // zz, then nine mixed ones with k's axis as row and l's as column. The y of k with the x
          // of l is v[12 + 3] = v[15].
          double v[21];
          // (l, l): X[m][c] = sum_nu D[nu][m] Wk[nu][c] against P_l''.
          mat_mult_blocked(Wk, blk, X, K, nfk, nfl, 1.0, 0.0, 1, -1, 1);
          // Components 4 to 9 of a projection block are the second derivatives; 0 is the value and
          // 1 to 3 the gradient. The factor 2.0 pairs with the halved diagonal density as in the
          // gradient.
          for (int q = 0; q < 6; ++q) v[q] = 2.0 * vec_dot(X, B.block[l] + (4 + q) * cl, cl);
          // (k, k): Y[nu][c] = sum_m D[nu][m] Wl[m][c] against P_k''.
          vec_copy(Wl, B.block[l], cl);
          mat_scale_columns(Wl, nullptr, Zw, K, nfl);
          mat_mult_blocked(Wl, blk, X, K, nfl, nfk, 1.0, 0.0, 1, 1, 1);
          for (int q = 0; q < 6; ++q) v[6 + q] = 2.0 * vec_dot(X, B.block[k] + (4 + q) * ck, ck);
          // Mixed: d/dk_r d/dl_c with Zw dP_l,c contracted with D, against dP_k,r.
          for (int c = 0; c < 3; ++c) {
            // Wl is reused for the weighted derivative projections of l. Each contraction with D
            // serves all three axes of k, so three matrix products yield the nine mixed elements.
            vec_copy(Wl, B.block[l] + (1 + c) * cl, cl);
            mat_scale_columns(Wl, nullptr, Zw, K, nfl);
            mat_mult_blocked(Wl, blk, X, K, nfl, nfk, 1.0, 0.0, 1, 1, 1);
            for (int r = 0; r < 3; ++r)
              v[12 + 3 * r + c] = 2.0 * vec_dot(X, B.block[k] + (1 + r) * ck, ck);
          }
          // v has no entries for C, which enters only through its offset; by translational
          // invariance its second derivatives follow from those of l and k.
          gint_hess_add_pair_full(H, v, 3 * l, 3 * k, 3 * C);
        }
      }
    }
    if (run_state.nproc > 1) message(H, static_cast<int>(HN), MSG_DOUBLE, 0, '+');
    if (run_state.master) vec_axpy(hess, H, HN, 1.0);
    mem(dens, 0, -1);
  }
  timer_op(kHessTimerEcpSemilocal, '+');
}

} // namespace talvero
