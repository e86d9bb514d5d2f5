#include "correlation/mcscf/casscf.hpp"

#include "correlation/ci/ci_explicit_solve.hpp"
#include "correlation/ci/ci_full_space.hpp"
#include "correlation/ci/ci_solver.hpp"
#include "correlation/ci/ci_strings.hpp"
#include "correlation/incore/incore_pdm.hpp"
#include "correlation/mp2/first_index_transform.hpp"
#include "correlation/mp2/stored_pair_density.hpp"
#include "correlation/record_names.hpp"
#include "integrals/eri/stored_jk.hpp"
#include "numeric/linear_algebra/gram_schmidt.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "numeric/kernels/trust_steps.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"
#include "scf/record_names.hpp"
#include "scf/response/krylov_subspace_solver.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

namespace talvero {

namespace {

using i64 = std::int64_t;
using Mat = std::vector<double>;

std::size_t sz_casscf(i64 n) { return static_cast<std::size_t>(n); }

// Column-major products on one process. C (m x n) = alpha op(A) op(B) +
// beta C with op(A) m x k and op(B) k x n; 'T' transposes.
void gemm(char ta, char tb, int m, int n, int k, double alpha, const double* A, int lda,
          const double* B, int ldb, double beta, double* C, int ldc) {
  for (int j = 0; j < n; ++j) {
    double* c = C + i64(ldc) * j;
    if (beta == 0.0)
      std::fill(c, c + m, 0.0);
    else if (beta != 1.0)
      for (int i = 0; i < m; ++i) c[i] *= beta;
    if (ta == 'N') {
      for (int l = 0; l < k; ++l) {
        const double b = alpha * (tb == 'N' ? B[l + i64(ldb) * j] : B[j + i64(ldb) * l]);
        if (b == 0.0) continue;
        const double* a = A + i64(lda) * l;
        for (int i = 0; i < m; ++i) c[i] += b * a[i];
      }
    } else {
      for (int i = 0; i < m; ++i) {
        const double* a = A + i64(lda) * i;
        double x = 0.0;
        if (tb == 'N') {
          const double* b = B + i64(ldb) * j;
          for (int l = 0; l < k; ++l) x += a[l] * b[l];
        } else {
          for (int l = 0; l < k; ++l) x += a[l] * B[j + i64(ldb) * l];
        }
        c[i] += alpha * x;
      }
    }
  }
}

i64 pair_casscf(int i, int j) { return i >= j ? i64(i) * (i + 1) / 2 + j : i64(j) * (j + 1) / 2 + i; }

void pack(const double* A, double* P, int n) {
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) P[pair_casscf(i, j)] = 0.5 * (A[i + i64(n) * j] + A[j + i64(n) * i]);
}

void unpack(const double* P, double* A, int n) {
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) A[i + i64(n) * j] = P[pair_casscf(i, j)];
}

// Sums a master array over the processes in pieces that a message takes.
void reduce_to_master(double* x, i64 n) {
  for (i64 at = 0; at < n; at += i64{1} << 27)
    message(x + at, static_cast<int>(std::min(i64{1} << 27, n - at)), MSG_DOUBLE, 0, '+');
}

void broadcast(double* x, i64 n) {
  for (i64 at = 0; at < n; at += i64{1} << 27)
    message(x + at, static_cast<int>(std::min(i64{1} << 27, n - at)), MSG_DOUBLE, 0, 'b');
}

// Master: a record for the length of a scope; the driver's own work record
// when it holds one, else created here and freed at the end of the scope
// (the store frees in reverse order of creation).
class WorkRecord {
public:
  WorkRecord(record_name<double> name, i64 doubles) : name_(name), own_(!rec_exists(name)) {
    if (own_) rec_alloc(name_, 8 * doubles);
  }
  ~WorkRecord() {
    if (own_) rec_free(name_);
  }
  WorkRecord(const WorkRecord&) = delete;
  WorkRecord& operator=(const WorkRecord&) = delete;

private:
  record_name<double> name_;
  bool own_;
};

// Collective: the AO Fock-type matrices G(D_k) = 2 J[D_k] - K[D_k] of n
// symmetric N x N matrices (master, full storage) from the stored integrals.
std::vector<Mat> two_electron_fock(const char* eri, const std::vector<Mat>& D, int N, int n) {
  const i64 np = i64(N) * (N + 1) / 2;
  std::vector<Mat> G(sz_casscf(n));
  std::optional<WorkRecord> d, f;
  if (run_state.master) {
    d.emplace(rec::mc_D1nn, np * n);
    f.emplace(rec::mc_F1nn, np * n);
    Mat P(sz_casscf(np));
    for (int k = 0; k < n; ++k) {
      pack(D[sz_casscf(k)].data(), P.data(), N);
      rec_write(rec::mc_D1nn, 8 * np * k, P.data(), 8 * np);
    }
  }
  int2e_stored_jk_multi(rec::mc_F1nn, rec::mc_D1nn, eri, N, n);
  if (run_state.master) {
    Mat P(sz_casscf(np));
    for (int k = 0; k < n; ++k) {
      rec_read(rec::mc_F1nn, 8 * np * k, P.data(), 8 * np);
      G[sz_casscf(k)].assign(sz_casscf(i64(N) * N), 0.0);
      unpack(P.data(), G[sz_casscf(k)].data(), N);
    }
  }
  return G;
}

// Collective: J (mu nu|tu) for t >= u and K (mu t|nu u) for all t, u of the
// active orbitals, on the master. Each process works on the orbitals t of
// its own first-index slots.
void active_integrals(mcscf_casscf_state& st) {
  const int N = st.s.N, nc = st.s.nc, no = st.s.no, npair = st.s.npair();
  const i64 N2 = i64(N) * N, np = i64(N) * (N + 1) / 2;
  if (run_state.master) rec_write(rec::Ca, 0, st.C.data(), 8 * N2);
  Mat Co(sz_casscf(i64(N) * no));
  if (run_state.master) std::copy(st.C.begin() + i64(nc) * N, st.C.begin() + i64(nc + no) * N, Co.begin());
  broadcast(Co.data(), i64(N) * no);
  dcc_transform_ao_eri_first_index(rec::ci_Rnnno, st.eri, rec::Ca, N, nc, no);
  Mat J(sz_casscf(npair * N2), 0.0), K(sz_casscf(i64(no) * no * N2), 0.0);
  const i64 slot = dcc_first_index_slot_size(N);
  Mat slab(sz_casscf(slot)), X(sz_casscf(N2 * N));
  const int P = run_state.nproc, rank = run_state.rank;
  for (int t = rank; t < no; t += P) {
    rec_read(rec::ci_Rnnno, 8 * i64(t / P) * slot, slab.data(), 8 * slot);
    // X[(mu N + nu) N + la] = (t mu|nu la).
    for (int mu = 0; mu < N; ++mu) {
      const double* tri = slab.data() + mu * np;
      double* x = X.data() + i64(mu) * N2;
      for (int nu = 0; nu < N; ++nu)
        for (int la = 0; la <= nu; ++la)
          x[i64(nu) * N + la] = x[i64(la) * N + nu] = tri[i64(nu) * (nu + 1) / 2 + la];
    }
    for (int u = 0; u <= t; ++u) {
      double* j = J.data() + pair_casscf(t, u) * N2;
      const double* c = Co.data() + i64(u) * N;
      for (int mu = 0; mu < N; ++mu) {
        if (c[mu] == 0.0) continue;
        const double* x = X.data() + i64(mu) * N2;
        for (i64 k = 0; k < N2; ++k) j[k] += c[mu] * x[k];
      }
    }
    // K[t no + u](mu, nu) = sum_la (t mu|nu la) C_la,u.
    for (int u = 0; u < no; ++u) {
      double* k = K.data() + (i64(t) * no + u) * N2;
      const double* c = Co.data() + i64(u) * N;
      for (int mu = 0; mu < N; ++mu)
        for (int nu = 0; nu < N; ++nu) {
          const double* x = X.data() + (i64(mu) * N + nu) * N;
          double s = 0.0;
          for (int la = 0; la < N; ++la) s += x[la] * c[la];
          k[mu + i64(N) * nu] = s;
        }
    }
  }
  rec_free(rec::ci_Rnnno);
  reduce_to_master(J.data(), i64(J.size()));
  reduce_to_master(K.data(), i64(K.size()));
  if (run_state.master) {
    st.J = std::move(J);
    st.K = std::move(K);
  }
}

// Master: F_a(gamma) = sum_tu gamma_tu [(mu nu|tu) - 1/2 (mu t|nu u)].
Mat mcscf_active_fock(const mcscf_casscf_state& st, const double* gamma) {
  const int N = st.s.N, no = st.s.no;
  const i64 N2 = i64(N) * N;
  Mat F(sz_casscf(N2), 0.0);
  for (int t = 0; t < no; ++t)
    for (int u = 0; u < no; ++u) {
      const double d = gamma[t * no + u];
      if (d == 0.0) continue;
      const double* j = st.J.data() + pair_casscf(t, u) * N2;
      const double* k = st.K.data() + (i64(t) * no + u) * N2;
      for (i64 x = 0; x < N2; ++x) F[sz_casscf(x)] += d * (j[x] - 0.5 * k[x]);
    }
  return F;
}

// Master: g_o(mu, t) += 1/2 sum_{u, vw} R^vw(mu, u) Gamma_tuvw over all
// ordered v, w (R^vw = R^wv, N x no per pair).
void mcscf_generalized_fock_2e(double* Go, const double* R, const double* Gamma,
                               const mcscf_spaces& s) {
  const int N = s.N, no = s.no;
  const i64 no2 = i64(no) * no;
  Mat Q(sz_casscf(no2));
  for (int v = 0; v < no; ++v)
    for (int w = 0; w < no; ++w) {
      // Q(u, t) = Gamma_tuvw.
      for (int t = 0; t < no; ++t)
        for (int u = 0; u < no; ++u) Q[sz_casscf(u + i64(no) * t)] = Gamma[((t * no + u) * no + v) * i64(no) + w];
      gemm('N', 'N', N, no, no, 0.5, R + pair_casscf(v, w) * N * no, N, Q.data(), no, 1.0, Go, N);
    }
}

// Master: converts the packed densities of the CI kernels (sums over the
// stored elements give the energy) into full gamma and Gamma with
// E = sum h gamma + 1/2 sum (tu|vw) Gamma.
void full_densities(const double* D1, const double* D2, double* gamma, double* Gamma, int no,
                    double w) {
  // The packed elements are averages over the index orderings that share
  // them, so each ordered element takes the packed value.
  for (int t = 0; t < no; ++t)
    for (int u = 0; u < no; ++u) gamma[t * no + u] += w * D1[pair_casscf(t, u)];
  for (int t = 0; t < no; ++t)
    for (int u = 0; u < no; ++u)
      for (int v = 0; v < no; ++v)
        for (int x = 0; x < no; ++x) {
          const i64 P = pair_casscf(t, u), Q = pair_casscf(v, x);
          Gamma[((t * no + u) * no + v) * i64(no) + x] += w * 2.0 * D2[pair_casscf(P, Q)];
        }
}

// Master: packed h (npair) and g (packed twice) of full no x no and no^4.
void pack_active(const double* hf, const double* gf, Mat& h, Mat& g, int no) {
  const i64 v = i64(no) * (no + 1) / 2;
  h.assign(sz_casscf(v), 0.0);
  g.assign(sz_casscf(v * (v + 1) / 2), 0.0);
  for (int t = 0; t < no; ++t)
    for (int u = 0; u <= t; ++u) h[sz_casscf(pair_casscf(t, u))] = 0.5 * (hf[t * no + u] + hf[u * no + t]);
  for (int t = 0; t < no; ++t)
    for (int u = 0; u <= t; ++u)
      for (int x = 0; x < no; ++x)
        for (int y = 0; y <= x; ++y)
          g[sz_casscf(pair_casscf(pair_casscf(t, u), pair_casscf(x, y)))] = gf[((t * no + u) * no + x) * i64(no) + y];
}

// Master: T^vw = J^vw C_o (N x no) for every pair.
void pair_half_transform(mcscf_casscf_state& st) {
  const int N = st.s.N, no = st.s.no, npair = st.s.npair();
  const i64 N2 = i64(N) * N;
  const double* Co = st.C.data() + i64(st.s.nc) * N;
  st.T.assign(sz_casscf(i64(npair) * N * no), 0.0);
  for (int p = 0; p < npair; ++p)
    gemm('N', 'N', N, no, N, 1.0, st.J.data() + p * N2, N, Co, N, 0.0, st.T.data() + i64(p) * N * no, N);
}

// Master: (tu|vw) = sum_mu A_mu,t R^vw(mu, u) + (B_mu,t R'^vw(mu, u)) over all
// index quadruples, into gf (no^4).
void active_quartets(double* gf, const double* A, const double* R, int N, int no) {
  Mat Y(sz_casscf(i64(no) * no));
  for (int v = 0; v < no; ++v)
    for (int w = 0; w < no; ++w) {
      gemm('T', 'N', no, no, N, 1.0, A, N, R + pair_casscf(v, w) * N * no, N, 0.0, Y.data(), no);
      for (int t = 0; t < no; ++t)
        for (int u = 0; u < no; ++u) gf[((t * no + u) * no + v) * i64(no) + w] += Y[sz_casscf(t + i64(no) * u)];
    }
}

// Collective. The Davidson iteration for the M lowest states of the spin of
// the reference (S = |na - nb| / 2): more roots are taken while fewer than
// M of them have that spin; the result holds those M first (ascending),
// vectors of the iteration's space at k D.
dci_full_ci_result davidson_of_spin(dci_full_ci_args d, int M, i64 dimension) {
  const double S = 0.5 * std::abs(d.na - d.nb), target = S * (S + 1.0);
  // A level-truncated open-shell space is not closed under S^2: its states
  // carry S^2 near, not at, S(S + 1). They count as of the reference spin
  // when closer to S(S + 1) than to (S + 1)(S + 2); an exact match would
  // miss the ground state and pick whichever excited state happens to be
  // pure, so that the energy jumps between macro-iterations.
  const double tolerance = d.space != nullptr ? S + 1.0 : 1e-6;
  d.M = M;
  while (true) {
    dci_full_ci_result r = mcscf_full_ci_davidson(d);
    int found = 0;
    if (run_state.master)
      for (double x : r.spin_square) found += std::fabs(x - target) < tolerance ? 1 : 0;
    message(&found, 1, MSG_INT, 0, 'b');
    if (found >= M || i64(d.M) >= dimension) {
      if (!run_state.master) return r;
      const i64 D = r.energies.empty() ? 0 : i64(r.vectors.size()) / i64(r.energies.size());
      std::vector<int> order;
      for (int pass = 0; pass < 2; ++pass)
        for (int k = 0; k < static_cast<int>(r.energies.size()); ++k)
          if ((std::fabs(r.spin_square[sz_casscf(k)] - target) < tolerance) == (pass == 0)) order.push_back(k);
      dci_full_ci_result o;
      o.converged = r.converged;
      for (int k : order) {
        o.energies.push_back(r.energies[sz_casscf(k)]);
        o.spin_square.push_back(r.spin_square[sz_casscf(k)]);
        o.vectors.insert(o.vectors.end(), r.vectors.begin() + k * D, r.vectors.begin() + (k + 1) * D);
      }
      return o;
    }
    d.M = static_cast<int>(std::min<i64>(dimension, 2 * i64(d.M) + 2));
  }
}

// Master: a CI vector of st.ci's layout in the determinant layout of the
// complete active space (zero outside a level-truncated space).
Mat full_space_vector(const mcscf_casscf_state& st, const double* x) {
  if (st.map.full_index.empty()) return Mat(x, x + st.NT);
  Mat f(sz_casscf(dci_full_string_count(st.s.no, st.na) * dci_full_string_count(st.s.no, st.nb)), 0.0);
  for (std::size_t I = 0; I < st.map.full_index.size(); ++I)
    f[sz_casscf(st.map.full_index[I])] = st.map.sign[I] * x[I];
  return f;
}

// Master: the part of a complete-space vector in st.ci's layout.
Mat ci_space_part(const mcscf_casscf_state& st, Mat f) {
  if (st.map.full_index.empty()) return f;
  Mat x(st.map.full_index.size());
  for (std::size_t I = 0; I < x.size(); ++I) x[I] = st.map.sign[I] * f[sz_casscf(st.map.full_index[I])];
  return x;
}

