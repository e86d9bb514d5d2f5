// Integral-direct RI-MP2 gradient: the steps of the gradient sequence over
// three-centre rows recomputed atom by atom.
//
// Each process holds, per spin, the half-transformed raw integrals
// Z_k(P, m) = sum_n (P|mn) C_nk of every occupied orbital k (core included)
// for the functions m of the atoms it owns (M x L per orbital). With
// V^-1 = W^T W (W the factor of the fitted tensor, B = W (P|mn)):
//   slices      X_i = W Z_i^T C_v, dealt by orbital as in the stored route;
//   Lagrangian  Gamma' = W^T Gamma, G'_i = Gamma'_i C_v^T (own rows); the
//               virtual columns from Z and Gamma', the active columns by
//               one pass contracting the rows with G' (symmetry of (P|mn)
//               lets the own rows m give every n);
//   J           fit vector from Z (trial densities) or one pass (general
//               densities), J C_o from Z;
//   K C_o       trial densities Q = (A C_o^T + C_o A^T)/2, A = C_v z:
//               1/2 [(m A_j|j k) + (m j|A_j k)], the first by one pass over
//               the lower atom-pair blocks (each block also giving its
//               mirror), the second from Z; general densities D: the own
//               rows of U_k = V^-1 Z_k D (Z_k gathered one orbital at a
//               time, half the orbitals per pass) and a contracting pass;
//   exchange    Z_k gathered onto the orbital's owner, H_k = V^-1 Z_k Bs and
//               its metric term there, the own rows of -H_k + 2w G'_k kept
//               (orbital by orbital, as Z_k and G'_k go) for the
//               three-centre derivative pass.
// The energy comes from the same amplitude pass. Every process's memory
// holds Z (M L no), G' (M L o) and transient blocks of M N doubles instead
// of the tensor (naux N(N+1)/2 over all processes); the CPHF equations take
// one pass over the lower blocks per iteration.
#include "correlation/mp2/rimp2_direct.hpp"
#include "correlation/mp2/rimp2_gradient_steps.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "correlation/record_names.hpp"
#include "integrals/coulomb_fit/coulomb3c_incore.hpp"
#include "integrals/coulomb_fit/ri_direct_fit.hpp"
#include "integrals/coulomb_fit/ri_fit_integrals.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/ri/ri_gradient.hpp"

namespace talvero {

namespace {

using i64 = std::int64_t;
using Vec = std::vector<double>;

constexpr i64 kChunkDirectGradient = i64{1} << 27;

void sum_onto(double* x, i64 n, int root) {
  for (i64 s = 0; s < n; s += kChunkDirectGradient)
    message(x + s, static_cast<int>(std::min(kChunkDirectGradient, n - s)), MSG_DOUBLE, root, '+');
}

void broadcast_from_rimp2_direct_gradient(double* x, i64 n, int root) {
  for (i64 s = 0; s < n; s += kChunkDirectGradient)
    message(x + s, static_cast<int>(std::min(kChunkDirectGradient, n - s)), MSG_DOUBLE, root, 'b');
}

void sum_all_rimp2_direct_gradient(double* x, i64 n) {
  sum_onto(x, n, 0);
  broadcast_from_rimp2_direct_gradient(x, n, 0);
}

Vec sized(i64 n) { return Vec(static_cast<std::size_t>(std::max<i64>(n, 1)), 0.0); }

// The full symmetric matrix of a packed one.
Vec unpacked(const Vec& p, int n) {
  Vec A(static_cast<std::size_t>(i64(n) * n));
  for (int r = 0; r < n; ++r)
    for (int c = 0; c <= r; ++c) A[r + i64(n) * c] = A[c + i64(n) * r] = p[i64(r) * (r + 1) / 2 + c];
  return A;
}

// The atoms this process owns and the three-centre rows of their functions.
class OwnRows {
public:
  explicit OwnRows(const lri_rimp2_gradient_args& a) : args(a) {
    molecule_rec* mol = mol_load(1, a.molecule);
    basis_rec* orbital = bas_load(1, a.basis, mol);
    basis_rec* fit = bas_load(1, a.fit_basis, mol);
    natom = orbital->natom;
    N = orbital->nf;
    M = fit->nf;
    owner.assign(static_cast<std::size_t>(natom), -1);
    partners.assign(static_cast<std::size_t>(natom) * natom, -1);
    if (run_state.master) {
      rec_read(a.owners, 0, owner.data(), 4 * i64{natom});
      rec_read(a.pairs, 0, partners.data(), 4 * i64{natom} * natom);
    }
    message(owner.data(), natom, MSG_INT, 0, 'b');
    message(partners.data(), natom * natom, MSG_INT, 0, 'b');
    for (int h = 0; h < natom; ++h)
      if (owner[h] == run_state.rank)
        for (int m = orbital->atom_first[h]; m < orbital->atom_first[h + 1]; ++m)
          local.push_back(m);
    mem(mol, 0, -1);
  }