// Collective. Moves the M lowest states of the reference spin
// (S = |na - nb| / 2) of a level-truncated space to the front of st.ci and
// st.eci, each group in energy order. An open-shell truncated space is not
// closed under S^2: a state counts as of the reference spin when its S^2
// lies closer to S(S + 1) than to (S + 1)(S + 2).
void reference_spin_first(mcscf_casscf_state& st) {
  const double S = 0.5 * std::abs(st.na - st.nb), target = S * (S + 1.0);
  const i64 NT = st.NT;
  std::vector<i64> first, rest;
  for (i64 k = 0; k < NT && i64(first.size()) < st.M; ++k) {
    Mat f;
    if (run_state.master) f = full_space_vector(st, st.ci.data() + k * NT);
    double s2 = 0.0;
    dci_full_spin_square_values(&s2, run_state.master ? f.data() : nullptr, st.na, st.nb, st.s.no,
                                1);
    int pure = run_state.master && std::fabs(s2 - target) < S + 1.0 ? 1 : 0;
    message(&pure, 1, MSG_INT, 0, 'b');
    (pure ? first : rest).push_back(k);
  }
  if (!run_state.master || rest.empty()) return;
  for (i64 k = i64(first.size() + rest.size()); k < NT; ++k) rest.push_back(k);
  first.insert(first.end(), rest.begin(), rest.end());
  Mat ci(st.ci.size()), eci(st.eci.size());
  for (i64 k = 0; k < NT; ++k) {
    const i64 from = first[sz_casscf(k)];
    std::copy_n(st.ci.begin() + from * NT, NT, ci.begin() + k * NT);
    eci[sz_casscf(k)] = st.eci[sz_casscf(from)];
  }
  st.ci = std::move(ci);
  st.eci = std::move(eci);
}

// Collective. The explicit CI step: every eigenpair of H. For the complete
// space (K < 0) the states of lowest spin come first, each spin group by
// energy (the lowest spin is that of the reference), and the weighted
// densities of the M lowest are taken from the step's records; for a
// level-truncated space (level K, vectors in its own layout) the energies
// ascend and the caller orders and forms the densities.
void explicit_ci(mcscf_casscf_state& st, const Mat& hp, const Mat& gp, int K) {
  const int no = st.s.no;
  const i64 NT = st.NT, v = i64(no) * (no + 1) / 2, vv = v * (v + 1) / 2;
  const record_name<double> records[] = {rec::mc_Hoo, rec::mc_Roooo, rec::mc_D0oo,
                                         rec::mc_P0oooo, rec::mc_TCI, rec::mc_ECI};
  std::optional<WorkRecord> held[std::size(records)];
  if (run_state.master) {
    const i64 sizes[] = {v, vv, v, vv, NT * NT, NT};
    for (std::size_t k = 0; k < std::size(records); ++k) held[k].emplace(records[k], sizes[k]);
    rec_write_as(rec::mc_Hoo, hp.data(), v);
    rec_write_as(rec::mc_Roooo, gp.data(), vv);
  }
  dci_explicit_solve_args e;
  e.h_record = rec::mc_Hoo;
  e.eri_record = rec::mc_Roooo;
  e.d_record = rec::mc_D0oo;
  e.p_record = rec::mc_P0oooo;
  e.energy_record = rec::mc_ECI;
  e.vector_record = rec::mc_TCI;
  e.core_energy = &st.e_core;
  e.weights = run_state.master ? st.weights.data() : nullptr;
  e.na = st.na;
  e.nb = st.nb;
  e.n = no;
  e.K = K;
  e.M = st.M;
  mcscf_dci_explicit_solve(e);
  if (!run_state.master) return;
  st.ci.assign(sz_casscf(NT * NT), 0.0);
  st.eci.assign(sz_casscf(NT), 0.0);
  rec_read_as(rec::mc_TCI, st.ci.data(), NT * NT);
  rec_read_as(rec::mc_ECI, st.eci.data(), NT);
  if (K >= 0) return;
  Mat D1(sz_casscf(v)), D2(sz_casscf(vv));
  rec_read_as(rec::mc_D0oo, D1.data(), v);
  rec_read_as(rec::mc_P0oooo, D2.data(), vv);
  st.gamma.assign(sz_casscf(i64(no) * no), 0.0);
  st.Gamma.assign(sz_casscf(i64(no) * no * no * no), 0.0);
  full_densities(D1.data(), D2.data(), st.gamma.data(), st.Gamma.data(), no, 1.0);
}

// Master: the packed densities of the CI kernels (the inverse of
// full_densities for one state).
Mat packed_one_particle(const Mat& gamma, int no) {
  Mat P(sz_casscf(i64(no) * (no + 1) / 2));
  for (int t = 0; t < no; ++t)
    for (int u = 0; u <= t; ++u) P[sz_casscf(pair_casscf(t, u))] = gamma[sz_casscf(i64(t) * no + u)];
  return P;
}

Mat packed_two_particle(const Mat& Gamma, int no) {
  const i64 v = i64(no) * (no + 1) / 2;
  Mat P(sz_casscf(v * (v + 1) / 2));
  for (int t = 0; t < no; ++t)
    for (int u = 0; u <= t; ++u)
      for (int x = 0; x < no; ++x)
        for (int y = 0; y <= x; ++y)
          if (pair_casscf(x, y) <= pair_casscf(t, u))
            P[sz_casscf(pair_casscf(pair_casscf(t, u), pair_casscf(x, y)))] =
                0.5 * Gamma[sz_casscf(((i64(t) * no + u) * no + x) * no + y)];
  return P;
}

// Master: a full N x N matrix packed into a record at an offset of doubles.
void write_packed(record_name<double> name, i64 offset, const double* A, int N) {
  Mat P(sz_casscf(i64(N) * (N + 1) / 2));
  pack(A, P.data(), N);
  rec_write(name, 8 * offset, P.data(), 8 * i64(P.size()));
}

} // namespace

void mcscf_pack_antisymmetric(double* M, double* K, int n, int direction) {
  for (int t = 0; t < n; ++t) {
    if (direction <= 0) M[t + i64(n) * t] = 0.0;
    for (int u = 0; u < t; ++u) {
      const i64 k = i64(t) * (t - 1) / 2 + u;
      if (direction > 0) {
        K[k] = 0.5 * (M[u + i64(n) * t] - M[t + i64(n) * u]);
      } else {
        M[t + i64(n) * u] = K[k];
        M[u + i64(n) * t] = -K[k];
      }
    }
  }
}

void mcscf_frozen_core_hamiltonian(mcscf_casscf_state& st) {
  const int N = st.s.N, nc = st.s.nc, no = st.s.no;
  const i64 N2 = i64(N) * N, no2 = i64(no) * no, no4 = no2 * no2;
  timer_op("Integral Transformation", '-');
  // Core density and core Fock matrix.
  std::vector<Mat> Dc(1);
  if (run_state.master) {
    Dc[0].assign(sz_casscf(N2), 0.0);
    gemm('N', 'T', N, N, nc, 1.0, st.C.data(), N, st.C.data(), N, 0.0, Dc[0].data(), N);
  }
  std::vector<Mat> Gc = two_electron_fock(st.eri, Dc, N, 1);
  active_integrals(st);
  timer_op("Integral Transformation", '+');

  if (run_state.master) {
    st.Fc.assign(sz_casscf(N2), 0.0);
    double e = 0.0;
    for (i64 k = 0; k < N2; ++k) {
      st.Fc[sz_casscf(k)] = st.h[sz_casscf(k)] + Gc[0][sz_casscf(k)];
      e += Dc[0][sz_casscf(k)] * (st.h[sz_casscf(k)] + st.Fc[sz_casscf(k)]);
    }
    st.e_core = st.e_nuc + e;
    // Active operator C_o^T F_c C_o and integrals (tu|vw).
    const double* Co = st.C.data() + i64(nc) * N;
    Mat FC(sz_casscf(i64(N) * no));
    gemm('N', 'N', N, no, N, 1.0, st.Fc.data(), N, Co, N, 0.0, FC.data(), N);
    st.hact.assign(sz_casscf(no2), 0.0);
    gemm('T', 'N', no, no, N, 1.0, Co, N, FC.data(), N, 0.0, st.hact.data(), no);
    pair_half_transform(st);
    st.gact.assign(sz_casscf(no4), 0.0);
    active_quartets(st.gact.data(), Co, st.T.data(), N, no);
  }
}

void corr_casscf_ci_step(mcscf_casscf_state& st) {
  const int no = st.s.no;
  const i64 no2 = i64(no) * no, no4 = no2 * no2;
  mcscf_frozen_core_hamiltonian(st);

  // CI in the active space.
  timer_op("Configuration Interaction", '-');
  Mat hp, gp;
  if (run_state.master) pack_active(st.hact.data(), st.gact.data(), hp, gp, no);
  const i64 NT = st.NT;
  const int full_level = std::min(st.na, no - st.na) + std::min(st.nb, no - st.nb);
  const bool truncated = st.level >= 0 && st.level < full_level;
  bool explicit_step = false;
  if (run_state.master)
    st.map = truncated ? dci_level_to_full_map(st.na, st.nb, no, st.level) : dci_level_space_map{};
  if (truncated && st.diag) {
    // Every eigenpair of the level space, for the CI response.
    explicit_ci(st, hp, gp, st.level);
    reference_spin_first(st);
  } else if (truncated) {
    // The Davidson iteration in the determinants of the level space.
    dci_full_ci_args d;
    d.h = hp.data();
    d.g = gp.data();
    d.na = st.na;
    d.nb = st.nb;
    d.n = no;
    d.M = st.M;
    d.threshold = st.ci_threshold;
    d.core_energy = st.e_core;
    d.print = 0;
    d.space = run_state.master ? &st.map : nullptr;
    message(&d.core_energy, 1, MSG_DOUBLE, 0, 'b');
    dci_full_ci_result r = davidson_of_spin(d, st.M, NT);
    if (run_state.master) {
      st.ci = std::move(r.vectors);
      st.eci = std::move(r.energies);
    }
  } else if (st.diag) {
    explicit_ci(st, hp, gp, -1);
    explicit_step = true;
  } else {
    dci_full_ci_args d;
    d.h = hp.data();
    d.g = gp.data();
    d.na = st.na;
    d.nb = st.nb;
    d.n = no;
    d.M = st.M;
    d.threshold = st.ci_threshold;
    d.core_energy = st.e_core;
    d.print = 0;
    message(&d.core_energy, 1, MSG_DOUBLE, 0, 'b');
    dci_full_ci_result r = davidson_of_spin(d, st.M, NT);
    if (run_state.master) {
      st.ci = std::move(r.vectors);
      st.eci = std::move(r.energies);
    }
  }

  // Averaged densities.
  const i64 v = i64(no) * (no + 1) / 2;
  Mat D1, D2;
  if (run_state.master && !explicit_step) {
    D1.assign(sz_casscf(v), 0.0);
    D2.assign(sz_casscf(v * (v + 1) / 2), 0.0);
    st.gamma.assign(sz_casscf(no2), 0.0);
    st.Gamma.assign(sz_casscf(no4), 0.0);
  }
  for (int k = 0; k < st.M && !explicit_step; ++k) {
    Mat f;
    if (run_state.master) f = full_space_vector(st, st.ci.data() + k * NT);
    const double* c = run_state.master ? f.data() : nullptr;
    dci_full_density(c, c, D1.data(), D2.data(), st.na, st.nb, no);
    if (run_state.master)
      full_densities(D1.data(), D2.data(), st.gamma.data(), st.Gamma.data(), no, st.weights[sz_casscf(k)]);
  }
  timer_op("Configuration Interaction", '+');
  mcscf_casscf_fock_matrices(st);
}

void mcscf_casscf_fock_matrices(mcscf_casscf_state& st) {
  if (!run_state.master) return;
  const int N = st.s.N, nc = st.s.nc, no = st.s.no, nocc = nc + no;
  const i64 N2 = i64(N) * N;
  st.Fa = mcscf_active_fock(st, st.gamma.data());
  st.Ft.assign(sz_casscf(N2), 0.0);
  for (i64 k = 0; k < N2; ++k) st.Ft[sz_casscf(k)] = st.Fc[sz_casscf(k)] + st.Fa[sz_casscf(k)];
  st.G.assign(sz_casscf(i64(N) * nocc), 0.0);
  gemm('N', 'N', N, nc, N, 1.0, st.Ft.data(), N, st.C.data(), N, 0.0, st.G.data(), N);
  Mat FC(sz_casscf(i64(N) * no));
  gemm('N', 'N', N, no, N, 1.0, st.Fc.data(), N, st.C.data() + i64(nc) * N, N, 0.0, FC.data(), N);
  double* Go = st.G.data() + i64(nc) * N;
  gemm('N', 'N', N, no, no, 0.5, FC.data(), N, st.gamma.data(), no, 0.0, Go, N);
  mcscf_generalized_fock_2e(Go, st.T.data(), st.Gamma.data(), st.s);
}

std::vector<mcscf_casscf_work_record> mcscf_casscf_work_records(const mcscf_casscf_state& st) {
  const int N = st.s.N, no = st.s.no, nocc = st.s.nc + no, NX = st.s.NX(), L = std::min(NX, 48);
  const i64 np = i64(N) * (N + 1) / 2, N2 = i64(N) * N, npair = st.s.npair();
  const i64 nq = npair * (npair + 1) / 2, M = st.M, NT = st.NT;
  return {{rec::mc_Dnnc, 2 * np},
          {rec::mc_Dnno, 2 * np},
          {rec::mc_Fnnc, np},
          {rec::mc_Fnno, np},
          {rec::mc_F0nno, np},
          {rec::mc_C1, N2},
          {rec::mc_D1nn, 2 * np},
          {rec::mc_F1nn, 2 * np},
          {rec::mc_Fnn1, 2 * np},
          {rec::mc_Rnnoo, np * npair},
          {rec::mc_Pnnoo, np * npair},
          {rec::mc_Rnono, N2 * npair},
          {rec::mc_Rnooo, i64(N) * no * npair},
          {rec::mc_R1nooo, i64(N) * no * npair},
          {rec::mc_Hoo, npair},
          {rec::mc_Roooo, nq},
          {rec::mc_Doo, M * npair},
          {rec::mc_Poooo, M * nq},
          {rec::mc_H1oo, npair},
          {rec::mc_R1oooo, nq},
          {rec::mc_D0oo, npair},
          {rec::mc_P0oooo, nq},
          {rec::mc_D1oo, npair},
          {rec::mc_P1oooo, nq},
          {rec::mc_TCI, st.diag ? NT * NT : M * NT},
          {rec::mc_ECI, st.diag ? NT : M},
          {rec::mc_Gno, i64(N) * nocc},
          {rec::mc_G0no, i64(N) * nocc},
          {rec::mc_G1no, i64(N) * nocc},
          {rec::mc_Gvo, NX},
          {rec::mc_Xvo, NX},
          {rec::mc_Avo, NX},
          {rec::mc_XK, i64(NX) * (L + 1)},
          {rec::mc_YK, i64(NX) * (L + 1)},
          {rec::mc_XY, i64(L + 1) * (L + 2) / 2},
          {rec::mc_XG, L + 1}};
}

void mcscf_casscf_write_records(const mcscf_casscf_state& st) {
  const int N = st.s.N, nc = st.s.nc, no = st.s.no, npair = st.s.npair();
  const i64 N2 = i64(N) * N, np = i64(N) * (N + 1) / 2;
  Mat Dc(sz_casscf(N2), 0.0);
  if (nc > 0) gemm('N', 'T', N, N, nc, 1.0, st.C.data(), N, st.C.data(), N, 0.0, Dc.data(), N);
  write_packed(rec::mc_Dnnc, 0, Dc.data(), N);
  write_packed(rec::mc_Fnnc, 0, st.Fc.data(), N);
  write_packed(rec::mc_F0nno, 0, st.Ft.data(), N);
  for (int t = 0; t < no; ++t)
    for (int u = 0; u <= t; ++u) {
      const i64 p = pair_casscf(t, u);
      write_packed(rec::mc_Rnnoo, np * p, st.J.data() + p * N2, N);
      // (mu u|nu t) = K[u no + t](mu, nu).
      rec_write(rec::mc_Rnono, 8 * N2 * p, st.K.data() + (i64(u) * no + t) * N2, 8 * N2);
    }
  rec_write_as(rec::mc_Rnooo, st.T.data(), i64(npair) * N * no);
  Mat h, g;
  pack_active(st.hact.data(), st.gact.data(), h, g, no);
  rec_write_as(rec::mc_Hoo, h.data(), i64(h.size()));
  rec_write_as(rec::mc_Roooo, g.data(), i64(g.size()));
  const Mat D = packed_one_particle(st.gamma, no), P = packed_two_particle(st.Gamma, no);
  rec_write_as(rec::mc_D0oo, D.data(), i64(D.size()));
  rec_write_as(rec::mc_P0oooo, P.data(), i64(P.size()));
  const i64 vectors = std::min<i64>(st.diag ? st.NT : st.M, i64(st.eci.size()));
  rec_write_as(rec::mc_TCI, st.ci.data(), vectors * st.NT);
  rec_write_as(rec::mc_ECI, st.eci.data(), vectors);
  rec_write_as(rec::mc_G0no, st.G.data(), i64(st.G.size()));
}

namespace {

// Active-active rotation (t > u) between two occupation classes of the
// reference (closed-shell, open, empty).
bool between_classes(int t, int u, const mcscf_spaces& s) {
  auto cls = [&](int v) { return v < s.nb ? 0 : (v < s.na ? 1 : 2); };
  return cls(t) != cls(u);
}

} // namespace

double mcscf_casscf_orbital_gradient(double* g, const mcscf_casscf_state& st) {
  const int N = st.s.N, nc = st.s.nc, no = st.s.no, nv = st.s.nv, nocc = nc + no;
  Mat Gp(sz_casscf(i64(N) * nocc));
  gemm('T', 'N', N, nocc, N, 1.0, st.C.data(), N, st.G.data(), N, 0.0, Gp.data(), N);
  auto at = [&](int p, int q) { return Gp[sz_casscf(p + i64(N) * q)]; };
  double* x = g;
  for (int i = 0; i < nc; ++i)
    for (int t = 0; t < no; ++t) *x++ = at(nc + t, i) - at(i, nc + t);
  if (st.s.E)
    for (int t = 1; t < no; ++t)
      for (int u = 0; u < t; ++u)
        *x++ = between_classes(t, u, st.s) ? at(nc + t, nc + u) - at(nc + u, nc + t) : 0.0;
  for (int i = 0; i < nc; ++i)
    for (int a = 0; a < nv; ++a) *x++ = at(nocc + a, i);
  for (int t = 0; t < no; ++t)
    for (int a = 0; a < nv; ++a) *x++ = at(nocc + a, nc + t);
  double gmax = 0.0;
  for (const double* y = g; y < x; ++y) gmax = std::max(gmax, std::fabs(*y));
  return gmax;
}

void mcscf_orbital_preconditioner(double* A, const double* e, const mcscf_spaces& s) {
  const int nc = s.nc, no = s.no, nv = s.nv, nocc = nc + no;
  double* x = A;
  for (int i = 0; i < nc; ++i)
    for (int t = 0; t < no; ++t) *x++ = e[nc + t] - e[i];
  // Active-active: |e_t - e_u| (the classes are not ordered in energy); the
  // rotations inside a class carry no gradient and take any denominator.
  if (s.E)
    for (int t = 1; t < no; ++t)
      for (int u = 0; u < t; ++u)
        *x++ = between_classes(t, u, s) ? std::fabs(e[nc + t] - e[nc + u]) : 1.0;
  for (int i = 0; i < nc; ++i)
    for (int a = 0; a < nv; ++a) *x++ = e[nocc + a] - e[i];
  for (int t = 0; t < no; ++t)
    for (int a = 0; a < nv; ++a) *x++ = e[nocc + a] - e[nc + t];
  const i64 n = x - A;
  if (n == 0) return;
  const double dmin = *std::min_element(A, x);
  const double shift = 0.125 - dmin >= 0.0 ? 0.125 - dmin : 0.0;
  for (i64 k = 0; k < n; ++k) A[k] = 1.0 / (A[k] + shift);
}

namespace {

// Master: the antisymmetric N x N kappa of a rotation vector.
Mat kappa_matrix(const double* x, const mcscf_spaces& s) {
  const int N = s.N, nc = s.nc, no = s.no, nv = s.nv, nocc = nc + no;
  Mat k(sz_casscf(i64(N) * N), 0.0);
  auto set = [&](int p, int q, double v) {
    k[sz_casscf(p + i64(N) * q)] = v;
    k[sz_casscf(q + i64(N) * p)] = -v;
  };
  for (int i = 0; i < nc; ++i)
    for (int t = 0; t < no; ++t) set(nc + t, i, *x++);
  if (s.E)
    for (int t = 1; t < no; ++t)
      for (int u = 0; u < t; ++u) set(nc + t, nc + u, *x++);
  for (int i = 0; i < nc; ++i)
    for (int a = 0; a < nv; ++a) set(nocc + a, i, *x++);
  for (int t = 0; t < no; ++t)
    for (int a = 0; a < nv; ++a) set(nocc + a, nc + t, *x++);
  return k;
}

// Collective. The first-order change of held state i of a Davidson CI:
// c1 = -(H - e_i)^-1 Q s1 in the complement of the held states of the
// energy of i (Q projects them out; e_i = c_i . H c_i), s1 = H1 c_i in the
// layout of st.ci (master). It equals the sum over the eigenvectors
// c_k <k|H1|i> / (E_i - E_k) of the explicit CI. Minimal residuals
// (MINRES, Paige and Saunders) on the symmetric, for excited states
// indefinite, operator Q (H - e_i) Q, to a residual of 1e-12 of Q s1.
Mat davidson_ci_response(const mcscf_casscf_state& st, const Mat& hp, const Mat& gp, int i,
                         const Mat& s1) {
  const bool master = run_state.master != 0;
  const i64 NT = st.NT;
  const int no = st.s.no;
  std::vector<int> held;
  if (master)
    for (int k = 0; k < st.M; ++k)
      if (std::fabs(st.eci[sz_casscf(k)] - st.eci[sz_casscf(i)]) < 1e-6) held.push_back(k);
  auto project = [&](Mat& x) {
    for (int k : held) {
      const double* ck = st.ci.data() + k * NT;
      double a = 0.0;
      for (i64 I = 0; I < NT; ++I) a += ck[I] * x[sz_casscf(I)];
      for (i64 I = 0; I < NT; ++I) x[sz_casscf(I)] -= a * ck[I];
    }
  };
  auto dot_ci = [NT](const Mat& a, const Mat& b) {
    double d = 0.0;
    for (i64 I = 0; I < NT; ++I) d += a[sz_casscf(I)] * b[sz_casscf(I)];
    return d;
  };
  // H x in the layout of st.ci (master), collective.
  auto sigma_of = [&](const Mat& x) {
    Mat f, h;
    if (master) {
      f = full_space_vector(st, x.data());
      h.assign(f.size(), 0.0);
    }
    dci_full_sigma(h.data(), f.data(), hp.data(), gp.data(), st.na, st.nb, no);
    return master ? ci_space_part(st, h) : Mat();
  };
  Mat ci;
  if (master) ci.assign(st.ci.begin() + i * NT, st.ci.begin() + (i + 1) * NT);
  const Mat hc = sigma_of(ci);
  const double e = master ? dot_ci(ci, hc) : 0.0;
  auto apply = [&](Mat x) {
    if (master) project(x);
    Mat y = sigma_of(x);
    if (master) {
      for (i64 I = 0; I < NT; ++I) y[sz_casscf(I)] -= e * x[sz_casscf(I)];
      project(y);
    }
    return y;
  };

  Mat x, r1, r2, y, v, w, w1, w2;
  double beta1 = 0.0, beta = 0.0, oldb = 0.0, dbar = 0.0, epsln = 0.0, phibar = 0.0;
  double cs = -1.0, sn = 0.0;
  if (master) {
    r1 = s1;
    for (double& q : r1) q = -q;
    project(r1);
    beta1 = std::sqrt(dot_ci(r1, r1));
    r2 = y = r1;
    x.assign(sz_casscf(NT), 0.0);
    w = w1 = w2 = x;
    beta = phibar = beta1;
  }
  const int limit = static_cast<int>(std::min<i64>(std::max<i64>(4 * NT, 50), 2000));
  for (int it = 1; it <= limit; ++it) {
    int go = master && beta1 > 0.0 && phibar > 1e-12 * beta1 && beta > 0.0 ? 1 : 0;
    message(&go, 1, MSG_INT, 0, 'b');
    if (!go) break;
    if (master) {
      v = y;
      for (double& q : v) q /= beta;
    }
    y = apply(v);
    if (!master) continue;
    if (it >= 2)
      for (i64 I = 0; I < NT; ++I) y[sz_casscf(I)] -= (beta / oldb) * r1[sz_casscf(I)];
    const double alfa = dot_ci(v, y);
    for (i64 I = 0; I < NT; ++I) y[sz_casscf(I)] -= (alfa / beta) * r2[sz_casscf(I)];
    r1 = r2;
    r2 = y;
    oldb = beta;
    beta = std::sqrt(dot_ci(r2, r2));
    const double oldeps = epsln;
    const double delta = cs * dbar + sn * alfa;
    const double gbar = sn * dbar - cs * alfa;
    epsln = sn * beta;
    dbar = -cs * beta;
    const double gamma = std::max(std::hypot(gbar, beta), 1e-300);
    cs = gbar / gamma;
    sn = beta / gamma;
    const double phi = cs * phibar;
    phibar = sn * phibar;
    w1 = w2;
    w2 = w;
    for (i64 I = 0; I < NT; ++I) {
      const std::size_t q = sz_casscf(I);
      w[q] = (v[q] - oldeps * w1[q] - delta * w2[q]) / gamma;
      x[q] += phi * w[q];
    }
  }
  if (master && beta1 > 0.0 && phibar > 1e-12 * beta1)
    std::printf(" CI response of state %d: residual %.1e of its right-hand side after %d"
                " steps\n",
                i, phibar / beta1, limit);
  if (master) project(x);
  return x;
}

} // namespace

void mcscf_rotation_orbital_response(double* C1, const double* x, const double* C,
                                     const mcscf_spaces& s) {
  const int N = s.N;
  const Mat k = kappa_matrix(x, s);
  gemm('N', 'N', N, N, N, 1.0, C, N, k.data(), N, 0.0, C1, N);
}

void mcscf_casscf_response_step(mcscf_casscf_response& r, const mcscf_casscf_state& st) {
  const int N = st.s.N, nc = st.s.nc, no = st.s.no, nocc = nc + no, npair = st.s.npair();
  const i64 N2 = i64(N) * N, no2 = i64(no) * no, no4 = no2 * no2, NT = st.NT;
  const double* C = st.C.data();
  const double* Co = C + i64(nc) * N;
  const double* C1 = r.C1.data();
  const double* C1o = C1 + i64(nc) * N;

  // First-order closed density and half the first-order active density.
  std::vector<Mat> D(2);
  if (run_state.master) {
    D[0].assign(sz_casscf(N2), 0.0);
    gemm('N', 'T', N, N, nc, 1.0, C1, N, C, N, 0.0, D[0].data(), N);
    gemm('N', 'T', N, N, nc, 1.0, C, N, C1, N, 1.0, D[0].data(), N);
    Mat T(sz_casscf(i64(N) * no));
    gemm('N', 'N', N, no, no, 1.0, C1o, N, st.gamma.data(), no, 0.0, T.data(), N);
    D[1].assign(sz_casscf(N2), 0.0);
    gemm('N', 'T', N, N, no, 0.5, T.data(), N, Co, N, 0.0, D[1].data(), N);
    gemm('N', 'T', N, N, no, 0.5, Co, N, T.data(), N, 1.0, D[1].data(), N);
  }
  timer_op("Integral Transformation", '-');
  const std::vector<Mat> F1 = two_electron_fock(st.eri, D, N, 2);
  timer_op("Integral Transformation", '+');

  // Changes of the active Hamiltonian: H1 and (tu|vw)1, with the
  // first-order (mu u|vw) of every pair.
  Mat h1, g1, T1;
  if (run_state.master) {
    Mat A(sz_casscf(i64(N) * no)), B(sz_casscf(i64(N) * no));
    gemm('N', 'N', N, no, N, 1.0, st.Fc.data(), N, Co, N, 0.0, A.data(), N);
    gemm('N', 'N', N, no, N, 1.0, F1[0].data(), N, Co, N, 0.0, B.data(), N);
    gemm('N', 'N', N, no, N, 1.0, st.Fc.data(), N, C1o, N, 1.0, B.data(), N);
    h1.assign(sz_casscf(no2), 0.0);
    gemm('T', 'N', no, no, N, 1.0, C1o, N, A.data(), N, 0.0, h1.data(), no);
    gemm('T', 'N', no, no, N, 1.0, Co, N, B.data(), N, 1.0, h1.data(), no);
    // T1^vw(mu, u) = sum_nu J^vw(mu, nu) C1_nu,u + K^uw(mu, .) C1_.v
    // + K^uv(mu, .) C1_.w.
    T1.assign(sz_casscf(i64(npair) * N * no), 0.0);
    Mat q(sz_casscf(N));
    for (int v = 0; v < no; ++v)
      for (int w = 0; w <= v; ++w) {
        double* t1 = T1.data() + pair_casscf(v, w) * N * no;
        gemm('N', 'N', N, no, N, 1.0, st.J.data() + pair_casscf(v, w) * N2, N, C1o, N, 0.0, t1, N);
        for (int u = 0; u < no; ++u) {
          gemm('N', 'N', N, 1, N, 1.0, st.K.data() + (i64(u) * no + w) * N2, N,
               C1o + i64(v) * N, N, 1.0, t1 + i64(u) * N, N);
          gemm('N', 'N', N, 1, N, 1.0, st.K.data() + (i64(u) * no + v) * N2, N,
               C1o + i64(w) * N, N, 1.0, t1 + i64(u) * N, N);
        }
      }
    g1.assign(sz_casscf(no4), 0.0);
    active_quartets(g1.data(), C1o, st.T.data(), N, no);
    active_quartets(g1.data(), Co, T1.data(), N, no);
  }

  // CI response: c1_i = sum_k c_k <k|H1|i> / (E_i - E_k) over the
  // eigenvectors of the explicit CI, or solved for the held states of the
  // Davidson CI; and the change of the averaged densities.
  r.gamma1.assign(sz_casscf(no2), 0.0);
  r.Gamma1.assign(sz_casscf(no4), 0.0);
  if (st.diag || st.ci_response) {
    timer_op("Configuration Interaction", '-');
    Mat hp, gp, h0, g0, sigma, c1, D1, D2;
    const i64 v = i64(no) * (no + 1) / 2;
    if (run_state.master) {
      pack_active(h1.data(), g1.data(), hp, gp, no);
      if (!st.diag) pack_active(st.hact.data(), st.gact.data(), h0, g0, no);
      c1.assign(sz_casscf(NT), 0.0);
      D1.assign(sz_casscf(v), 0.0);
      D2.assign(sz_casscf(v * (v + 1) / 2), 0.0);
    }
    // A level-truncated CI works in the complete space: H1 of a state there,
    // projected onto the level space by the products with its eigenvectors.
    Mat ci;
    for (int i = 0; i < st.M; ++i) {
      if (run_state.master) {
        ci = full_space_vector(st, st.ci.data() + i * NT);
        sigma.assign(ci.size(), 0.0);
      }
      dci_full_sigma(sigma.data(), ci.data(), hp.data(), gp.data(), st.na, st.nb, no);
      if (!st.diag) {
        const Mat s1 = run_state.master ? ci_space_part(st, sigma) : Mat();
        c1 = davidson_ci_response(st, h0, g0, i, s1);
      } else if (run_state.master) {
        const Mat s1 = ci_space_part(st, sigma);
        std::fill(c1.begin(), c1.end(), 0.0);
        for (i64 k = 0; k < NT; ++k) {
          const double de = st.eci[sz_casscf(i)] - st.eci[sz_casscf(k)];
          if (k == i || std::fabs(de) < 1e-6) continue;
          const double* ck = st.ci.data() + k * NT;
          double a = 0.0;
          for (i64 I = 0; I < NT; ++I) a += ck[I] * s1[sz_casscf(I)];
          a /= de;
          for (i64 I = 0; I < NT; ++I) c1[sz_casscf(I)] += a * ck[I];
        }
      }
      const Mat c1f = run_state.master ? full_space_vector(st, c1.data()) : Mat();
      dci_full_density(c1f.data(), ci.data(), D1.data(), D2.data(), st.na, st.nb, no);
      if (run_state.master)
        full_densities(D1.data(), D2.data(), r.gamma1.data(), r.Gamma1.data(), no,
                       2.0 * st.weights[sz_casscf(i)]);
    }
    timer_op("Configuration Interaction", '+');
  }
  if (!run_state.master) return;

  // G1: closed columns F_t C1_c + dF_t C_c; active columns
  // 1/2 (F1_c C_o + F_c C1_o) gamma + 1/2 F_c C_o gamma1 + the two-electron
  // terms of T1 with Gamma and of T with Gamma1.
  const Mat Fd1 = mcscf_active_fock(st, r.gamma1.data());
  Mat dF(sz_casscf(N2));
  for (i64 k = 0; k < N2; ++k) dF[sz_casscf(k)] = F1[0][sz_casscf(k)] + F1[1][sz_casscf(k)] + Fd1[sz_casscf(k)];
  r.G1.assign(sz_casscf(i64(N) * nocc), 0.0);
  gemm('N', 'N', N, nc, N, 1.0, st.Ft.data(), N, C1, N, 0.0, r.G1.data(), N);
  gemm('N', 'N', N, nc, N, 1.0, dF.data(), N, C, N, 1.0, r.G1.data(), N);
  Mat B(sz_casscf(i64(N) * no)), A(sz_casscf(i64(N) * no));
  gemm('N', 'N', N, no, N, 1.0, F1[0].data(), N, Co, N, 0.0, B.data(), N);
  gemm('N', 'N', N, no, N, 1.0, st.Fc.data(), N, C1o, N, 1.0, B.data(), N);
  gemm('N', 'N', N, no, N, 1.0, st.Fc.data(), N, Co, N, 0.0, A.data(), N);
  double* G1o = r.G1.data() + i64(nc) * N;
  gemm('N', 'N', N, no, no, 0.5, B.data(), N, st.gamma.data(), no, 0.0, G1o, N);
  gemm('N', 'N', N, no, no, 0.5, A.data(), N, r.gamma1.data(), no, 1.0, G1o, N);
  mcscf_generalized_fock_2e(G1o, T1.data(), st.Gamma.data(), st.s);
  mcscf_generalized_fock_2e(G1o, st.T.data(), r.Gamma1.data(), st.s);
  if (!rec_exists(rec::mc_G1no)) return;
  // The driver's records of the first-order quantities.
  rec_write_as(rec::mc_C1, r.C1.data(), N2);
  write_packed(rec::mc_Fnn1, 0, Fd1.data(), N);
  rec_write_as(rec::mc_R1nooo, T1.data(), i64(T1.size()));
  Mat hp1, gp1;
  pack_active(h1.data(), g1.data(), hp1, gp1, no);
  rec_write_as(rec::mc_H1oo, hp1.data(), i64(hp1.size()));
  rec_write_as(rec::mc_R1oooo, gp1.data(), i64(gp1.size()));
  const Mat D1p = packed_one_particle(r.gamma1, no), P1p = packed_two_particle(r.Gamma1, no);
  rec_write_as(rec::mc_D1oo, D1p.data(), i64(D1p.size()));
  rec_write_as(rec::mc_P1oooo, P1p.data(), i64(P1p.size()));
  rec_write_as(rec::mc_G1no, r.G1.data(), i64(r.G1.size()));
}