  // f(l, m, R) for every own function m (local index l): R its M x N rows,
  // (P|mn) at P + M n, with the stored tensor's primitive screening.
  template <class F> void each(F&& f) const {
    molecule_rec* mol = mol_load(1, args.molecule);
    basis_rec* orbital = bas_load(1, args.basis, mol);
    basis_rec* fit = bas_load(1, args.fit_basis, mol);
    Vec R;
    int l = 0;
    for (int h = 0; h < natom; ++h) {
      if (owner[h] != run_state.rank) continue;
      const int nfh = orbital->sets[h]->nf, first = orbital->atom_first[h];
      if (nfh == 0) continue;
      int count = 0;
      const int* list = partners.data() + i64(h) * natom;
      while (count < natom && list[count] >= 0) ++count;
      R.resize(static_cast<std::size_t>(i64{nfh} * N * M));
      int2e_coulomb3c_atom_rows(orbital, fit, h, list, count, 1e-3 * args.threshold, R.data(),
                                args.dual);
      for (int k = 0; k < nfh; ++k) f(l++, first + k, R.data() + i64{k} * N * M);
    }
    mem(mol, 0, -1);
  }

  // f(h, first, nfh, R) for every own atom h: R the rows of its functions
  // with the partner atoms up to h alone ((P|mn) at P + M n + N M a for
  // function first + a; n beyond the functions of atom h not formed), so
  // that every atom-pair block is computed once over all processes.
  template <class F> void each_lower(F&& f) const {
    molecule_rec* mol = mol_load(1, args.molecule);
    basis_rec* orbital = bas_load(1, args.basis, mol);
    basis_rec* fit = bas_load(1, args.fit_basis, mol);
    Vec R;
    std::vector<int> list;
    for (int h = 0; h < natom; ++h) {
      if (owner[h] != run_state.rank) continue;
      const int nfh = orbital->sets[h]->nf, first = orbital->atom_first[h];
      if (nfh == 0) continue;
      list.clear();
      const int* all = partners.data() + i64(h) * natom;
      for (int q = 0; q < natom && all[q] >= 0; ++q)
        if (all[q] <= h) list.push_back(all[q]);
      R.resize(static_cast<std::size_t>(i64{nfh} * N * M));
      int2e_coulomb3c_atom_rows(orbital, fit, h, list.data(), static_cast<int>(list.size()),
                                1e-3 * args.threshold, R.data(), args.dual);
      f(h, first, nfh, R.data());
    }
    mem(mol, 0, -1);
  }

  // The rows of the own functions of an N x n column-major matrix (L x n).
  Vec own_rows(const double* A, int n) const {
    const i64 L = static_cast<i64>(local.size());
    Vec out = sized(L * n);
    for (int j = 0; j < n; ++j)
      for (i64 l = 0; l < L; ++l) out[l + L * j] = A[local[l] + i64(N) * j];
    return out;
  }

  const lri_rimp2_gradient_args& args;
  int natom = 0, N = 0, M = 0;
  std::vector<int> owner, partners, local;
};

class DirectSteps final : public rimp2_three_index_steps {
public:
  DirectSteps(const lri_rimp2_gradient_args& a, const ri_fit_tensor& tensor, std::size_t nch)
      : rows(a), t(tensor), Z(nch), Gp(nch) {
    N = rows.N;
    M = rows.M;
    nfit = M;
    naux = t.naux;
    L = static_cast<i64>(rows.local.size());
    Vinv = sized(i64(M) * M);
    if (M > 0 && naux > 0)
      mat_mult_blocked(t.factor.data(), t.factor.data(), Vinv.data(), M, naux, M, 1.0, 0.0, 1, -1,
                       1);
    pmm_amp = sized(i64(M) * M);
  }