void mcscf_hessian_vector_product(double* y, const double* x, const mcscf_casscf_state& st,
                                  const mcscf_casscf_response& r) {
  const int N = st.s.N, nc = st.s.nc, no = st.s.no, nv = st.s.nv, nocc = nc + no;
  // Y = kappa^T C^T G + C^T G1 (N x nocc); y_pq = Y_pq - Y_qp.
  const Mat k = kappa_matrix(x, st.s);
  Mat Gp(sz_casscf(i64(N) * nocc)), Y(sz_casscf(i64(N) * nocc));
  gemm('T', 'N', N, nocc, N, 1.0, st.C.data(), N, st.G.data(), N, 0.0, Gp.data(), N);
  gemm('T', 'N', N, nocc, N, 1.0, k.data(), N, Gp.data(), N, 0.0, Y.data(), N);
  gemm('T', 'N', N, nocc, N, 1.0, st.C.data(), N, r.G1.data(), N, 1.0, Y.data(), N);
  auto at = [&](int p, int q) { return Y[sz_casscf(p + i64(N) * q)]; };
  for (int i = 0; i < nc; ++i)
    for (int t = 0; t < no; ++t) *y++ = at(nc + t, i) - at(i, nc + t);
  if (st.s.E)
    for (int t = 1; t < no; ++t)
      for (int u = 0; u < t; ++u)
        *y++ = between_classes(t, u, st.s) ? at(nc + t, nc + u) - at(nc + u, nc + t) : 0.0;
  for (int i = 0; i < nc; ++i)
    for (int a = 0; a < nv; ++a) *y++ = at(nocc + a, i);
  for (int t = 0; t < no; ++t)
    for (int a = 0; a < nv; ++a) *y++ = at(nocc + a, nc + t);
}

void mcscf_rotate_orbitals(const double* x, double* C, const mcscf_spaces& s, int E) {
  const int N = s.N, nc = s.nc, no = s.no, nv = s.nv, nocc = nc + no;
  // Target T against source S by angle th: T' = T cos - S sin,
  // S' = S cos + T sin.
  auto rotate = [&](int target, int source, double th) {
    if (th == 0.0) return;
    const double c = std::cos(th), sn = std::sin(th);
    double* T = C + i64(N) * target;
    double* S = C + i64(N) * source;
    for (int mu = 0; mu < N; ++mu) {
      const double t = T[mu], u = S[mu];
      T[mu] = t * c - u * sn;
      S[mu] = u * c + t * sn;
    }
  };
  const double* oc = x;
  const double* oo = oc + i64(nc) * no;
  const double* vc = oo + (E ? i64(no) * (no - 1) / 2 : 0);
  const double* vo = vc + i64(nv) * nc;
  for (int i = 0; i < nc; ++i)
    for (int t = 0; t < no; ++t) rotate(nc + t, i, oc[t + i64(no) * i]);
  if (E)
    for (int t = 1; t < no; ++t)
      for (int u = 0; u < t; ++u) rotate(nc + u, nc + t, -oo[i64(t) * (t - 1) / 2 + u]);
  for (int i = 0; i < nc; ++i)
    for (int a = 0; a < nv; ++a) rotate(nocc + a, i, vc[a + i64(nv) * i]);
  for (int t = 0; t < no; ++t)
    for (int a = 0; a < nv; ++a) rotate(nocc + a, nc + t, vo[a + i64(nv) * t]);
}

void mcscf_canonicalize_orbitals(const double* F, double* C, double* e, const mcscf_spaces& s,
                                 int mode) {
  const int N = s.N;
  Mat FC(sz_casscf(i64(N) * N)), Fmo(sz_casscf(i64(N) * N));
  gemm('N', 'N', N, N, N, 1.0, F, N, C, N, 0.0, FC.data(), N);
  gemm('T', 'N', N, N, N, 1.0, C, N, FC.data(), N, 0.0, Fmo.data(), N);
  const int first[3] = {0, s.nc, s.nc + s.no}, count[3] = {s.nc, s.no, s.nv};
  for (int b = 0; b < 3; ++b) {
    const int f = first[b], n = count[b];
    if (n == 0) continue;
    if ((mode == 0 && b < 2) || (mode == -2 && b == 1)) {
      for (int k = 0; k < n; ++k) e[f + k] = Fmo[sz_casscf(f + k + i64(N) * (f + k))];
      continue;
    }
    Mat P(sz_casscf(i64(n) * (n + 1) / 2)), V(sz_casscf(i64(n) * n)), w(sz_casscf(n));
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) P[sz_casscf(pair_casscf(i, j))] = Fmo[sz_casscf(f + i + i64(N) * (f + j))];
    eig_sym(P.data(), V.data(), w.data(), n);
    Mat old(C + i64(N) * f, C + i64(N) * (f + n));
    gemm('N', 'N', N, n, n, 1.0, old.data(), N, V.data(), n, 0.0, C + i64(N) * f, N);
    for (int k = 0; k < n; ++k) e[f + k] = w[sz_casscf(k)];
  }
}

namespace {

// Gradient and Hessian-product elements at round-off level are set to
// exactly zero: rotations that the symmetry of the orbitals forbids then
// never enter the Krylov subspace. Otherwise the trust-radius step, which
// follows negative curvature however small the gradient along it, turns
// round-off into a full step and leaves the symmetry of the starting
// orbitals for another stationary point.
void drop_round_off(Mat& v) {
  for (double& x : v)
    if (std::fabs(x) < 1e-11) x = 0.0;
}

// Master: H x for x in the span of the k orthonormal trial vectors of the
// Krylov records, from their stored products.
Mat krylov_product(const Mat& x, const lri_krylov_records& kr, int k) {
  const int n = static_cast<int>(x.size());
  Mat hx(x.size(), 0.0), v(x.size());
  for (int j = 0; j < k; ++j) {
    rec_read(kr.XK, 8 * i64(j) * n, v.data(), 8 * i64(n));
    const double c = vec_dot(v.data(), x.data(), n);
    rec_read(kr.YK, 8 * i64(j) * n, v.data(), 8 * i64(n));
    vec_axpy(hx.data(), v.data(), n, c);
  }
  return hx;
}

} // namespace

bool mcscf_orbital_trust::arrived(double energy) {
  if (descend_only_ && descent_ && length_ > 0.0 && energy - energy_ > noise()) {
    cap_ = 0.25 * length_;
    predicted_ = 0.0;
    descent_ = false;
    return false;
  }
  if (predicted_ < 0.0) {
    const double ratio = (energy - energy_) / predicted_;
    if (ratio < 0.25) {
      radius_ = std::max(0.25 * radius_, kMinRadius);
    } else if (ratio > 0.75) {
      if (length_ > 0.99 * radius_) radius_ = std::min(2.0 * radius_, kMaxRadius);
      if (length_ > 0.99 * cap_) cap_ = 2.0 * cap_ >= kMaxRadius ? kNoCap : 2.0 * cap_;
    }
  }
  energy_ = energy;
  predicted_ = 0.0;
  descent_ = false;
  return true;
}

void mcscf_orbital_trust::stepped(const std::vector<double>& g, const std::vector<double>& x,
                                  const std::vector<double>& hx, bool descent) {
  const int n = static_cast<int>(x.size());
  predicted_ = 4.0 * (vec_dot(g.data(), x.data(), n) + 0.5 * vec_dot(x.data(), hx.data(), n));
  length_ = std::sqrt(vec_dot(x.data(), x.data(), n));
  descent_ = descent;
}

namespace {

// Lowest curvature of the orbital Hessian. The Krylov space of a step grows
// from the gradient alone, so a direction of negative curvature that the
// gradient does not touch (one that lowers the symmetry of the orbitals, at
// a stationary point of the symmetric ones) never enters it, and the steps
// converge to that saddle point, or leave it only when round-off has grown
// along it. A few Davidson iterations from the last lowest direction and a
// fixed generic vector find such a direction: a negative Rayleigh quotient
// proves one, whether converged or not.
class CurvatureProbe {
public:
  // Curvature that counts as negative; weaker curvature near a flat
  // minimum is left to the Krylov steps.
  static constexpr double kNegative = mcscf_negative_curvature;
  static constexpr int kMaxProducts = 16;

  // Residual norm of a converged lowest pair in a check of a stationary
  // point.
  static constexpr double kConverged = 1e-4;

  // Collective. The lowest Rayleigh quotient found (all processes); the
  // master keeps its unit vector for direction(). With a budget (the check
  // of a point that meets the gradient threshold) the iteration goes on
  // until the lowest pair is converged or budget products are spent: a Ritz
  // value above zero with a residual smaller than itself bounds the
  // distance to some eigenvalue, not to the lowest.
  double lowest(mcscf_casscf_state& st, mcscf_casscf_response& r, const Mat& A, int budget = 0) {
    const int NX = st.s.NX();
    const i64 N2 = i64(st.s.N) * st.s.N;
    int go = 1, products = 0;
    std::vector<Mat> V, W;
    Mat mask, u, hu, res;
    double theta = 0.0;
    if (run_state.master) {
      mask = rotation_mask(st.s, NX);
      // Start: the last direction, then a fixed generic vector, both scaled
      // by the preconditioner towards the soft rotations.
      std::vector<Mat> start;
      if (i64(v_.size()) == NX) start.push_back(v_);
      Mat z(sz_casscf(NX));
      unsigned seed = 12345u;
      for (int i = 0; i < NX; ++i) {
        seed = seed * 1103515245u + 12345u;
        z[sz_casscf(i)] = A[sz_casscf(i)] * (double((seed >> 8) & 0xffffu) / 32768.0 - 1.0);
      }
      start.push_back(z);
      for (Mat& x : start) add_vector(V, x, mask);
      go = V.empty() ? 0 : 1;
    }
    message(&go, 1, MSG_INT, 0, 'b');
    Mat x(sz_casscf(NX)), y(sz_casscf(NX));
    while (go) {
      // Products of the vectors not yet multiplied.
      int pending = run_state.master ? int(V.size() - W.size()) : 0;
      message(&pending, 1, MSG_INT, 0, 'b');
      for (int p = 0; p < pending; ++p) {
        if (run_state.master) {
          x = V[W.size()];
          r.C1.assign(sz_casscf(N2), 0.0);
          mcscf_rotation_orbital_response(r.C1.data(), x.data(), st.C.data(), st.s);
        }
        mcscf_casscf_response_step(r, st);
        if (run_state.master) {
          mcscf_hessian_vector_product(y.data(), x.data(), st, r);
          W.push_back(y);
        }
        ++products;
      }
      if (run_state.master) {
        // Lowest Ritz pair of the symmetric part in the subspace.
        const int m = int(V.size());
        Mat P(sz_casscf(i64(m) * (m + 1) / 2)), Q(sz_casscf(i64(m) * m)), w(sz_casscf(m));
        for (int i = 0; i < m; ++i)
          for (int j = 0; j <= i; ++j)
            P[sz_casscf(pair_casscf(i, j))] =
                0.5 * (vec_dot(V[sz_casscf(i)].data(), W[sz_casscf(j)].data(), NX) +
                       vec_dot(V[sz_casscf(j)].data(), W[sz_casscf(i)].data(), NX));
        eig_sym(P.data(), Q.data(), w.data(), m);
        theta = w[0];
        u.assign(sz_casscf(NX), 0.0);
        hu.assign(sz_casscf(NX), 0.0);
        for (int j = 0; j < m; ++j) {
          vec_axpy(u.data(), V[sz_casscf(j)].data(), NX, Q[sz_casscf(j)]);
          vec_axpy(hu.data(), W[sz_casscf(j)].data(), NX, Q[sz_casscf(j)]);
        }
        res = hu;
        vec_axpy(res.data(), u.data(), NX, -theta);
        for (int i = 0; i < NX; ++i) res[sz_casscf(i)] *= mask[sz_casscf(i)];
        const double rn = std::sqrt(vec_dot(res.data(), res.data(), NX));
        // Done: a clearly negative direction, a positive value that the
        // residual cannot reach below zero, or the product budget spent. With
        // a budget: the converged lowest pair (its direction, the escape from
        // a saddle point, then does not depend on where the iteration
        // stopped).
        const bool settled = budget > 0 ? rn < kConverged
                                        : (theta < kNegative && rn < 0.5 * std::fabs(theta)) ||
                                              theta - rn > 0.0;
        go = !(settled || products >= std::min(budget > 0 ? budget : kMaxProducts, NX));
        if (go) {
          // Davidson correction with the diagonal of the preconditioner.
          Mat t(sz_casscf(NX));
          for (int i = 0; i < NX; ++i) {
            const double d = 1.0 / A[sz_casscf(i)] - theta;
            t[sz_casscf(i)] = res[sz_casscf(i)] / std::max(std::fabs(d), 1e-2);
          }
          go = add_vector(V, t, mask) ? 1 : 0;
        }
      }
      message(&go, 1, MSG_INT, 0, 'b');
    }
    if (run_state.master) {
      v_ = u;
      hv_ = hu;
    }
    message(&theta, 1, MSG_DOUBLE, 0, 'b');
    return theta;
  }

  // Master: the unit direction d of the last lowest() and its product H d.
  const Mat& direction() const { return v_; }
  const Mat& product() const { return hv_; }

private:
  // 1 for the rotations of the step, 0 for those between active orbitals
  // of one class (no gradient, no product).
  static Mat rotation_mask(const mcscf_spaces& s, int NX) {
    Mat m(sz_casscf(NX), 1.0);
    if (s.E) {
      double* x = m.data() + i64(s.nc) * s.no;
      for (int t = 1; t < s.no; ++t)
        for (int u = 0; u < t; ++u) *x++ = between_classes(t, u, s) ? 1.0 : 0.0;
    }
    return m;
  }

  // Appends x, masked and orthonormalised against V (two passes), unless
  // nothing of it is left.
  static bool add_vector(std::vector<Mat>& V, Mat x, const Mat& mask) {
    const int n = int(x.size());
    for (int i = 0; i < n; ++i) x[sz_casscf(i)] *= mask[sz_casscf(i)];
    const double norm0 = std::sqrt(vec_dot(x.data(), x.data(), n));
    for (int pass = 0; pass < 2; ++pass)
      for (const Mat& v : V) vec_axpy(x.data(), v.data(), n, -vec_dot(v.data(), x.data(), n));
    const double norm = std::sqrt(vec_dot(x.data(), x.data(), n));
    if (!(norm > 1e-6 * norm0) || !(norm > 1e-14)) return false;
    vec_scale(x.data(), n, 1.0 / norm);
    V.push_back(std::move(x));
    return true;
  }

  Mat v_, hv_; // master: the last lowest direction and its product
};

// Master: the step x (with hx = H x) replaced by the trust-radius minimiser
// of the quadratic model in the plane of x and the direction d of negative
// curvature (with hd = H d). A model gradient that vanishes along the
// lowest curvature of the plane (the direction is one of lower symmetry)
// leaves the shifted step short of the radius: the rest of the radius then
// goes along that curvature, to the side of mcscf_escape_side.
void plane_step(const mcscf_casscf_state& st, Mat& x, Mat& hx, const Mat& g, const Mat& d,
                const Mat& hd, double radius) {
  const int n = static_cast<int>(x.size());
  const double xn = std::sqrt(vec_dot(x.data(), x.data(), n));
  Mat e1(x.size(), 0.0), h1(x.size(), 0.0), e2 = d, h2 = hd;
  if (xn > 0.0) {
    vec_axpy(e1.data(), x.data(), n, 1.0 / xn);
    vec_axpy(h1.data(), hx.data(), n, 1.0 / xn);
    const double c = vec_dot(e1.data(), d.data(), n);
    vec_axpy(e2.data(), e1.data(), n, -c);
    vec_axpy(h2.data(), h1.data(), n, -c);
  }
  const double n2 = std::sqrt(vec_dot(e2.data(), e2.data(), n));
  if (!(n2 > 1e-8)) return; // d lies along the step already
  vec_scale(e2.data(), n, 1.0 / n2);
  vec_scale(h2.data(), n, 1.0 / n2);
  // The 2 x 2 model in its eigenbasis.
  const double a = vec_dot(e1.data(), h1.data(), n), b = vec_dot(e2.data(), h2.data(), n),
               c = 0.5 * (vec_dot(e1.data(), h2.data(), n) + vec_dot(e2.data(), h1.data(), n));
  const double p = 0.5 * (a + b), q = std::sqrt(0.25 * (a - b) * (a - b) + c * c);
  double w[2] = {p - q, p + q}, V[4];
  if (q > 0.0 && std::fabs(c) > 0.0) {
    // Eigenvector of w[0]: (c, w0 - a) or (w0 - b, c), whichever is longer.
    double v0 = c, v1 = w[0] - a;
    if (std::hypot(w[0] - b, c) > std::hypot(v0, v1)) {
      v0 = w[0] - b;
      v1 = c;
    }
    const double l = std::hypot(v0, v1);
    V[0] = v0 / l;
    V[1] = v1 / l;
  } else if (a <= b) {
    V[0] = 1.0;
    V[1] = 0.0;
  } else {
    V[0] = 0.0;
    V[1] = 1.0;
  }
  V[2] = -V[1];
  V[3] = V[0];
  const double g1 = vec_dot(g.data(), e1.data(), n), g2 = vec_dot(g.data(), e2.data(), n);
  double gt[2] = {V[0] * g1 + V[1] * g2, V[2] * g1 + V[3] * g2}, s[2];
  vec_trust_step_diag(s, gt, w, nullptr, nullptr, 2, radius);
  const double len2 = s[0] * s[0] + s[1] * s[1];
  if (w[0] < 0.0 && len2 < radius * radius) {
    // The lowest direction of the plane, u = V0 e1 + V1 e2.
    Mat u(x.size(), 0.0);
    vec_axpy(u.data(), e1.data(), n, V[0]);
    vec_axpy(u.data(), e2.data(), n, V[1]);
    const double length = std::sqrt(radius * radius - s[1] * s[1]);
    s[0] = length * mcscf_escape_side(st.s, st.C.data(), u.data(), gt[0], w[0], length);
  }
  const double y1 = V[0] * s[0] + V[2] * s[1], y2 = V[1] * s[0] + V[3] * s[1];
  x.assign(x.size(), 0.0);
  hx.assign(hx.size(), 0.0);
  vec_axpy(x.data(), e1.data(), n, y1);
  vec_axpy(x.data(), e2.data(), n, y2);
  vec_axpy(hx.data(), h1.data(), n, y1);
  vec_axpy(hx.data(), h2.data(), n, y2);
}

// Collective. The orbital step of the gradient in "mc.Gvo" and the
// preconditioner in "mc.Avo": H x = -g in a Krylov subspace grown until the
// solver proposes no new vector or holds L of them, limited by *radius when
// given (null: the Newton step of the subspace). The step goes to "mc.Xvo";
// one " subspace" line per product; returns the number of vectors.
int krylov_orbital_step(mcscf_casscf_state& st, mcscf_casscf_response& r,
                        const lri_krylov_records& kr, double threshold, const double* radius,
                        int L) {
  const int NX = st.s.NX();
  const i64 N2 = i64(st.s.N) * st.s.N;
  Mat x(sz_casscf(NX)), y(sz_casscf(NX));
  int k = 0, c = 0;
  lri_krylov_subspace_solver(kr, nullptr, nullptr, &threshold, radius, &k, &c, 1, NX);
  while (c > 0 && k < L) {
    if (run_state.master) {
      rec_read(kr.XK, 8 * i64(k) * NX, x.data(), 8 * i64(NX));
      r.C1.assign(sz_casscf(N2), 0.0);
      mcscf_rotation_orbital_response(r.C1.data(), x.data(), st.C.data(), st.s);
    }
    mcscf_casscf_response_step(r, st);
    if (run_state.master) {
      mcscf_hessian_vector_product(y.data(), x.data(), st, r);
      drop_round_off(y);
      rec_write(kr.YK, 8 * i64(k) * NX, y.data(), 8 * i64(NX));
    }
    double xn = 0.0, gn = 0.0;
    lri_krylov_subspace_solver(kr, &xn, &gn, &threshold, radius, &k, &c, 1, NX);
    if (run_state.master) {
      std::printf(" subspace %2d: x = %10.8lf g = %10.8lf\n", k, xn, gn);
      std::fflush(stdout);
    }
  }
  return k;
}

// Collective. The Newton step H x = -g that follows the stationary point
// near the orbitals, minimum or saddle point: the step of least residual
// |H x + g| in a subspace grown by preconditioned residuals (A the inverse
// diagonal). A Galerkin solve, exact in the subspace, passes through nearly
// singular reduced matrices while the subspace of an indefinite Hessian
// grows; the least residual falls steadily. Ends at the residual threshold,
// at L vectors or when a residual adds nothing new. Master: x and hx = H x;
// returns the number of vectors (0: the preconditioned gradient is already
// below the threshold), printing a " subspace" line for each.
int minimal_residual_step(mcscf_casscf_state& st, mcscf_casscf_response& r, const Mat& g,
                          const Mat& A, double threshold, int L, Mat& x, Mat& hx) {
  const int NX = st.s.NX();
  const i64 N2 = i64(st.s.N) * st.s.N;
  std::vector<Mat> V, W;
  Mat res, y(sz_casscf(NX));
  // Master: a new trial vector from the preconditioned residual, orthonormal
  // to the others (two passes), unless nothing of it is left.
  auto add_trial = [&](const Mat& v0) {
    Mat v(sz_casscf(NX));
    for (int i = 0; i < NX; ++i) v[sz_casscf(i)] = A[sz_casscf(i)] * v0[sz_casscf(i)];
    const double norm0 = std::sqrt(vec_dot(v.data(), v.data(), NX));
    if (!(norm0 > threshold)) return 0;
    for (int pass = 0; pass < 2; ++pass)
      for (const Mat& u : V) vec_axpy(v.data(), u.data(), NX, -vec_dot(u.data(), v.data(), NX));
    const double norm = std::sqrt(vec_dot(v.data(), v.data(), NX));
    if (!(norm > 1e-8 * norm0)) return 0;
    vec_scale(v.data(), NX, 1.0 / norm);
    V.push_back(std::move(v));
    return 1;
  };
  int go = run_state.master ? add_trial(g) : 0;
  message(&go, 1, MSG_INT, 0, 'b');
  if (run_state.master) {
    x.assign(sz_casscf(NX), 0.0);
    hx.assign(sz_casscf(NX), 0.0);
  }
  int k = 0;
  while (go) {
    if (run_state.master) {
      r.C1.assign(sz_casscf(N2), 0.0);
      mcscf_rotation_orbital_response(r.C1.data(), V.back().data(), st.C.data(), st.s);
    }
    mcscf_casscf_response_step(r, st);
    ++k;
    if (run_state.master) {
      mcscf_hessian_vector_product(y.data(), V.back().data(), st, r);
      drop_round_off(y);
      W.push_back(y);
      // Normal equations of the least residual, W^T W c = -W^T g, through
      // the eigenpairs of W^T W (directions of no weight dropped).
      Mat P(sz_casscf(i64(k) * (k + 1) / 2)), Q(sz_casscf(i64(k) * k)), w(sz_casscf(k)), b(sz_casscf(k));
      for (int i = 0; i < k; ++i) {
        b[sz_casscf(i)] = -vec_dot(W[sz_casscf(i)].data(), g.data(), NX);
        for (int j = 0; j <= i; ++j)
          P[sz_casscf(pair_casscf(i, j))] = vec_dot(W[sz_casscf(i)].data(), W[sz_casscf(j)].data(), NX);
      }
      eig_sym(P.data(), Q.data(), w.data(), k);
      Mat c(sz_casscf(k), 0.0);
      for (int l = 0; l < k; ++l) {
        if (!(w[sz_casscf(l)] > 1e-14 * w[sz_casscf(k - 1)])) continue;
        const double* q = Q.data() + i64(l) * k;
        const double f = vec_dot(q, b.data(), k) / w[sz_casscf(l)];
        vec_axpy(c.data(), q, k, f);
      }
      std::fill(x.begin(), x.end(), 0.0);
      std::fill(hx.begin(), hx.end(), 0.0);
      for (int j = 0; j < k; ++j) {
        vec_axpy(x.data(), V[sz_casscf(j)].data(), NX, c[sz_casscf(j)]);
        vec_axpy(hx.data(), W[sz_casscf(j)].data(), NX, c[sz_casscf(j)]);
      }
      res = g;
      vec_axpy(res.data(), hx.data(), NX, 1.0);
      const double rn = std::sqrt(vec_dot(res.data(), res.data(), NX));
      std::printf(" subspace %2d: x = %10.8lf g = %10.8lf\n", k, std::sqrt(vec_dot(x.data(), x.data(), NX)), rn);
      std::fflush(stdout);
      go = rn > threshold && k < L ? add_trial(res) : 0;
    }
    message(&go, 1, MSG_INT, 0, 'b');
  }
  return k;
}

// Densities of the gradient of one state (master): the target's own
// densities plus, for a state average, the first-order change of the
// averaged densities along the orbital response z (C1 = C kappa(z), with the
// CI response), which makes the energy of the target stationary.
struct GradientDensities {
  Mat D;             // total one-particle AO density (N x N)
  Mat X;             // N x N: W = -(Y + Y^T) with Y = C C^T X
  Mat C0, E0, C1, E1; // the two density pairs of the two-particle density
  Mat Gamma;         // no^4 active two-particle density of the target (+ CI response)
  Mat Ck;            // first-order orbitals C kappa(z) (empty: none)
};

// Master: "W" and the records of the AO two-particle density from g; per
// active pair tu the matrix sum_vw C_v Gamma_vwtu C_w^T (halved for t = u),
// plus twice the change of sum_vw C_v Gamma0_vwtu C_w^T along Ck.
// Without pair_matrices the pair records are left empty (the caller adds
// the active part of the two-particle density another way).
void write_gradient_densities(const mcscf_casscf_state& st, const GradientDensities& g,
                              bool pair_matrices = true) {
  const int N = st.s.N, nc = st.s.nc, no = st.s.no, npair = st.s.npair();
  const i64 N2 = i64(N) * N, np = i64(N) * (N + 1) / 2;
  Mat Y(sz_casscf(N2)), Z(sz_casscf(N2)), W(sz_casscf(N2)), P(sz_casscf(np));
  gemm('T', 'N', N, N, N, 1.0, st.C.data(), N, g.X.data(), N, 0.0, Z.data(), N);
  gemm('N', 'N', N, N, N, 1.0, st.C.data(), N, Z.data(), N, 0.0, Y.data(), N);
  for (int m = 0; m < N; ++m)
    for (int n = 0; n < N; ++n) W[sz_casscf(m + i64(N) * n)] = -(Y[sz_casscf(m + i64(N) * n)] + Y[sz_casscf(n + i64(N) * m)]);
  pack(W.data(), P.data(), N);
  rec_write(rec::W, 0, P.data(), 8 * np);
  pack(g.D.data(), P.data(), N);
  rec_write(rec::D, 0, P.data(), 8 * np);

  // The caller frees these records unless they are the driver's own.
  if (!rec_exists(rec::mc_Dnnc)) {
    rec_alloc(rec::mc_Dnnc, 16 * np);
    rec_alloc(rec::mc_Dnno, 16 * np);
    rec_alloc(rec::mc_Pnnoo, pair_matrices ? 8 * np * npair : 0);
  }
  pack(g.C0.data(), P.data(), N);
  rec_write(rec::mc_Dnnc, 0, P.data(), 8 * np);
  pack(g.C1.data(), P.data(), N);
  rec_write(rec::mc_Dnnc, 8 * np, P.data(), 8 * np);
  pack(g.E0.data(), P.data(), N);
  rec_write(rec::mc_Dnno, 0, P.data(), 8 * np);
  pack(g.E1.data(), P.data(), N);
  rec_write(rec::mc_Dnno, 8 * np, P.data(), 8 * np);
  if (!pair_matrices) return;
  const double* Co = st.C.data() + i64(nc) * N;
  const double* C1o = g.Ck.empty() ? nullptr : g.Ck.data() + i64(nc) * N;
  Mat Q(sz_casscf(i64(no) * no)), B(sz_casscf(i64(N) * no)), R(sz_casscf(N2));
  for (int t = 0; t < no; ++t)
    for (int u = 0; u <= t; ++u) {
      const double f = t == u ? 1.0 : 2.0;
      for (int v = 0; v < no; ++v)
        for (int w = 0; w < no; ++w)
          Q[sz_casscf(v + i64(no) * w)] = g.Gamma[sz_casscf(((i64(v) * no + w) * no + t) * no + u)];
      gemm('N', 'N', N, no, no, 1.0, Co, N, Q.data(), no, 0.0, B.data(), N);
      gemm('N', 'T', N, N, no, 0.5 * f, B.data(), N, Co, N, 0.0, R.data(), N);
      if (C1o) {
        // f (C1 Q C^T + C Q C1^T) with the averaged density.
        for (int v = 0; v < no; ++v)
          for (int w = 0; w < no; ++w)
            Q[sz_casscf(v + i64(no) * w)] = st.Gamma[sz_casscf(((i64(v) * no + w) * no + t) * no + u)];
        gemm('N', 'N', N, no, no, 1.0, C1o, N, Q.data(), no, 0.0, B.data(), N);
        gemm('N', 'T', N, N, no, f, B.data(), N, Co, N, 1.0, R.data(), N);
        gemm('N', 'N', N, no, no, 1.0, Co, N, Q.data(), no, 0.0, B.data(), N);
        gemm('N', 'T', N, N, no, f, B.data(), N, C1o, N, 1.0, R.data(), N);
      }
      pack(R.data(), P.data(), N);
      rec_write(rec::mc_Pnnoo, 8 * np * pair_casscf(t, u), P.data(), 8 * np);
    }
}

// Master: A B^T + B A^T over k columns (N x N).
Mat sym_product(const double* A, const double* B, int N, int k, double f) {
  Mat M(sz_casscf(i64(N) * N), 0.0);
  if (k == 0) return M;
  gemm('N', 'T', N, N, k, f, A, N, B, N, 0.0, M.data(), N);
  gemm('N', 'T', N, N, k, f, B, N, A, N, 1.0, M.data(), N);
  return M;
}

// Master: C_o gamma C_o^T.
Mat active_ao_density(const mcscf_casscf_state& st, const double* gamma) {
  const int N = st.s.N, no = st.s.no;
  Mat T(sz_casscf(i64(N) * no)), D(sz_casscf(i64(N) * N), 0.0);
  if (no == 0) return D;
  const double* Co = st.C.data() + i64(st.s.nc) * N;
  gemm('N', 'N', N, no, no, 1.0, Co, N, gamma, no, 0.0, T.data(), N);
  gemm('N', 'T', N, N, no, 1.0, T.data(), N, Co, N, 0.0, D.data(), N);
  return D;
}

// Collective. The gradient densities of state m (n = m): its own densities
// when it carries all the weight, otherwise relaxed by the orbital response
// z of the averaged functional, H z = -g_m (Krylov, no trust radius). For
// two states m != n those of the state-pair vector, the derivative of
// <m|H|n> with the CI vectors held and the orbitals relaxed: the symmetric
// transition densities without the closed-shell and nuclear terms (the
// states are orthogonal), always relaxed.
void gradient_densities(mcscf_casscf_state& st, const lri_krylov_records& kr, int m, int n) {
  // The response of the CI vectors enters the orbital response here also
  // with the Davidson CI, whose macro-iterations leave it out.
  st.ci_response = 1;
  const int N = st.s.N, nc = st.s.nc, no = st.s.no, nocc = nc + no, NX = st.s.NX();
  const int L = std::min(NX, 48);
  const i64 N2 = i64(N) * N, no2 = i64(no) * no, no4 = no2 * no2, v = i64(no) * (no + 1) / 2;
  const bool pair_casscf = m != n;
  const bool relaxed = (pair_casscf || std::fabs(st.weights[sz_casscf(m)] - 1.0) > 1e-10) && NX > 0;
  Mat gm, Gm, D1, D2;
  if (run_state.master) {
    gm.assign(sz_casscf(no2), 0.0);
    Gm.assign(sz_casscf(no4), 0.0);
    D1.assign(sz_casscf(v), 0.0);
    D2.assign(sz_casscf(v * (v + 1) / 2), 0.0);
  }
  Mat cm, cn;
  if (run_state.master) {
    cm = full_space_vector(st, st.ci.data() + m * st.NT);
    cn = pair_casscf ? full_space_vector(st, st.ci.data() + n * st.NT) : cm;
  }
  const double* c = run_state.master ? cm.data() : nullptr;
  dci_full_density(c, run_state.master ? cn.data() : nullptr, D1.data(), D2.data(), st.na, st.nb,
                   no);
  Mat Gmf;
  if (run_state.master) {
    full_densities(D1.data(), D2.data(), gm.data(), Gm.data(), no, 1.0);
    // Generalised Fock matrix of state m (of the pair: its closed columns
    // without the core Fock matrix, which only the closed-shell energy gives).
    const Mat Fa = mcscf_active_fock(st, gm.data());
    Mat Ft(sz_casscf(N2)), FC(sz_casscf(i64(N) * no));
    for (i64 k = 0; k < N2; ++k) Ft[sz_casscf(k)] = (pair_casscf ? 0.0 : st.Fc[sz_casscf(k)]) + Fa[sz_casscf(k)];
    Gmf.assign(sz_casscf(i64(N) * nocc), 0.0);
    gemm('N', 'N', N, nc, N, 1.0, Ft.data(), N, st.C.data(), N, 0.0, Gmf.data(), N);
    gemm('N', 'N', N, no, N, 1.0, st.Fc.data(), N, st.C.data() + i64(nc) * N, N, 0.0, FC.data(), N);
    double* Go = Gmf.data() + i64(nc) * N;
    gemm('N', 'N', N, no, no, 0.5, FC.data(), N, gm.data(), no, 0.0, Go, N);
    mcscf_generalized_fock_2e(Go, st.T.data(), Gm.data(), st.s);
    if (!pair_casscf && rec_exists(rec::mc_Gno)) {
      const Mat D = packed_one_particle(gm, no), P = packed_two_particle(Gm, no);
      rec_write_as(rec::mc_Doo, D.data(), i64(D.size()));
      rec_write_as(rec::mc_Poooo, P.data(), i64(P.size()));
      write_packed(rec::mc_Fnno, 0, Fa.data(), N);
      rec_write_as(rec::mc_Gno, Gmf.data(), i64(Gmf.size()));
    }
  }
  GradientDensities g;
  Mat Dc, Dam;
  if (run_state.master) {
    Dc.assign(sz_casscf(N2), 0.0);
    if (nc > 0) gemm('N', 'T', N, N, nc, 1.0, st.C.data(), N, st.C.data(), N, 0.0, Dc.data(), N);
    Dam = active_ao_density(st, gm.data());
    g.X.assign(sz_casscf(N2), 0.0);
    gemm('N', 'T', N, N, nocc, 1.0, Gmf.data(), N, st.C.data(), N, 0.0, g.X.data(), N);
    g.C0 = Dc;
    g.Gamma = Gm;
    g.D.assign(sz_casscf(N2), 0.0);
    g.E0.assign(sz_casscf(N2), 0.0);
    g.C1.assign(sz_casscf(N2), 0.0);
    g.E1.assign(sz_casscf(N2), 0.0);
    const double closed = pair_casscf ? 0.0 : 2.0;
    for (i64 k = 0; k < N2; ++k) {
      g.D[sz_casscf(k)] = closed * Dc[sz_casscf(k)] + Dam[sz_casscf(k)];
      g.E0[sz_casscf(k)] = 2.0 * Dam[sz_casscf(k)] + closed * Dc[sz_casscf(k)];
    }
  }
  if (relaxed) {
    // Orbital gradient of state m and the response equations.
    Mat gv(sz_casscf(NX)), A(sz_casscf(NX)), x(sz_casscf(NX));
    if (run_state.master) {
      std::swap(st.G, Gmf);
      mcscf_casscf_orbital_gradient(gv.data(), st);
      std::swap(st.G, Gmf);
      drop_round_off(gv);
      mcscf_orbital_preconditioner(A.data(), st.e.data(), st.s);
      rec_write(rec::mc_Gvo, 0, gv.data(), 8 * i64(NX));
      rec_write(rec::mc_Avo, 0, A.data(), 8 * i64(NX));
    }
    mcscf_casscf_response r;
    const int k = krylov_orbital_step(st, r, kr, 1e-10, nullptr, L);
    if (run_state.master) {
      std::fill(x.begin(), x.end(), 0.0);
      if (k > 0) rec_read(rec::mc_Xvo, 0, x.data(), 8 * i64(NX));
      r.C1.assign(sz_casscf(N2), 0.0);
      mcscf_rotation_orbital_response(r.C1.data(), x.data(), st.C.data(), st.s);
    }
    mcscf_casscf_response_step(r, st);
    if (run_state.master) {
      const double* C = st.C.data();
      const double* Co = C + i64(nc) * N;
      const double* C1o = r.C1.data() + i64(nc) * N;
      const Mat dDc = sym_product(r.C1.data(), C, N, nc, 1.0);
      Mat T(sz_casscf(i64(N) * no));
      gemm('N', 'N', N, no, no, 1.0, C1o, N, st.gamma.data(), no, 0.0, T.data(), N);
      Mat dDa = sym_product(T.data(), Co, N, no, 0.5);
      for (i64 q = 0; q < N2; ++q) dDa[sz_casscf(q)] *= 2.0;
      const Mat Dci = active_ao_density(st, r.gamma1.data());
      const Mat Da = active_ao_density(st, st.gamma.data());
      for (i64 q = 0; q < N2; ++q) {
        dDa[sz_casscf(q)] += Dci[sz_casscf(q)];
        g.D[sz_casscf(q)] += 2.0 * dDc[sz_casscf(q)] + dDa[sz_casscf(q)];
        g.E0[sz_casscf(q)] += 2.0 * dDa[sz_casscf(q)] + 2.0 * dDc[sz_casscf(q)];
        g.C1[sz_casscf(q)] = dDc[sz_casscf(q)];
        g.E1[sz_casscf(q)] = 2.0 * Da[sz_casscf(q)] + 2.0 * Dc[sz_casscf(q)];
      }
      // X += G1 C_occ^T + G0 (C kappa)_occ^T.
      gemm('N', 'T', N, N, nocc, 1.0, r.G1.data(), N, C, N, 1.0, g.X.data(), N);
      gemm('N', 'T', N, N, nocc, 1.0, st.G.data(), N, r.C1.data(), N, 1.0, g.X.data(), N);
      for (i64 q = 0; q < no4; ++q) g.Gamma[sz_casscf(q)] += r.Gamma1[sz_casscf(q)];
      g.Ck = r.C1;
    }
  }
  if (run_state.master) write_gradient_densities(st, g);
  st.ci_response = 0;
}

} // namespace