  rimp2_energy_parts amplitudes(std::vector<rimp2_channel>& ch, int nc) override;
  Vec lagrangian(rimp2_channel& c, std::size_t u, int nc) override;
  std::vector<Vec> fock_of_densities(std::vector<rimp2_channel>& ch,
                                     const std::vector<const Vec*>& Pmo) override;
  std::vector<Vec> fock_blocks(const std::vector<rimp2_channel>& ch, const Vec& z,
                               bool virt) override;
  Vec fit_coefficients(const Vec& first, const Vec& second) override;
  void exchange_and_amplitude_terms(rimp2_channel& c, std::size_t u, const Vec& Bs, int nc,
                                    const lri_rimp2_gradient_args& a, Vec& pmm) override;

private:
  // V^-1 x for nc columns of M.
  Vec fit_solve(const double* x, int nc) const {
    Vec out = sized(i64(M) * nc);
    if (M > 0 && nc > 0)
      mat_mult_blocked(Vinv.data(), x, out.data(), M, M, nc, 1.0, 0.0, 1, 1, 1);
    return out;
  }
  // The own rows of V^-1 Z_k of channel u placed in an M x N block.
  void gathered_fit_rows(std::size_t u, int k, Vec& F) const {
    const Vec Zt = fit_solve(Z[u][k].data(), static_cast<int>(L));
    vec_fill(F.data(), i64(M) * N, 0.0);
    for (i64 l = 0; l < L; ++l) vec_copy(F.data() + i64(M) * rows.local[l], Zt.data() + M * l, M);
  }
  // The raw occupied block (P|jk) of channel u, M x no x no, every process.
  const Vec& occupied_block(const rimp2_channel& c, std::size_t u) {
    if (!boo[u].empty()) return boo[u];
    const int no = c.no;
    boo[u] = sized(i64(M) * no * no);
    const Vec Co = rows.own_rows(c.C.data(), no);
    for (int k = 0; k < no && L > 0; ++k)
      mat_mult_blocked(Z[u][k].data(), Co.data(), boo[u].data() + i64(M) * no * k, M,
                       static_cast<int>(L), no, 1.0, 0.0, 1, 1, 1);
    sum_all_rimp2_direct_gradient(boo[u].data(), i64(M) * no * no);
    return boo[u];
  }