namespace {

// Master: the weighted average of the state energies of the last CI.
double averaged_energy(const mcscf_casscf_state& st, int M) {
  double energy = 0.0;
  for (int m = 0; m < M; ++m) energy += st.weights[sz_casscf(m)] * st.eci[sz_casscf(m)];
  return energy;
}

} // namespace

void mcscf_print_kept_saddle(double energy, double curvature) {
  std::printf(" saddle point of the orbital rotations kept as the solution (escape=0): E = %.10lf,"
              " curvature %11.4e\n", energy, curvature);
  std::fflush(stdout);
}

double mcscf_escape_side(const mcscf_spaces& s, const double* C, const double* d, double slope,
                         double theta, double length) {
  if (std::fabs(slope) * length > 1e-3 * 0.5 * std::fabs(theta) * length * length)
    return slope > 0.0 ? -1.0 : 1.0;
  // sum over mu > nu of z(mu, nu) (C kappa C^T)(mu, nu), z a fixed
  // pseudo-random matrix: C kappa C^T is the same whatever the signs of
  // the orbitals (a sign changes a column of C and the rotations of that
  // orbital together).
  const int N = s.N;
  const i64 N2 = i64(N) * N;
  Mat C1(sz_casscf(N2), 0.0), K(sz_casscf(N2), 0.0);
  mcscf_rotation_orbital_response(C1.data(), d, C, s);
  gemm('N', 'T', N, N, N, 1.0, C1.data(), N, C, N, 0.0, K.data(), N);
  unsigned seed = 31415u;
  double measure = 0.0;
  for (int nu = 0; nu < N; ++nu)
    for (int mu = nu + 1; mu < N; ++mu) {
      seed = seed * 1103515245u + 12345u;
      measure += (double((seed >> 8) & 0xffffu) / 32768.0 - 1.0) * K[sz_casscf(mu + i64(N) * nu)];
    }
  return measure < 0.0 ? -1.0 : 1.0;
}

int mcscf_newton_orbital_step(mcscf_casscf_state& st, double threshold, std::vector<double>& x) {
  const int NX = st.s.NX();
  Mat g, A, hx;
  if (run_state.master) {
    g.assign(sz_casscf(NX), 0.0);
    A.assign(sz_casscf(NX), 0.0);
    mcscf_casscf_orbital_gradient(g.data(), st);
    drop_round_off(g);
    mcscf_orbital_preconditioner(A.data(), st.e.data(), st.s);
  }
  mcscf_casscf_response r;
  return minimal_residual_step(st, r, g, A, threshold, std::min(NX, 48), x, hx);
}

double mcscf_lowest_orbital_curvature(mcscf_casscf_state& st, std::vector<double>& d,
                                      std::vector<double>& hd) {
  // With the CI held the Hessian lies above that of the relaxed energy
  // only when no weight grows with the state (the CI Hessian of such an
  // average is positive).
  if (!st.diag)
    for (int k = 1; k < st.M; ++k)
      if (st.weights[sz_casscf(k)] > st.weights[sz_casscf(k - 1)]) return 0.0;
  const int NX = st.s.NX();
  Mat A;
  if (run_state.master) {
    A.assign(sz_casscf(NX), 0.0);
    mcscf_orbital_preconditioner(A.data(), st.e.data(), st.s);
  }
  mcscf_casscf_response r;
  CurvatureProbe probe;
  const double theta = probe.lowest(st, r, A, 48);
  if (run_state.master) {
    d = probe.direction();
    hd = probe.product();
  }
  return theta;
}

int mcscf_trust_orbital_step(mcscf_casscf_state& st, double threshold, double radius,
                             std::vector<double>& x, std::vector<double>& hx) {
  const int NX = st.s.NX(), L = std::min(NX, 48);
  const lri_krylov_records kr{rec::mc_Xvo, rec::mc_Gvo, rec::mc_XK, rec::mc_YK,
                              rec::mc_Avo, rec::mc_XY, rec::mc_XG};
  // The Krylov records of the CAS-SCF driver, for this step (in the order
  // of the driver's records, freed in reverse).
  std::optional<WorkRecord> held[7];
  if (run_state.master) {
    held[0].emplace(rec::mc_Gvo, NX);
    held[1].emplace(rec::mc_Xvo, NX);
    held[2].emplace(rec::mc_Avo, NX);
    held[3].emplace(rec::mc_XK, i64(NX) * (L + 1));
    held[4].emplace(rec::mc_YK, i64(NX) * (L + 1));
    held[5].emplace(rec::mc_XY, i64(L + 1) * (L + 2) / 2);
    held[6].emplace(rec::mc_XG, L + 1);
    Mat g(sz_casscf(NX)), A(sz_casscf(NX));
    mcscf_casscf_orbital_gradient(g.data(), st);
    drop_round_off(g);
    mcscf_orbital_preconditioner(A.data(), st.e.data(), st.s);
    rec_write(rec::mc_Gvo, 0, g.data(), 8 * i64(NX));
    rec_write(rec::mc_Avo, 0, A.data(), 8 * i64(NX));
  }
  mcscf_casscf_response r;
  const int k = krylov_orbital_step(st, r, kr, threshold, &radius, L);
  if (run_state.master) {
    x.assign(sz_casscf(NX), 0.0);
    if (k > 0) rec_read(rec::mc_Xvo, 0, x.data(), 8 * i64(NX));
    hx = krylov_product(x, kr, k);
  }
  return k; // the records go in reverse order with the array
}

void mcscf_check_state_count(const char* word, int target, int M, const mcscf_casscf_state& st) {
  if (M >= 1 && M <= st.NT) return;
  if (run_state.master) {
    char level[48] = "";
    if (st.level >= 0) std::snprintf(level, sizeof level, ", excitation level %d", st.level);
    std::printf("\n theory %s: state=%d,%d asks for state %d of the %d lowest, but the CI space of"
                " the active space (%d alpha and %d beta electrons in %d orbitals%s) holds %lld"
                " determinant states; the number of states M of state=m,M must lie in 1..%lld\n",
                word, target, M, target, M, st.na, st.nb, st.s.no, level,
                static_cast<long long>(st.NT), static_cast<long long>(st.NT));
    std::fflush(stdout);
  }
  run_stop_all();
}

void mcscf_print_ci_states(const mcscf_casscf_state& st, int M) {
  Mat s2, states;
  if (run_state.master) {
    s2.assign(sz_casscf(M), 0.0);
    for (int k = 0; k < M; ++k) {
      const Mat f = full_space_vector(st, st.ci.data() + k * st.NT);
      states.insert(states.end(), f.begin(), f.end());
    }
  }
  dci_full_spin_square_values(s2.data(), run_state.master ? states.data() : nullptr, st.na, st.nb,
                              st.s.no, M);
  if (!run_state.master) return;
  for (int k = 0; k < M; ++k)
    std::printf("\n CI State %2d: E = %18.12lf S^2 = %13.10lf\n", k, st.eci[sz_casscf(k)],
                s2[sz_casscf(k)]);
  std::fflush(stdout);
}