  OwnRows rows;
  const ri_fit_tensor& t;
  int N = 0, M = 0, naux = 0;
  i64 L = 0;
  Vec Vinv, pmm_amp;
  std::vector<std::vector<Vec>> Z;  // per channel, per occupied orbital: M x L
  std::vector<std::vector<Vec>> Gp; // per channel, per correlated orbital: M x L
  std::vector<Vec> boo = std::vector<Vec>(2), Tboo = std::vector<Vec>(2);
};

rimp2_energy_parts DirectSteps::amplitudes(std::vector<rimp2_channel>& ch, int nc) {
  const int P = run_state.nproc, r = run_state.rank;
  int nomax = 1;
  for (std::size_t u = 0; u < ch.size(); ++u) {
    Z[u].assign(static_cast<std::size_t>(ch[u].no), sized(i64(M) * L));
    nomax = std::max(nomax, ch[u].no);
  }
  // Z of every channel from one pass.
  Vec T = sized(i64(M) * nomax);
  rows.each([&](int l, int, const double* R) {
    for (std::size_t u = 0; u < ch.size(); ++u) {
      const int no = ch[u].no;
      if (no == 0) continue;
      mat_mult_blocked(R, ch[u].C.data(), T.data(), M, N, no, 1.0, 0.0, 1, 1, 1);
      for (int k = 0; k < no; ++k) vec_copy(Z[u][k].data() + i64(M) * l, T.data() + i64(M) * k, M);
    }
  });
  // The slices of the correlated orbitals on their owners.
  ri_metric_factor_rec f;
  f.M = M;
  f.naux = naux;
  f.lower = t.factor_lower;
  f.W = t.factor;
  std::vector<ri_ov_slices> sl;
  for (rimp2_channel& c : ch) {
    const int o = c.o, v = c.v, nown = o > r ? (o - r + P - 1) / P : 0;
    const i64 size = i64(naux) * v;
    c.Bown = sized(nown * size);
    const Vec Cv = rows.own_rows(c.C.data() + i64(N) * c.no, v);
    const std::size_t u = static_cast<std::size_t>(&c - ch.data());
    for (int i = 0; i < o; ++i) {
      large_vector Y(static_cast<std::size_t>(std::max<i64>(i64(M) * v, 1)), 0.0);
      if (L > 0 && v > 0)
        mat_mult_blocked(Cv.data(), Z[u][nc + i].data(), Y.data(), v, static_cast<int>(L), M, 1.0,
                         0.0, -1, -1, 1);
      message(Y.data(), M * v, MSG_DOUBLE, i % P, '+');
      if (r != i % P || size == 0) continue;
      const large_vector X = ri_apply_metric_factor(std::move(Y), f, v);
      double* out = c.Bown.data() + (i / P) * size;
      for (int Q = 0; Q < naux; ++Q)
        for (int a = 0; a < v; ++a) out[Q + i64{naux} * a] = X[i64{Q} * v + a];
    }
    sl.push_back(ri_ov_slices{c.Bown.data(), naux, o, v, nown});
    c.pocc.assign(static_cast<std::size_t>(o + v + 1), 0.0);
  }
  rimp2_energy_parts parts;
  if (ch.size() == 1) {
    rimp2_channel& c = ch[0];
    // Room for Gamma' = W^T Gamma (M rows) in the same array later.
    c.Gf = sized(i64(sl[0].nown) * std::max(M, naux) * c.v);
    parts = ri_mp2_amplitudes_gradient(sl[0], c.e.data(), nc, c.Gf.data(), c.pocc.data(),
                                       c.pocc.data() + c.o);
  } else {
    for (rimp2_channel& c : ch) c.Gf = sized(i64(std::max(M, naux)) * c.v * c.o);
    parts = ri_mp2_amplitudes_gradient_uhf(sl[0], sl[1], ch[0].e.data(), ch[1].e.data(), nc,
                                           ch[0].Gf.data(), ch[1].Gf.data(), ch[0].pocc.data(),
                                           ch[1].pocc.data());
  }
  for (rimp2_channel& c : ch) {
    c.pvir.assign(c.pocc.begin() + c.o, c.pocc.begin() + c.o + c.v);
    c.pocc.resize(static_cast<std::size_t>(c.o));
  }
  return parts;
}

Vec DirectSteps::lagrangian(rimp2_channel& c, std::size_t u, int nc) {
  const int P = run_state.nproc, r = run_state.rank, o = c.o, v = c.v, no = c.no;
  const i64 size = i64(naux) * v;
  const double f = 2.0 * c.w;
  const bool full = Z.size() == 2; // unrestricted: Gamma of every orbital everywhere
  Vec Y = sized(i64(N) * N);
  Gp[u].assign(static_cast<std::size_t>(o), Vec());
  const Vec Cv = rows.own_rows(c.C.data() + i64(N) * no, v);
  // Gamma' of the own orbitals in place (slot q moves from q naux v to
  // q M v, last slot first), with the amplitude metric term
  // -w W^T sum_i b_i Gamma'_i^T formed as W^T X; the slices b go then.
  Vec Gpi = sized(i64(M) * v), Yv = sized(L * v), X;
  for (int i = o - 1; i >= 0 && v > 0; --i) {
    if (i % P != r) continue;
    const i64 slot = full ? i : i / P;
    mat_mult_blocked(t.factor.data(), c.Gf.data() + slot * size, Gpi.data(), M, naux, v, 1.0,
                     0.0, 1, 1, 1);
    if (X.empty()) X = sized(i64(naux) * M);
    mat_mult_blocked(c.Bown.data() + (i / P) * size, Gpi.data(), X.data(), naux, v, M, 1.0, 1.0,
                     1, -1, 1);
    vec_copy(c.Gf.data() + slot * M * v, Gpi.data(), i64(M) * v);
  }
  Vec().swap(c.Bown);
  if (!X.empty())
    mat_mult_blocked(t.factor.data(), X.data(), pmm_amp.data(), M, naux, M, -c.w, 1.0, 1, 1, 1);
  Vec().swap(X);
  // G'_i = Gamma'_i C_v^T over the own rows and the virtual columns of Y.
  for (int i = 0; i < o && v > 0; ++i) {
    const int own = i % P;
    if (r == own) vec_copy(Gpi.data(), c.Gf.data() + (full ? i : i / P) * M * v, i64(M) * v);
    broadcast_from_rimp2_direct_gradient(Gpi.data(), i64(M) * v, own);
    Gp[u][i] = sized(i64(M) * L);
    if (L == 0) continue;
    mat_mult_blocked(Gpi.data(), Cv.data(), Gp[u][i].data(), M, v, static_cast<int>(L), 1.0, 0.0,
                     1, -1, 1);
    mat_mult_blocked(Z[u][nc + i].data(), Gpi.data(), Yv.data(), static_cast<int>(L), M, v, f,
                     1.0, -1, 1, 1);
  }
  Vec().swap(c.Gf);
  for (int a = 0; a < v; ++a)
    for (i64 l = 0; l < L; ++l) Y[rows.local[l] + i64(N) * (no + a)] += Yv[l + L * a];
  // The active columns: Y(n, i) += f sum_{m own} (P|mn) G'_i(P, m).
  if (o > 0 && v > 0) {
    Vec Xl = sized(i64(M) * o);
    rows.each([&](int l, int, const double* R) {
      for (int i = 0; i < o; ++i) vec_copy(Xl.data() + i64(M) * i, Gp[u][i].data() + i64(M) * l, M);
      mat_mult_blocked(R, Xl.data(), Y.data() + i64(N) * nc, N, M, o, f, 1.0, -1, 1, 1);
    });
  }
  sum_all_rimp2_direct_gradient(Y.data(), i64(N) * N);
  Vec Lg(static_cast<std::size_t>(i64(N) * N));
  mat_mult_blocked(c.C.data(), Y.data(), Lg.data(), N, N, N, 1.0, 0.0, -1, 1, 1);
  return Lg;
}

std::vector<Vec> DirectSteps::fock_of_densities(std::vector<rimp2_channel>& ch,
                                                const std::vector<const Vec*>& Pmo) {
  const std::size_t S = ch.size();
  std::vector<Vec> A(S), Aown(S), KC(S);
  for (std::size_t s = 0; s < S; ++s) {
    const double* C = ch[s].C.data();
    Vec T(static_cast<std::size_t>(i64(N) * N));
    A[s].assign(T.size(), 0.0);
    mat_mult_blocked(C, Pmo[s]->data(), T.data(), N, N, N, 1.0, 0.0, 1, 1, 1);
    mat_mult_blocked(T.data(), C, A[s].data(), N, N, N, 1.0, 0.0, 1, -1, 1);
    Aown[s] = rows.own_rows(A[s].data(), static_cast<int>(N));
    KC[s] = sized(i64(N) * ch[s].no);
  }
  Vec gamma = sized(M);
  // U_k = V^-1 Z_k D over the own rows, in batches of orbitals; one pass
  // per batch contracts them (and the first also projects the densities).
  int nomax = 0;
  for (const rimp2_channel& c : ch) nomax = std::max(nomax, c.no);
  const int kb = std::max(1, (nomax + 1) / 2);
  Vec F = sized(i64(M) * N), Uk = sized(i64(M) * L);
  for (int k0 = 0; k0 < std::max(nomax, 1); k0 += kb) {
    std::vector<Vec> U(S);
    std::vector<int> nk(S, 0);
    for (std::size_t s = 0; s < S; ++s) {
      nk[s] = std::max(0, std::min(kb, ch[s].no - k0));
      U[s] = sized(i64(M) * nk[s] * L);
      for (int j = 0; j < nk[s]; ++j) {
        gathered_fit_rows(s, k0 + j, F);
        sum_all_rimp2_direct_gradient(F.data(), i64(M) * N);
        if (L == 0) continue;
        mat_mult_blocked(F.data(), Aown[s].data(), Uk.data(), M, N, static_cast<int>(L), 1.0, 0.0,
                         1, -1, 1);
        for (i64 l = 0; l < L; ++l)
          vec_copy(U[s].data() + i64(M) * (j + nk[s] * l), Uk.data() + M * l, M);
      }
    }
    const bool project = k0 == 0;
    rows.each([&](int l, int m, const double* R) {
      for (std::size_t s = 0; s < S; ++s) {
        if (project)
          mat_mult_blocked(R, A[s].data() + i64(N) * m, gamma.data(), M, N, 1, 1.0, 1.0, 1, 1, 1);
        if (nk[s] > 0)
          mat_mult_blocked(R, U[s].data() + i64(M) * nk[s] * l, KC[s].data() + i64(N) * k0, N, M,
                           nk[s], 1.0, 1.0, -1, 1, 1);
      }
    });
  }
  sum_all_rimp2_direct_gradient(gamma.data(), M);
  const Vec cfit = fit_solve(gamma.data(), 1);
  std::vector<Vec> out(S);
  for (std::size_t s = 0; s < S; ++s) {
    const rimp2_channel& c = ch[s];
    const int no = c.no;
    // J C_o over the own rows from Z.
    Vec JC = sized(i64(N) * no);
    for (int k = 0; k < no && L > 0; ++k) {
      Vec jk(static_cast<std::size_t>(L));
      mat_mult_blocked(Z[s][k].data(), cfit.data(), jk.data(), static_cast<int>(L), M, 1, 1.0, 0.0,
                       -1, 1, 1);
      for (i64 l = 0; l < L; ++l) JC[rows.local[l] + i64(N) * k] = c.w * jk[l];
    }
    vec_axpy(JC.data(), KC[s].data(), i64(N) * no, -1.0);
    out[s] = sized(i64(N) * no);
    if (no > 0)
      mat_mult_blocked(c.C.data(), JC.data(), out[s].data(), N, N, no, 1.0, 0.0, -1, 1, 1);
    sum_all_rimp2_direct_gradient(out[s].data(), i64(N) * no);
  }
  return out;
}

std::vector<Vec> DirectSteps::fock_blocks(const std::vector<rimp2_channel>& ch, const Vec& z,
                                          bool virt) {
  const std::size_t S = ch.size();
  std::vector<Vec> A(S), Aown(S), Sm(S);
  Vec gamma = sized(M);
  i64 off = 0;
  for (std::size_t s = 0; s < S; ++s) {
    const rimp2_channel& c = ch[s];
    const int no = c.no, v = c.v;
    A[s] = sized(i64(N) * no);
    if (v > 0 && no > 0)
      mat_mult_blocked(c.C.data() + i64(N) * no, z.data() + off, A[s].data(), N, v, no, 1.0, 0.0,
                       1, 1, 1);
    off += i64(v) * no;
    Aown[s] = rows.own_rows(A[s].data(), no);
    // gamma_P = sum_j sum_m A_mj Z_j(P, m); (P|A_j k) = sum_m A_mj Z_k(P, m).
    Sm[s] = sized(i64(M) * no * no);
    Vec col = sized(i64(M) * no);
    for (int k = 0; k < no && L > 0; ++k) {
      mat_mult_blocked(Z[s][k].data(), Aown[s].data(), col.data(), M, static_cast<int>(L), no,
                       1.0, 0.0, 1, 1, 1);
      vec_copy(Sm[s].data() + i64(M) * no * k, col.data(), i64(M) * no);
      vec_axpy(gamma.data(), col.data() + i64(M) * k, M, 1.0);
    }
    sum_all_rimp2_direct_gradient(Sm[s].data(), i64(M) * no * no);
    Sm[s] = fit_solve(Sm[s].data(), no * no);
    if (Tboo[s].empty()) Tboo[s] = fit_solve(occupied_block(c, s).data(), no * no);
  }
  sum_all_rimp2_direct_gradient(gamma.data(), M);
  const Vec cfit = fit_solve(gamma.data(), 1);
  // G_s = w J - 1/2 [(m A_j|j k) + (m j|A_j k)] (N x no, this process's
  // part): J and the second term over the own rows from Z; the first over
  // the lower atom-pair blocks (m on atom h, n on atoms up to h), each block
  // also standing for its mirror (m on the lower atom).
  int nomax = 1;
  for (const rimp2_channel& c : ch) nomax = std::max(nomax, c.no);
  std::vector<Vec> Gf(S);
  Vec row = sized(i64(M) * nomax), gl = sized(nomax);
  for (std::size_t s = 0; s < S; ++s) {
    const int no = ch[s].no;
    Gf[s] = sized(i64(N) * no);
    for (i64 l = 0; l < L && no > 0; ++l) {
      for (int j = 0; j < no; ++j) vec_copy(row.data() + i64(M) * j, Z[s][j].data() + M * l, M);
      mat_mult_blocked(row.data(), Sm[s].data(), gl.data(), 1, M * no, no, -0.5, 0.0, 1, 1, 1);
      for (int k = 0; k < no; ++k)
        Gf[s][rows.local[l] + i64(N) * k] =
            ch[s].w * vec_dot(cfit.data(), Z[s][k].data() + M * l, M) + gl[k];
    }
  }
  Vec As, RA = sized(i64(M) * nomax), Ya = sized(i64(M) * nomax), Tm;
  rows.each_lower([&](int, int first, int nfh, const double* R) {
    const int nlim = first + nfh;
    for (std::size_t s = 0; s < S; ++s) {
      const int no = ch[s].no;
      if (no == 0) continue;
      const double* Ad = A[s].data();
      As.resize(static_cast<std::size_t>(i64(nlim) * no));
      for (int j = 0; j < no; ++j) vec_copy(As.data() + i64(nlim) * j, Ad + i64(N) * j, nlim);
      Tm.assign(static_cast<std::size_t>(std::max<i64>(i64(first) * no, 1)), 0.0);
      for (int a = 0; a < nfh; ++a) {
        const double* Ra = R + i64(a) * N * M;
        // (m A_j|j k) of m = first + a from n up to atom h.
        mat_mult_blocked(Ra, As.data(), RA.data(), M, nlim, no, 1.0, 0.0, 1, 1, 1);
        mat_mult_blocked(RA.data(), Tboo[s].data(), gl.data(), 1, M * no, no, 1.0, 0.0, 1, 1, 1);
        for (int k = 0; k < no; ++k) Gf[s][first + a + i64(N) * k] -= 0.5 * gl[k];
        // The mirror: (n A_j|j k) of n below atom h from m = first + a.
        if (first == 0) continue;
        for (int j = 0; j < no; ++j) gl[j] = Ad[first + a + i64(N) * j];
        mat_mult_blocked(Tboo[s].data(), gl.data(), Ya.data(), M * no, no, 1, 1.0, 0.0, 1, 1, 1);
        mat_mult_blocked(Ra, Ya.data(), Tm.data(), first, M, no, 1.0, 1.0, -1, 1, 1);
      }
      for (int k = 0; k < no; ++k)
        for (int n = 0; n < first; ++n) Gf[s][n + i64(N) * k] -= 0.5 * Tm[n + i64(first) * k];
    }
  });
  std::vector<Vec> out(S);
  for (std::size_t s = 0; s < S; ++s) {
    const rimp2_channel& c = ch[s];
    const int no = c.no, nr = virt ? c.v : c.no;
    out[s] = sized(i64(nr) * no);
    if (nr > 0 && no > 0)
      mat_mult_blocked(c.C.data() + (virt ? i64(N) * no : 0), Gf[s].data(), out[s].data(), nr, N,
                       no, 1.0, 0.0, -1, 1, 1);
    sum_all_rimp2_direct_gradient(out[s].data(), i64(nr) * no);
  }
  return out;
}

Vec DirectSteps::fit_coefficients(const Vec& first, const Vec& second) {
  // Over the lower atom-pair blocks: the blocks below the diagonal stand
  // for their mirrors too (weight 2).
  const Vec D[2] = {unpacked(first, N), unpacked(second, N)};
  Vec gamma = sized(2 * i64(M)), Dm;
  rows.each_lower([&](int, int f0, int nfh, const double* R) {
    Dm.resize(static_cast<std::size_t>(f0 + nfh));
    for (int a = 0; a < nfh; ++a)
      for (int d = 0; d < 2; ++d) {
        const double* col = D[d].data() + i64(N) * (f0 + a);
        for (int n = 0; n < f0 + nfh; ++n) Dm[n] = n < f0 ? 2.0 * col[n] : col[n];
        mat_mult_blocked(R + i64(a) * N * M, Dm.data(), gamma.data() + i64(M) * d, M, f0 + nfh,
                         1, 1.0, 1.0, 1, 1, 1);
      }
  });
  sum_all_rimp2_direct_gradient(gamma.data(), 2 * i64(M));
  return fit_solve(gamma.data(), 2);
}

void DirectSteps::exchange_and_amplitude_terms(rimp2_channel& c, std::size_t u, const Vec& Bs,
                                               int nc, const lri_rimp2_gradient_args& a,
                                               Vec& pmm) {
  const int P = run_state.nproc, rank = run_state.rank, no = c.no;
  auto owner_of = [&](int k) { return k < nc ? k % P : (k - nc) % P; };
  std::vector<Vec> Xh(static_cast<std::size_t>(no));
  Vec F = sized(i64(M) * N), H = sized(i64(M) * N);
  Vec pex = sized(i64(M) * (M + 1) / 2);
  for (int k = 0; k < no; ++k) {
    gathered_fit_rows(u, k, F);
    Vec().swap(Z[u][k]);
    sum_onto(F.data(), i64(M) * N, owner_of(k));
    if (rank == owner_of(k)) {
      mat_mult_blocked(F.data(), Bs.data(), H.data(), M, N, N, 1.0, 0.0, 1, 1, 1);
      // The exchange metric term 1/2 Z_k Bs Z_k^T is symmetric: its triangle alone.
      mat_mult_blocked(F.data(), H.data(), pex.data(), M, N, M, 0.5, 1.0, 1, -1, 0);
    }
    broadcast_from_rimp2_direct_gradient(H.data(), i64(M) * N, owner_of(k));
    const double* G = k >= nc ? Gp[u][k - nc].data() : nullptr;
    Xh[k] = sized(i64(M) * L);
    for (i64 l = 0; l < L; ++l) {
      double* x = Xh[k].data() + l * M;
      const double* h = H.data() + i64(M) * rows.local[l];
      for (int p = 0; p < M; ++p) x[p] = -h[p];
      if (G) vec_axpy(x, G + M * l, M, 2.0 * c.w);
    }
    if (G) Vec().swap(Gp[u][k - nc]);
  }
  for (int p = 0; p < M; ++p)
    for (int q = 0; q <= p; ++q) {
      const double x = pex[i64(p) * (p + 1) / 2 + q];
      pmm[p + i64(M) * q] += x;
      if (p != q) pmm[q + i64(M) * p] += x;
    }
  vec_axpy(pmm.data(), pmm_amp.data(), i64(M) * M, 1.0);
  vec_fill(pmm_amp.data(), i64(M) * M, 0.0);
  {
    molecule_rec* mol = mol_load(1, a.molecule);
    basis_rec* orbital = bas_load(1, a.basis, mol);
    basis_rec* fit = bas_load(1, a.fit_basis, mol);
    std::vector<const double*> columns;
    for (const Vec& x : Xh) columns.push_back(x.data());
    ri_half3_write_columns(rec::ri_Pmna, orbital, fit, rows.owner.data(), columns.data(), no);
    mem(mol, 0, -1);
  }
  std::vector<Vec>().swap(Xh);
  ri_three_centre_derivative(rec::ri_Pmna, c.coef, a.gradient, a.molecule, a.basis, a.fit_basis,
                             a.threshold, a.owners, a.pairs, 0, no, a.dual);
  rec_free(rec::ri_Pmna);
}

} // namespace

double lri_rimp2_direct_gradient(const lri_rimp2_gradient_args& a) {
  const ri_fit_tensor& t = *a.tensor;
  if (static_cast<i64>(t.factor.size()) != i64(t.naux) * t.nfit)
    ri_mp2_gradient_needs_factor();
  DirectSteps steps(a, t, a.closed ? 1 : 2);
  return ri_mp2_gradient_run(a, steps);
}

} // namespace talvero