mcscf_casscf_result mcscf_casscf_driver(const mcscf_casscf_args& a) {
  mcscf_casscf_state st;
  st.s.N = a.N;
  st.s.nc = a.nc;
  st.s.no = a.no;
  st.s.nv = a.N - a.nc - a.no;
  st.na = a.na;
  st.nb = a.nb;
  st.M = a.M;
  st.diag = a.diag;
  st.eri = a.eri;
  st.e_nuc = a.e_nuc;
  st.ci_threshold = std::min(1e-6, 0.1 * a.conv);
  st.NT = i64(mcscf_binomial(a.no, a.na)) * mcscf_binomial(a.no, a.nb);
  // A level-truncated CI is not invariant under rotations between the
  // occupation classes of the active orbitals: those rotations join the
  // step.
  const int full_level = std::min(a.na, a.no - a.na) + std::min(a.nb, a.no - a.nb);
  if (a.level >= 0 && a.level < full_level) {
    st.level = a.level;
    st.NT = dci_level_space_tables(a.na, a.nb, a.no, a.level).dimension;
    st.s.E = 1;
    st.s.na = a.na;
    st.s.nb = a.nb;
  }
  mcscf_check_state_count(a.word, a.target, a.M, st);
  st.weights = a.weights;
  st.weights.resize(sz_casscf(a.M), 0.0);
  broadcast(st.weights.data(), a.M);
  const int N = a.N, NX = st.s.NX(), L = std::min(NX, 48);
  const i64 N2 = i64(N) * N;
  mcscf_casscf_result res;

  if (run_state.master) {
    std::printf("\n CAS-SCF Calculation:\n Nc=%3d, No=%2d, Na=%2d, Nb=%2d, Nv=%3d, NT=%4lld, NX=%6d\n",
                a.nc, a.no, a.na, a.nb, st.s.nv, static_cast<long long>(st.NT), NX);
    std::fflush(stdout);
  }
  for (const char* t : {"CAS-SCF Calculation", "Integral Transformation", "Configuration Interaction"})
    timer_op(t, '0');
  timer_op("CAS-SCF Calculation", '-');

  const std::vector<mcscf_casscf_work_record> records = mcscf_casscf_work_records(st);
  if (run_state.master)
    for (const mcscf_casscf_work_record& w : records) rec_alloc(w.name, 8 * w.doubles);
  orth_rec_orthogonalize(rec::S, rec::Ca, N);
  if (run_state.master) {
    const i64 np = i64(N) * (N + 1) / 2;
    Mat P(sz_casscf(np));
    rec_read(rec::H, 0, P.data(), 8 * np);
    st.h.assign(sz_casscf(N2), 0.0);
    unpack(P.data(), st.h.data(), N);
    st.C.assign(sz_casscf(N2), 0.0);
    rec_read(rec::Ca, 0, st.C.data(), 8 * N2);
    st.e.assign(sz_casscf(N), 0.0);
  }

  const lri_krylov_records kr{rec::mc_Xvo, rec::mc_Gvo, rec::mc_XK, rec::mc_YK,
                              rec::mc_Avo, rec::mc_XY, rec::mc_XG};
  Mat g(sz_casscf(NX)), A(sz_casscf(NX)), x(sz_casscf(NX)), y(sz_casscf(NX));
  mcscf_casscf_response r;
  // At least one CI step: the results are those of the last one.
  const int Niter = std::max(a.Niter, 1);
  int last = Niter <= 1 ? 1 : 0;
  // Set once the convergence test has been decided (converged, or a saddle
  // point), on every process.
  int decided = 0;
  int follow = a.follow;
  message(&follow, 1, MSG_INT, 0, 'b');
  mcscf_orbital_trust trust;
  if (st.s.E) trust.keep_start_radius();
  CurvatureProbe curvature;
  int escapes = 0;
  // The orbitals before the last step (master), to go back to when it is
  // rejected, and whether it was an escape from a saddle point.
  Mat C_before;
  int escaped = 0;
  for (int it = 0; it < Niter; ++it) {
    res.iterations = it + 1;
    corr_casscf_ci_step(st);
    double gmax = 0.0;
    if (run_state.master) {
      mcscf_canonicalize_orbitals(st.Ft.data(), st.C.data(), st.e.data(), st.s, 0);
      // The gradient in the canonical virtual basis: G is unchanged in AO form.
      gmax = mcscf_casscf_orbital_gradient(g.data(), st);
      mcscf_orbital_preconditioner(A.data(), st.e.data(), st.s);
      drop_round_off(g);
      rec_write(rec::mc_Gvo, 0, g.data(), 8 * i64(NX));
      rec_write(rec::mc_Avo, 0, A.data(), 8 * i64(NX));
      mcscf_casscf_write_records(st);
    }
    message(&gmax, 1, MSG_DOUBLE, 0, 'b');
    double time = timer_op("CAS-SCF Calculation", 't');
    double threshold = 0.0;
    // 1: the last step raised the averaged energy and is undone; 2: and no
    // step is left that lowers it.
    int rejected = 0;
    if (run_state.master) {
      double energy = 0.0;
      for (int k = 0; k < a.M; ++k) energy += st.weights[sz_casscf(k)] * st.eci[sz_casscf(k)];
      const bool accepted = trust.arrived(energy);
      std::printf(" Iteration %2d:   time = %8.1lf\n", it, time);
      std::printf(" E = ");
      for (int k = 0; k < a.M; ++k) std::printf(" %14.8lf", st.eci[sz_casscf(k)]);
      std::printf("  G = %12.10lf\n", gmax);
      res.energies.assign(st.eci.begin(), st.eci.begin() + a.M);
      // The last iteration of the limit keeps its orbitals: no CI is left
      // for those before the step.
      if (!accepted && !last) {
        rejected = trust.exhausted() ? 2 : 1;
        std::printf(" the step raised the averaged energy by %.3e: back to the orbitals before it,"
                    " steps of at most %.3e\n", energy - trust.energy(), trust.cap());
        if (rejected == 2)
          std::printf(" no orbital step lowers the averaged energy (steps down to %.1e raise it)\n",
                      trust.cap());
        st.C = C_before;
      }
      std::fflush(stdout);
    }
    threshold = std::max(0.1 * a.conv, std::min(gmax * gmax, 0.001));
    double radius = trust.radius(gmax);
    message(&radius, 1, MSG_DOUBLE, 0, 'b');
    message(&rejected, 1, MSG_INT, 0, 'b');
    if (rejected) {
      // The CI of the orbitals before the step comes next; a rejected escape
      // from a saddle point is taken again from there, shorter. With no step
      // left, that CI is the last one.
      if (escaped) --escapes;
      escaped = 0;
      last = rejected == 2 || Niter <= it + 2 ? 1 : 0;
      continue;
    }
    if (last) {
      // The last iteration of the limit: orbitals that meet the threshold
      // there are converged as on any other iteration (a saddle point is
      // not, and no step is left to leave it).
      if (!decided && a.conv >= gmax) {
        Mat d, hd;
        const double lowest = mcscf_lowest_orbital_curvature(st, d, hd);
        if (run_state.master) {
          if (lowest < CurvatureProbe::kNegative && a.escape) {
            res.saddle = lowest;
          } else {
            if (lowest < CurvatureProbe::kNegative)
              mcscf_print_kept_saddle(averaged_energy(st, a.M), lowest);
            std::printf(" converged.\n");
            std::fflush(stdout);
            res.converged = 1;
          }
        }
      }
      break;
    }

    // Orbital step in the Krylov subspace, within the trust radius.
    int k = krylov_orbital_step(st, r, kr, threshold, &radius, L);
    Mat hx;
    if (run_state.master) {
      std::fill(x.begin(), x.end(), 0.0);
      if (k > 0) rec_read(rec::mc_Xvo, 0, x.data(), 8 * i64(NX));
      hx = krylov_product(x, kr, k);
    }
    // Following the stationary point of start orbitals converged at a
    // nearby geometry: a step that reaches the radius follows negative
    // curvature (a stationary point of symmetric orbitals often has some,
    // along rotations that lower the symmetry, once the geometry has lost
    // it) and would leave that point for another solution. The Newton step
    // keeps to it instead, unless it too leaves the radius: then the start
    // was not near a stationary point, and the trust-radius steps go on.
    bool newton = false;
    if (follow) {
      int out = run_state.master && std::sqrt(vec_dot(x.data(), x.data(), NX)) >= 0.99 * radius;
      message(&out, 1, MSG_INT, 0, 'b');
      if (out) {
        Mat xn, hxn;
        k = minimal_residual_step(st, r, g, A, threshold, L, xn, hxn);
        int near = run_state.master && std::sqrt(vec_dot(xn.data(), xn.data(), NX)) <= radius;
        message(&near, 1, MSG_INT, 0, 'b');
        newton = near != 0;
        follow = near;
        if (newton && run_state.master) {
          x = std::move(xn);
          hx = std::move(hxn);
        }
      }
    }
    // A level-truncated space, at a step inside the radius (or none), that
    // is near a stationary point: negative curvature that the Krylov space
    // missed makes the step the best one in the plane of the Krylov step and
    // that direction, and a point where it shows is not converged. Its
    // energy has saddle points of the symmetric orbitals on the way from the
    // start, which the steps left or not by round-off alone. A complete
    // active space keeps to the stationary point that the symmetry of its
    // start orbitals selects. Steps at the radius are left as they are: far
    // out the Krylov step is the better one, and near a flat minimum the
    // weak negative curvature around it would only make the steps wander.
    int probe = 0;
    if (run_state.master)
      probe = st.s.E && !newton && (k == 0 || std::sqrt(vec_dot(x.data(), x.data(), NX)) < 0.99 * radius);
    message(&probe, 1, MSG_INT, 0, 'b');
    const double theta = probe ? curvature.lowest(st, r, A) : 0.0;
    bool escape = a.escape && theta < CurvatureProbe::kNegative;
    // A point that meets the threshold is converged only without negative
    // curvature of the orbital rotations, of a complete space as well: the
    // steps from symmetric orbitals converge to a saddle point whose
    // downhill direction the gradient does not touch (ammonia in a minimal
    // basis with two active orbitals). Its direction then joins the step,
    // as above; a saddle point the run cannot leave gives no result.
    int check = 0;
    if (run_state.master) check = !escape && (a.conv >= gmax || k == 0) ? 1 : 0;
    message(&check, 1, MSG_INT, 0, 'b');
    Mat d, hd;
    const double lowest = check ? mcscf_lowest_orbital_curvature(st, d, hd) : 0.0;
    bool saddle = lowest < CurvatureProbe::kNegative;
    // Negative curvature that the energy does not confirm: escape steps from
    // this point raised the energy until one of the length they leave would
    // change it by no more than round-off (a Hessian whose curvature holds
    // only in a range below that, or is an artefact). The point is the
    // solution.
    int unconfirmed = 0;
    if (saddle && run_state.master) unconfirmed = trust.confirms(lowest, trust.cap()) ? 0 : 1;
    message(&unconfirmed, 1, MSG_INT, 0, 'b');
    if (unconfirmed) saddle = false;
    escaped = 0;
    // Kept as the solution (escape=0): the stationary point of the start
    // orbitals' symmetry, for its properties and finite fields.
    const bool kept = saddle && !a.escape;
    if (kept) saddle = false;
    if (saddle && escapes < mcscf_max_saddle_escapes) {
      ++escapes;
      escape = true;
      escaped = 1;
      if (run_state.master) {
        trust.grow_near_stationary_points();
        trust.descend_only();
      }
    }
    if (run_state.master) {
      if (escape) {
        if (saddle) {
          std::printf(" saddle point of the orbital rotations: E = %.10lf, curvature %11.4e\n",
                      averaged_energy(st, a.M), lowest);
          plane_step(st, x, hx, g, d, hd, radius);
        } else {
          plane_step(st, x, hx, g, curvature.direction(), curvature.product(), radius);
        }
      }
      if (k > 0 || escape) {
        trust.stepped(g, x, hx, !newton);
        C_before = st.C;
        mcscf_rotate_orbitals(x.data(), st.C.data(), st.s, st.s.E);
      }
      // Active orbitals of a truncated space keep their classes.
      mcscf_canonicalize_orbitals(st.Ft.data(), st.C.data(), st.e.data(), st.s, st.s.E ? -2 : -1);
      if ((a.conv >= gmax || k == 0) && !escape) {
        last = 1;
        if (saddle) {
          res.saddle = lowest;
        } else {
          if (unconfirmed)
            std::printf(" curvature %11.4e of the orbital rotations not confirmed by the energy:"
                        " steps along it of length %.3e and more raised it\n",
                        lowest, 4.0 * trust.cap());
          if (kept) mcscf_print_kept_saddle(averaged_energy(st, a.M), lowest);
          std::printf(" converged.\n");
          res.converged = 1;
        }
        std::fflush(stdout);
      } else {
        last = Niter <= it + 2 ? 1 : 0;
      }
    }
    int verdict[2] = {last, (a.conv >= gmax || k == 0) && !escape ? 1 : 0};
    message(verdict, 2, MSG_INT, 0, 'b');
    last = verdict[0];
    decided = verdict[1];
  }
  message(&res.converged, 1, MSG_INT, 0, 'b');
  message(&res.saddle, 1, MSG_DOUBLE, 0, 'b');

  mcscf_print_ci_states(st, a.M);

  // Results: orbitals, block energies and the AO one-particle density.
  if (run_state.master) {
    rec_write(rec::Ca, 0, st.C.data(), 8 * N2);
    rec_write(rec::ea, 0, st.e.data(), 8 * i64(N));
    Mat D(sz_casscf(N2)), T(sz_casscf(i64(N) * a.no));
    const double* Co = st.C.data() + i64(a.nc) * N;
    gemm('N', 'T', N, N, a.nc, 2.0, st.C.data(), N, st.C.data(), N, 0.0, D.data(), N);
    if (a.no > 0) {
      gemm('N', 'N', N, a.no, a.no, 1.0, Co, N, st.gamma.data(), a.no, 0.0, T.data(), N);
      gemm('N', 'T', N, N, a.no, 1.0, T.data(), N, Co, N, 1.0, D.data(), N);
    }
    const i64 np = i64(N) * (N + 1) / 2;
    Mat P(sz_casscf(np));
    pack(D.data(), P.data(), N);
    rec_write(rec::D, 0, P.data(), 8 * np);
  }
  // The densities of the target: relaxed by the orbital response of the
  // average whenever the target is not the average itself (a state of it,
  // or a state pair), and with the two-particle density for a gradient.
  const int target2 = a.target2 < 0 ? a.target : a.target2;
  const bool relaxed_target =
      target2 != a.target || std::fabs(st.weights[sz_casscf(a.target)] - 1.0) > 1e-10;
  if (a.final_density || relaxed_target) gradient_densities(st, kr, a.target, target2);
  if (a.final_density && a.spin_densities) {
    // A state of an average would need the orbital response of its spin
    // densities, which the response above forms for the total density only.
    if (relaxed_target)
      run_not_available("spin densities of a state of a state-averaged open-shell CAS-SCF for the local"
                        " potentials (VC, VXC); a single state (no weight) or MCSCF, whose average is"
                        " variational, serves them");
    mcscf_spin_densities(st);
  }
  if (a.final_density) {
    mcscf_stored_pair_density_casscf(rec::mc_Dnnc, rec::mc_Dnno, rec::mc_Pnnoo, rec::Ca, a.eri, N,
                                     a.nc, a.no);
  }
  if (run_state.master)
    for (auto w = records.rbegin(); w != records.rend(); ++w) rec_free(w->name);
  timer_op("CAS-SCF Calculation", '+');
  for (const char* t : {"CAS-SCF Calculation", "Integral Transformation", "Configuration Interaction"})
    timer_op(t, 'r');
  return res;
}

} // namespace talvero

namespace talvero {

double mcscf_check_hessian(const mcscf_casscf_state& st) {
  const int NX = st.s.NX();
  const i64 N2 = i64(st.s.N) * st.s.N;
  Mat H(sz_casscf(i64(NX) * NX), 0.0), x(sz_casscf(NX)), y(sz_casscf(NX));
  mcscf_casscf_response r;
  for (int j = 0; j < NX; ++j) {
    if (run_state.master) {
      std::fill(x.begin(), x.end(), 0.0);
      x[sz_casscf(j)] = 1.0;
      r.C1.assign(sz_casscf(N2), 0.0);
      mcscf_rotation_orbital_response(r.C1.data(), x.data(), st.C.data(), st.s);
    }
    mcscf_casscf_response_step(r, st);
    if (run_state.master) {
      mcscf_hessian_vector_product(y.data(), x.data(), st, r);
      std::copy(y.begin(), y.end(), H.begin() + i64(j) * NX);
    }
  }
  double hmax = 0.0;
  if (run_state.master) {
    Mat A(H.size());
    for (int i = 0; i < NX; ++i)
      for (int j = 0; j < NX; ++j) {
        A[sz_casscf(i + i64(NX) * j)] = H[sz_casscf(i + i64(NX) * j)] - H[sz_casscf(j + i64(NX) * i)];
        hmax = std::max(hmax, std::fabs(A[sz_casscf(i + i64(NX) * j)]));
      }
    std::printf("H:\n");
    out_print_matrix(H.data(), NX, NX, 8);
    std::printf("H: max=%12.8lf\n", hmax);
    out_print_matrix(A.data(), NX, NX, 8);
    std::fflush(stdout);
  }
  message(&hmax, 1, MSG_DOUBLE, 0, 'b');
  return hmax;
}

double mcscf_check_gradient_fd(mcscf_casscf_state& st) {
  const int N = st.s.N, nocc = st.s.nc + st.s.no;
  const i64 m = i64(N) * nocc;
  const double h = 1e-4;
  auto weighted = [&st]() {
    double e = 0.0;
    for (int k = 0; k < st.M; ++k) e += st.weights[sz_casscf(k)] * st.eci[sz_casscf(k)];
    return e;
  };
  corr_casscf_ci_step(st);
  const Mat G0 = st.G;
  Mat Gn(sz_casscf(m), 0.0), Hn(sz_casscf(m * m), 0.0), Ha(sz_casscf(m * m), 0.0);
  for (i64 i = 0; i < m; ++i) {
    double saved = 0.0, ep = 0.0, em = 0.0;
    Mat Gp;
    if (run_state.master) {
      saved = st.C[sz_casscf(i)];
      st.C[sz_casscf(i)] = saved + h;
    }
    corr_casscf_ci_step(st);
    if (run_state.master) {
      ep = weighted();
      Gp = st.G;
      st.C[sz_casscf(i)] = saved - h;
    }
    corr_casscf_ci_step(st);
    if (run_state.master) {
      em = weighted();
      Gn[sz_casscf(i)] = (ep - em) * 0.25 * 5000.0;
      for (i64 k = 0; k < m; ++k) Hn[sz_casscf(k + m * i)] = (Gp[sz_casscf(k)] - st.G[sz_casscf(k)]) * 5000.0;
      st.C[sz_casscf(i)] = saved;
    }
  }
  corr_casscf_ci_step(st);
  mcscf_casscf_response r;
  for (i64 j = 0; j < m; ++j) {
    if (run_state.master) {
      r.C1.assign(sz_casscf(i64(N) * N), 0.0);
      r.C1[sz_casscf(j)] = 1.0;
    }
    mcscf_casscf_response_step(r, st);
    if (run_state.master) std::copy(r.G1.begin(), r.G1.end(), Ha.begin() + j * m);
  }
  double dev = 0.0;
  if (run_state.master) {
    Mat dG(sz_casscf(m)), dH(sz_casscf(m * m));
    double g = 0.0, hh = 0.0;
    for (i64 k = 0; k < m; ++k) g = std::max(g, std::fabs(dG[sz_casscf(k)] = G0[sz_casscf(k)] - Gn[sz_casscf(k)]));
    for (i64 k = 0; k < m * m; ++k) hh = std::max(hh, std::fabs(dH[sz_casscf(k)] = Ha[sz_casscf(k)] - Hn[sz_casscf(k)]));
    std::printf("G:\n");
    out_print_matrix(Gn.data(), N, nocc, 8);
    std::printf("G0: max=%12.8lf\n", g);
    out_print_matrix(dG.data(), N, nocc, 8);
    std::printf("H0: max=%12.8lf\n", hh);
    std::fflush(stdout);
    dev = std::max(g, hh);
  }
  message(&dev, 1, MSG_DOUBLE, 0, 'b');
  return dev;
}

} // namespace talvero

namespace talvero {

namespace {

// Collective. Adds the active part of the AO two-particle density to the
// stored values: the averaged density (master) as packed pairs of packed
// pairs, E = sum h gamma + sum over the packed elements of (tu|vw) Gamma, is
// dealt over the processes by one active index and back-transformed one
// index at a time; the fourth index goes in with the stored values.
void add_active_pair_density(const mcscf_casscf_state& st) {
  const int N = st.s.N, nc = st.s.nc, no = st.s.no;
  if (no == 0) return;
  const i64 u = i64(no) * (no + 1) / 2;
  if (run_state.master) {
    // Half the average over the eight orderings that share a packed element.
    auto G = [&](int t, int v, int w, int x) {
      return st.Gamma[sz_casscf(((i64(t) * no + v) * no + w) * no + x)];
    };
    Mat Pw(sz_casscf(u * (u + 1) / 2));
    for (int t = 0; t < no; ++t)
      for (int v = 0; v <= t; ++v)
        for (int w = 0; w < no; ++w)
          for (int x = 0; x <= w; ++x) {
            if (pair_casscf(w, x) > pair_casscf(t, v)) continue;
            Pw[sz_casscf(pair_casscf(int(pair_casscf(t, v)), int(pair_casscf(w, x))))] =
                (G(t, v, w, x) + G(v, t, w, x) + G(t, v, x, w) + G(v, t, x, w) +
                 G(w, x, t, v) + G(x, w, t, v) + G(w, x, v, t) + G(x, w, v, t)) /
                16.0;
          }
    rec_alloc(rec::ci_Pw, 8 * i64(Pw.size()));
    rec_write(rec::ci_Pw, 0, Pw.data(), 8 * i64(Pw.size()));
  }
  icc_pdm_distribute(rec::ci_Pw, rec::Poooo, 0, no);
  icc_pdm_backtransform_first(rec::Poooo, rec::Rnooo, rec::Ca, N, nc, no);
  icc_pdm_backtransform_second(rec::Rnooo, rec::Rnnoo, rec::Ca, N, nc, no);
  icc_pdm_backtransform_third(rec::Rnnoo, rec::Rnnno, rec::Ca, N, nc, no);
  icc_transform_ao_eri_batches(rec::Rnnno, st.eri, rec::Ca, N, nc, no);
  rec_free(rec::Rnnno);
  rec_free(rec::Rnnoo);
  rec_free(rec::Rnooo);
  rec_free(rec::Poooo);
  if (run_state.master) rec_free(rec::ci_Pw);
}

} // namespace

void mcscf_write_gradient_densities(mcscf_casscf_state& st) {
  const int N = st.s.N, nc = st.s.nc, nocc = nc + st.s.no;
  const i64 N2 = i64(N) * N;
  if (run_state.master) {
    GradientDensities g;
    g.C0.assign(sz_casscf(N2), 0.0);
    if (nc > 0) gemm('N', 'T', N, N, nc, 1.0, st.C.data(), N, st.C.data(), N, 0.0, g.C0.data(), N);
    const Mat Da = active_ao_density(st, st.gamma.data());
    g.D.assign(sz_casscf(N2), 0.0);
    g.E0.assign(sz_casscf(N2), 0.0);
    for (i64 k = 0; k < N2; ++k) {
      g.D[sz_casscf(k)] = 2.0 * g.C0[sz_casscf(k)] + Da[sz_casscf(k)];
      g.E0[sz_casscf(k)] = 2.0 * Da[sz_casscf(k)] + 2.0 * g.C0[sz_casscf(k)];
    }
    g.C1.assign(sz_casscf(N2), 0.0);
    g.E1.assign(sz_casscf(N2), 0.0);
    g.X.assign(sz_casscf(N2), 0.0);
    gemm('N', 'T', N, N, nocc, 1.0, st.G.data(), N, st.C.data(), N, 0.0, g.X.data(), N);
    g.Gamma = st.Gamma;
    rec_write(rec::Ca, 0, st.C.data(), 8 * N2);
    write_gradient_densities(st, g, false);
  }
  // The separable part replaces the stored values, the active part is added.
  mcscf_stored_pair_density_casscf(rec::mc_Dnnc, rec::mc_Dnno, rec::mc_Pnnoo, rec::Ca, st.eri, N,
                                   nc, 0);
  add_active_pair_density(st);
  if (run_state.master) {
    rec_free(rec::mc_Pnnoo);
    rec_free(rec::mc_Dnno);
    rec_free(rec::mc_Dnnc);
  }
}

namespace {

// Collective. The state-averaged active spin densities (alpha, beta; no x
// no on the master).
std::pair<Mat, Mat> averaged_active_spin_densities(const mcscf_casscf_state& st) {
  const int no = st.s.no;
  const i64 v = i64(no) * (no + 1) / 2;
  Mat ga, gb;
  if (run_state.master) {
    ga.assign(sz_casscf(i64(no) * no), 0.0);
    gb.assign(ga.size(), 0.0);
  }
  if (no > 0) {
    Mat da(sz_casscf(v)), db(sz_casscf(v)), d2(sz_casscf(v * (v + 1) / 2));
    for (int k = 0; k < st.M; ++k) {
      Mat f;
      if (run_state.master) f = full_space_vector(st, st.ci.data() + k * st.NT);
      const double* c = run_state.master ? f.data() : nullptr;
      dci_full_spin_density(c, c, da.data(), db.data(), d2.data(), st.na, st.nb, no);
      if (!run_state.master) continue;
      const double w = st.weights[sz_casscf(k)];
      for (int t = 0; t < no; ++t)
        for (int u = 0; u < no; ++u) {
          ga[sz_casscf(t * no + u)] += w * da[sz_casscf(pair_casscf(t, u))];
          gb[sz_casscf(t * no + u)] += w * db[sz_casscf(pair_casscf(t, u))];
        }
    }
  }
  return {std::move(ga), std::move(gb)};
}

// Master: "Da" and "Db", the closed density C_c C_c^T plus each active spin
// density.
void write_spin_densities(const mcscf_casscf_state& st, const Mat& closed, const Mat& ga, const Mat& gb) {
  const int N = st.s.N;
  const i64 N2 = i64(N) * N, np = i64(N) * (N + 1) / 2;
  Mat P(sz_casscf(np));
  for (const auto& [name, gs] : {std::pair{rec::Da, &ga}, std::pair{rec::Db, &gb}}) {
    const Mat As = active_ao_density(st, gs->data());
    Mat S(sz_casscf(N2));
    for (i64 k = 0; k < N2; ++k) S[sz_casscf(k)] = closed[sz_casscf(k)] + As[sz_casscf(k)];
    pack(S.data(), P.data(), N);
    rec_write(name, 0, P.data(), 8 * np);
  }
}

Mat closed_density(const mcscf_casscf_state& st) {
  const int N = st.s.N, nc = st.s.nc;
  Mat closed(sz_casscf(i64(N) * N), 0.0);
  if (nc > 0) gemm('N', 'T', N, N, nc, 1.0, st.C.data(), N, st.C.data(), N, 0.0, closed.data(), N);
  return closed;
}

} // namespace

void mcscf_spin_densities(const mcscf_casscf_state& st) {
  const auto [ga, gb] = averaged_active_spin_densities(st);
  if (run_state.master) write_spin_densities(st, closed_density(st), ga, gb);
}

void mcscf_gradient_densities(const mcscf_casscf_state& st) {
  const int N = st.s.N, nc = st.s.nc, no = st.s.no, nocc = nc + no;
  const i64 N2 = i64(N) * N, np = i64(N) * (N + 1) / 2;
  // State-averaged active spin densities.
  const auto [ga, gb] = averaged_active_spin_densities(st);
  if (!run_state.master) return;
  const Mat closed = closed_density(st);
  Mat P(sz_casscf(np));
  const Mat A = active_ao_density(st, st.gamma.data());
  const auto write = [&](record_name<double> name, const Mat& M, double scale) {
    Mat S(M.size());
    for (std::size_t k = 0; k < M.size(); ++k) S[k] = scale * M[k];
    pack(S.data(), P.data(), N);
    rec_write(name, 0, P.data(), 8 * np);
  };
  Mat D(sz_casscf(N2));
  for (i64 k = 0; k < N2; ++k) D[sz_casscf(k)] = 2.0 * closed[sz_casscf(k)] + A[sz_casscf(k)];
  write(rec::D, D, 1.0);
  write(rec::mc_Do, D, 0.5);
  write_spin_densities(st, closed, ga, gb);
  // L = -C_o^T G (nocc x nocc), symmetric from its lower triangle.
  Mat L(sz_casscf(i64(nocc) * nocc), 0.0);
  if (nocc > 0)
    gemm('T', 'N', nocc, nocc, N, -1.0, st.C.data(), N, st.G.data(), N, 0.0, L.data(), nocc);
  for (int i = 0; i < nocc; ++i)
    for (int j = 0; j < i; ++j) L[sz_casscf(j + i64(nocc) * i)] = L[sz_casscf(i + i64(nocc) * j)];
  Mat T(sz_casscf(i64(N) * nocc), 0.0), W(sz_casscf(N2), 0.0);
  if (nocc > 0) {
    gemm('N', 'N', N, nocc, nocc, 1.0, st.C.data(), N, L.data(), nocc, 0.0, T.data(), N);
    gemm('N', 'T', N, N, nocc, 2.0, T.data(), N, st.C.data(), N, 0.0, W.data(), N);
  }
  write(rec::W, W, 1.0);
}

} // namespace talvero

namespace talvero {

namespace {

// Master: d = max |element| of the packed difference matrix transformed
// with Q (Q^T Delta Q), printed with the record name and the matrix.
double print_transformed_difference(const Mat& delta, const Mat& Q, int N, const char* name) {
  const i64 N2 = i64(N) * N;
  Mat D(sz_casscf(N2)), T(sz_casscf(N2)), R(sz_casscf(N2));
  unpack(delta.data(), D.data(), N);
  gemm('N', 'N', N, N, N, 1.0, D.data(), N, Q.data(), N, 0.0, T.data(), N);
  gemm('T', 'N', N, N, N, 1.0, Q.data(), N, T.data(), N, 0.0, R.data(), N);
  double dmax = 0.0;
  for (double x : R) dmax = std::max(dmax, std::fabs(x));
  std::printf("%s: max=%10.8lf\n", name, dmax);
  out_print_matrix(R.data(), N, N, 8);
  return dmax;
}

} // namespace

double mcscf_check_density_fd(const mcscf_casscf_args& a) {
  const int N = a.N;
  const i64 N2 = i64(N) * N, np = i64(N) * (N + 1) / 2;
  const double h = 1e-4;
  Mat S, C0, Wa, numeric;
  if (run_state.master) {
    S.assign(sz_casscf(np), 0.0);
    C0.assign(sz_casscf(N2), 0.0);
    rec_read(rec::S, 0, S.data(), 8 * np);
    rec_read(rec::Ca, 0, C0.data(), 8 * N2);
    numeric.assign(sz_casscf(np), 0.0);
  }
  mcscf_casscf_args fd = a;
  fd.final_density = 0;
  // Energy of the target state with overlap element k at value s; every run
  // starts from the same orbitals.
  auto energy_at = [&](i64 k, double s) {
    if (run_state.master) {
      rec_write(rec::S, 8 * k, &s, 8);
      rec_write(rec::Ca, 0, C0.data(), 8 * N2);
    }
    const mcscf_casscf_result r = mcscf_casscf_driver(fd);
    return run_state.master ? r.energies[sz_casscf(a.target)] : 0.0;
  };
  for (int n = 0; n < N; ++n)
    for (int i = 0; i <= n; ++i) {
      const i64 k = pair_casscf(n, i);
      const double saved = run_state.master ? S[sz_casscf(k)] : 0.0;
      const double ep = energy_at(k, saved + h);
      const double em = energy_at(k, saved - h);
      if (run_state.master) {
        numeric[sz_casscf(k)] = (ep - em) * (n == i ? 5000.0 : 2500.0);
        rec_write(rec::S, 8 * k, &saved, 8);
      }
    }
  // The analytic densities last: the gradient densities replace the stored
  // integrals, which the runs above still needed.
  if (run_state.master) rec_write(rec::Ca, 0, C0.data(), 8 * N2);
  mcscf_casscf_args an = a;
  an.final_density = 1;
  mcscf_casscf_driver(an);
  double dev = 0.0;
  if (run_state.master) {
    Wa.assign(sz_casscf(np), 0.0);
    Mat C(sz_casscf(N2)), Sq(sz_casscf(N2)), Q(sz_casscf(N2)), delta(sz_casscf(np));
    rec_read(rec::W, 0, Wa.data(), 8 * np);
    rec_read(rec::Ca, 0, C.data(), 8 * N2);
    unpack(S.data(), Sq.data(), N);
    gemm('N', 'N', N, N, N, 1.0, Sq.data(), N, C.data(), N, 0.0, Q.data(), N);
    std::printf("C:\n");
    out_print_matrix(C.data(), N, N, 8);
    std::printf("Q:\n");
    out_print_matrix(Q.data(), N, N, 8);
    for (int n = 0; n < N; ++n)
      for (int i = 0; i <= n; ++i) {
        const i64 k = pair_casscf(n, i);
        delta[sz_casscf(k)] = Wa[sz_casscf(k)] - numeric[sz_casscf(k)];
        std::printf("%s(%2d,%2d) = %12.8lf, %12.8lf\n", rec::W.text, i, n, Wa[sz_casscf(k)],
                    delta[sz_casscf(k)]);
      }
    dev = print_transformed_difference(delta, Q, N, rec::W.text);
    std::fflush(stdout);
  }
  message(&dev, 1, MSG_DOUBLE, 0, 'b');
  return dev;
}

} // namespace talvero
