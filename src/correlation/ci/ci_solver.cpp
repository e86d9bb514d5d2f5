#include "correlation/ci/ci_solver.hpp"

#include "correlation/ci/ci_active_integrals.hpp"
#include "correlation/ci/ci_block_diagonal.hpp"
#include "correlation/ci/ci_full_space.hpp"
#include "correlation/ci/ci_level_sigma.hpp"
#include "correlation/ci/ci_occupations.hpp"
#include "correlation/ci/ci_record_solver.hpp"
#include "correlation/ci/ci_reference_fock.hpp"
#include "correlation/ci/ci_state_densities.hpp"
#include "correlation/ci/ci_strings.hpp"
#include "correlation/mp2/first_index_transform.hpp"
#include "correlation/record_names.hpp"
#include "integrals/eri/stored_jk.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"
#include "scf/steps/scf_step_algebra.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

namespace talvero {

namespace {

using i64 = std::int64_t;

double dot_solver(const double* x, const double* y, i64 n) {
  double s = 0.0;
  for (i64 i = 0; i < n; ++i) s += x[i] * y[i];
  return s;
}

// Master: the space does not fit -> message and stop, on every process.
// Memory holds the Ritz vectors, their residuals and three work vectors; the
// scratch store holds the trial vectors, their sigma vectors and the
// preconditioner.
void check_space(int n, int na, int nb, i64 F, i64 doubles, i64 stored) {
  int fits = 1;
  double need_mb = 0.0, free_mb = 0.0, disk_mb = 0.0, disk_free_mb = 0.0;
  if (run_state.master) {
    std::int64_t free_bytes = 0;
    mem(&free_bytes, 0, 'm');
    need_mb = 8.0 * double(doubles) / 1048576.0;
    free_mb = double(free_bytes) / 1048576.0;
    disk_mb = 8.0 * double(stored) / 1048576.0;
    disk_free_mb = double(rec_free_space()) / 1048576.0;
    fits = need_mb <= free_mb && disk_mb <= disk_free_mb ? 1 : 0;
  }
  message(&fits, 1, MSG_INT, 0, 'b');
  if (fits) return;
  if (run_state.master)
    std::printf("\n CI: the active space of %d orbitals with %d alpha and %d beta electrons"
                " (%lld determinants) needs %.1f MB of memory (%.1f MB are free) and %.1f MB"
                " of scratch space (%.1f MB are free)\n",
                n, na, nb, static_cast<long long>(F), need_mb, free_mb, disk_mb,
                disk_free_mb);
  run_stop_all();
}

// Master state of the iteration: trial vectors in rec::ci_X, sigma vectors in
// rec::ci_Y, the preconditioner in rec::ci_A (vector k at byte 8 k F).
struct Subspace {
  i64 F = 0;
  int M = 0, Lmax = 0;
  double* ritz = nullptr;  // M F Ritz vectors
  double* res = nullptr;   // M F residuals
  double* t = nullptr;     // F work
  double* u = nullptr;     // F work
  double* v = nullptr;     // F work
  std::vector<double> S;   // packed Lmax x Lmax
  std::vector<double> e, g;
};

void read_vector(const char* name, int k, double* x, i64 F) {
  rec_read(name, 8 * i64(k) * F, x, 8 * F);
}
void write_vector(const char* name, int k, const double* x, i64 F) {
  rec_write(name, 8 * i64(k) * F, x, 8 * F);
}

// Master: one subspace step. Adds the rows of the trial vectors L0..L-1 to
// the packed subspace matrix, forms the Ritz vectors and residuals of the M
// lowest roots and appends the orthonormalised corrections of the roots not
// converged. Returns the number appended.
int subspace_step(Subspace& s, int L0, int L, double threshold) {
  const i64 F = s.F;
  for (int i = L0; i < L; ++i) {
    read_vector(rec::ci_Y, i, s.u, F);
    for (int j = 0; j <= i; ++j) {
      read_vector(rec::ci_X, j, s.t, F);
      s.S[i64(i) * (i + 1) / 2 + j] = dot_solver(s.t, s.u, F);
    }
  }
  std::vector<double> Sc(s.S.begin(), s.S.begin() + i64(L) * (L + 1) / 2);
  std::vector<double> V(static_cast<std::size_t>(L) * L), w(static_cast<std::size_t>(L));
  eig_sym(Sc.data(), V.data(), w.data(), L);
  const int M = std::min(s.M, L);
  std::fill(s.ritz, s.ritz + i64(M) * F, 0.0);
  std::fill(s.res, s.res + i64(M) * F, 0.0);
  for (int j = 0; j < L; ++j) {
    read_vector(rec::ci_X, j, s.t, F);
    read_vector(rec::ci_Y, j, s.u, F);
    for (int k = 0; k < M; ++k) {
      const double vj = V[i64(k) * L + j];
      double* x = s.ritz + k * F;
      double* r = s.res + k * F;
      for (i64 I = 0; I < F; ++I) {
        x[I] += vj * s.t[I];
        r[I] += vj * s.u[I];
      }
    }
  }
  read_vector(rec::ci_A, 0, s.u, F);
  int added = 0;
  for (int k = 0; k < M; ++k) {
    const double* x = s.ritz + k * F;
    double* r = s.res + k * F;
    for (i64 I = 0; I < F; ++I) r[I] -= w[k] * x[I];
    s.e[k] = w[k];
    s.g[k] = std::sqrt(dot_solver(r, r, F));
    if (s.g[k] < threshold || L + added >= s.Lmax) continue;
    double* v = s.v;
    for (i64 I = 0; I < F; ++I) v[I] = r[I] / s.u[I];
    // The correction is measured against the threshold at unit length: a
    // residual just above the threshold divided by large denominators would
    // otherwise be dropped and end the iteration unconverged.
    const double scale = std::sqrt(dot_solver(v, v, F));
    for (i64 I = 0; I < F; ++I) v[I] /= scale;
    // Two Gram-Schmidt passes against every trial vector held.
    for (int pass = 0; pass < 2; ++pass)
      for (int j = 0; j < L + added; ++j) {
        read_vector(rec::ci_X, j, s.t, F);
        const double o = dot_solver(s.t, v, F);
        for (i64 I = 0; I < F; ++I) v[I] -= o * s.t[I];
      }
    const double norm = std::sqrt(dot_solver(v, v, F));
    if (norm < threshold) continue;
    for (i64 I = 0; I < F; ++I) v[I] /= norm;
    write_vector(rec::ci_X, L + added, v, F);
    ++added;
  }
  return added;
}

// The operators of the full space on the vectors of the iteration: directly,
// or through the full space for a subspace (scatter with the phases, apply,
// gather). All processes call with the same `on`; the map and the buffers
// are the master's.
struct Embedding {
  bool on = false;
  const dci_level_space_map* map = nullptr;
  std::vector<double> full, sigma;
  // Level-blocked operators (level >= 0): the master's reference Fock
  // matrices and energy; the kernels give H - E_ref.
  int level = -1;
  std::vector<double> Fa, Fb;
  double eref = 0.0;

  void level_diagonal(double* d, const dci_full_ci_args& a) {
    const dci_level_tables_rec t = dci_level_space_tables(a.na, a.nb, a.n, level);
    for (int L = 0; L <= level; ++L)
      for (int q = 0; q <= L; ++q) {
        const int p = L - q;
        if (std::int64_t(t.alpha_count()[p]) * t.beta_count()[q] == 0) continue;
        dci_block_diagonal(d ? d + t.offset(p, q) : nullptr, Fa.data(), Fb.data(), a.g, a.na,
                           a.nb, a.n, p, q);
      }
    if (d)
      for (int I = 0; I < t.dimension; ++I) d[I] += eref;
  }
  void level_sigma(double* y, const double* x, const dci_full_ci_args& a) {
    dci_level_sigma(y, x, Fa.data(), Fb.data(), a.g, a.na, a.nb, a.n, level);
    if (!run_state.master) return;
    const int D = dci_level_space_tables(a.na, a.nb, a.n, level).dimension;
    for (int I = 0; I < D; ++I) y[I] += eref * x[I];
  }

  void scatter(const double* x) {
    if (!map) return;
    std::fill(full.begin(), full.end(), 0.0);
    for (std::size_t i = 0; i < map->full_index.size(); ++i)
      full[map->full_index[i]] = map->sign[i] * x[i];
  }
  void diagonal(double* d, const dci_full_ci_args& a) {
    if (level >= 0) return level_diagonal(d, a);
    if (!on) return dci_full_diagonal(d, a.h, a.g, a.na, a.nb, a.n);
    dci_full_diagonal(sigma.data(), a.h, a.g, a.na, a.nb, a.n);
    if (map)
      for (std::size_t i = 0; i < map->full_index.size(); ++i) d[i] = sigma[map->full_index[i]];
  }
  void sigma_vector(double* y, const double* x, const dci_full_ci_args& a) {
    if (level >= 0) return level_sigma(y, x, a);
    if (!on) return dci_full_sigma(y, x, a.h, a.g, a.na, a.nb, a.n);
    scatter(x);
    std::fill(sigma.begin(), sigma.end(), 0.0);
    dci_full_sigma(sigma.data(), full.data(), a.h, a.g, a.na, a.nb, a.n);
    if (map)
      for (std::size_t i = 0; i < map->full_index.size(); ++i)
        y[i] += map->sign[i] * sigma[map->full_index[i]];
  }
  void spin_square(double* values, const double* x, const dci_full_ci_args& a, int M, i64 F) {
    if (level >= 0) {
      if (run_state.master) dci_level_spin_square_values(values, x, a.na, a.nb, a.n, level, M);
      return;
    }
    if (!on) return dci_full_spin_square_values(values, x, a.na, a.nb, a.n, M);
    for (int k = 0; k < M; ++k) {
      if (map) scatter(x + k * F);
      dci_full_spin_square_values(values + k, full.data(), a.na, a.nb, a.n, 1);
    }
  }
};

// Collective: the embedding of the space of the iteration and its dimension
// on every process.
i64 set_embedding(Embedding& emb, const dci_full_ci_args& a) {
  if (a.level_limit >= 0) {
    emb.level = a.level_limit;
    if (run_state.master) {
      const std::size_t v = static_cast<std::size_t>(a.n) * (a.n + 1) / 2;
      emb.Fa.assign(v, 0.0);
      emb.Fb.assign(v, 0.0);
      dci_reference_fock(emb.Fa.data(), emb.Fb.data(), &emb.eref, a.h, a.g, a.na, a.nb, a.n);
    }
    return dci_level_space_tables(a.na, a.nb, a.n, a.level_limit).dimension;
  }
  const i64 Ffull = dci_full_string_count(a.n, a.na) * dci_full_string_count(a.n, a.nb);
  double sizes[2] = {double(Ffull), 0.0};
  if (run_state.master && a.space) {
    sizes[0] = double(a.space->full_index.size());
    sizes[1] = 1.0;
    emb.map = a.space;
  }
  message(sizes, 2, MSG_DOUBLE, 0, 'b');
  emb.on = sizes[1] != 0.0;
  if (emb.on && run_state.master) {
    emb.full.assign(static_cast<std::size_t>(Ffull), 0.0);
    emb.sigma.assign(static_cast<std::size_t>(Ffull), 0.0);
  }
  return static_cast<i64>(sizes[0]);
}

// Collective. H among the s selected determinants of the level space
// (master's r.selected, broadcast here), column by column in block order:
// a unit vector on each selected determinant k in its own block (p, q),
// and the same-block, sideways and lowering kernels into the blocks they
// reach; of each target block the elements of the selected determinants
// go to (k, a) of the packed matrix. Pairs with the second determinant on a
// higher level are filled from that determinant's column, pairs within one
// level from both sides alike; couplings to determinants outside the
// selection are ignored. The kernels give H - E_ref; E_ref is added to the
// diagonal at the end.
void mcscf_dci_explicit_hamiltonian(const Embedding& emb, const dci_full_ci_args& a,
                                    dci_explicit_start_result& r, i64 s) {
  const int K = emb.level;
  const dci_level_tables_rec t = dci_level_space_tables(a.na, a.nb, a.n, K);
  auto size = [&](int p, int q) -> i64 {
    if (p < 0 || q < 0 || p + q > K) return 0;
    return i64(t.alpha_count()[p]) * t.beta_count()[q];
  };
  std::vector<i64> list(static_cast<std::size_t>(s));
  if (run_state.master) list = r.selected;
  for (i64 at = 0; at < s; at += i64{1} << 26)
    message(list.data() + at, static_cast<int>(std::min(i64{1} << 26, s - at)), MSG_LONG, 0, 'b');
  // Master: list position of every selected determinant, -1 elsewhere.
  std::vector<int> position;
  std::vector<double> unit, target;
  if (run_state.master) {
    position.assign(static_cast<std::size_t>(t.dimension), -1);
    for (i64 k = 0; k < s; ++k) position[std::size_t(list[std::size_t(k)])] = int(k);
    unit.assign(static_cast<std::size_t>(t.largest_block), 0.0);
    target.assign(static_cast<std::size_t>(t.largest_block), 0.0);
  }
  const double* Fa = emb.Fa.data();
  const double* Fb = emb.Fb.data();
  const double* g = a.g;
  const int na = a.na, nb = a.nb, n = a.n;
  for (int L = 0; L <= K; ++L)
    for (int q = 0; q <= L; ++q) {
      const int p = L - q;
      const i64 first = t.offset(p, q), len = size(p, q);
      if (len == 0) continue;
      for (i64 k = 0; k < s; ++k) {
        const i64 I = list[std::size_t(k)];
        if (I < first || I >= first + len) continue;
        if (run_state.master) unit[std::size_t(I - first)] = 1.0;
        auto into = [&](int tp, int tq, auto kernel) {
          const i64 tlen = size(tp, tq);
          if (tlen == 0) return;
          if (run_state.master) std::fill(target.begin(), target.begin() + tlen, 0.0);
          kernel(target.data(), unit.data());
          if (!run_state.master) return;
          const i64 tfirst = t.offset(tp, tq);
          for (i64 e = 0; e < tlen; ++e) {
            const int j = position[std::size_t(tfirst + e)];
            if (j < 0) continue;
            const i64 hi = std::max<i64>(k, j), lo = std::min<i64>(k, j);
            r.hamiltonian[std::size_t(hi * (hi + 1) / 2 + lo)] = target[std::size_t(e)];
          }
        };
        into(p, q, [&](double* y, const double* x) {
          dci_sigma_same_block(y, x, Fa, Fb, g, na, nb, n, p, q);
        });
        into(p - 1, q + 1, [&](double* y, const double* x) {
          dci_sigma_alpha_down_beta_up(y, x, g, na, nb, n, p, q);
        });
        into(p + 1, q - 1, [&](double* y, const double* x) {
          dci_sigma_alpha_up_beta_down(y, x, g, na, nb, n, p, q);
        });
        into(p - 1, q, [&](double* y, const double* x) {
          dci_sigma_alpha_down1(y, x, Fa, g, na, nb, n, p, q);
        });
        into(p, q - 1, [&](double* y, const double* x) {
          dci_sigma_beta_down1(y, x, Fb, g, na, nb, n, p, q);
        });
        into(p - 2, q, [&](double* y, const double* x) {
          dci_sigma_alpha_down2(y, x, g, na, nb, n, p, q);
        });
        into(p - 1, q - 1, [&](double* y, const double* x) {
          dci_sigma_both_down1(y, x, g, na, nb, n, p, q);
        });
        into(p, q - 2, [&](double* y, const double* x) {
          dci_sigma_beta_down2(y, x, g, na, nb, n, p, q);
        });
        if (run_state.master) unit[std::size_t(I - first)] = 0.0;
      }
    }
  if (run_state.master)
    for (i64 k = 0; k < s; ++k) r.hamiltonian[std::size_t(k * (k + 1) / 2 + k)] += emb.eref;
}

// Collective. Selects the s = min(F, limit) determinants of lowest diagonal
// (ascending, the lower index first among equal values; all of them in index
// order when s = F), builds H among them column by column from the sigma
// vector of a unit vector, diagonalises it and expands the M lowest
// eigenvectors into vectors of the whole space (zero outside the
// selection). diag, unit and column are the master's F-vectors.
dci_explicit_start_result explicit_start(Embedding& emb, const dci_full_ci_args& a, i64 F,
                                         const double* diag, double* unit, double* column,
                                         int M, int limit) {
  dci_explicit_start_result r;
  const i64 s = std::min<i64>(F, std::max(limit, M));
  if (run_state.master) {
    std::vector<i64> order(static_cast<std::size_t>(F));
    std::iota(order.begin(), order.end(), i64{0});
    if (s < F) {
      std::stable_sort(order.begin(), order.end(),
                       [diag](i64 x, i64 y) { return diag[x] < diag[y]; });
      order.resize(static_cast<std::size_t>(s));
    }
    r.selected = std::move(order);
    r.hamiltonian.assign(static_cast<std::size_t>(s * (s + 1) / 2), 0.0);
    std::fill(unit, unit + F, 0.0);
  }
  if (emb.level >= 0) {
    mcscf_dci_explicit_hamiltonian(emb, a, r, s);
  } else {
    for (i64 k = 0; k < s; ++k) {
      if (run_state.master) {
        unit[r.selected[k]] = 1.0;
        std::fill(column, column + F, 0.0);
      }
      emb.sigma_vector(column, unit, a);
      if (!run_state.master) continue;
      unit[r.selected[k]] = 0.0;
      // Couplings to determinants outside the selection are dropped.
      for (i64 j = 0; j <= k; ++j) r.hamiltonian[k * (k + 1) / 2 + j] = column[r.selected[j]];
    }
  }
  if (!run_state.master) return r;
  std::vector<double> Hc = r.hamiltonian;
  std::vector<double> V(static_cast<std::size_t>(s * s)), w(static_cast<std::size_t>(s));
  eig_sym(Hc.data(), V.data(), w.data(), static_cast<int>(s));
  const int m = static_cast<int>(std::min<i64>(M, s));
  r.eigenvalues.assign(w.begin(), w.begin() + m);
  r.vectors.assign(static_cast<std::size_t>(i64(m) * F), 0.0);
  for (int k = 0; k < m; ++k)
    for (i64 j = 0; j < s; ++j) r.vectors[k * F + r.selected[j]] = V[k * s + j];
  return r;
}

} // namespace

dci_explicit_start_result mcscf_dci_explicit_start(const dci_full_ci_args& a, int limit) {
  Embedding emb;
  const i64 F = set_embedding(emb, a);
  std::vector<double> work(run_state.master ? static_cast<std::size_t>(3 * F) : 0);
  double* diag = run_state.master ? work.data() : nullptr;
  emb.diagonal(diag, a);
  return explicit_start(emb, a, F, diag, diag ? diag + F : nullptr, diag ? diag + 2 * F : nullptr,
                        static_cast<int>(std::min<i64>(a.M, F)), limit);
}

dci_full_ci_result mcscf_full_ci_davidson(const dci_full_ci_args& a) {
  const i64 Ffull = dci_full_string_count(a.n, a.na) * dci_full_string_count(a.n, a.nb);
  Embedding emb;
  const i64 F = set_embedding(emb, a);
  const bool sub = emb.on;
  const int M = static_cast<int>(std::min<i64>(a.M, F));
  const int Lmax = static_cast<int>(std::min<i64>(F, 64 * i64(M)));
  // M eigenvectors of the explicit start, and one spread vector when the
  // start does not cover the whole space.
  const int nstart = static_cast<int>(std::min<i64>(F, M + (F > 8 * i64(M) ? 1 : 0)));
  check_space(a.n, a.na, a.nb, F, (3 * i64(M) + 3) * F + (sub && emb.level < 0 ? 2 * Ffull : 0),
              (2 * i64(Lmax) + 1) * F);

  dci_full_ci_result out;
  double* block = mem_take_doubles_master((2 * i64(M) + 3) * F);
  Subspace s;
  s.F = F;
  s.M = M;
  s.Lmax = Lmax;
  if (run_state.master) {
    s.ritz = block;
    s.res = s.ritz + i64(M) * F;
    s.t = s.res + i64(M) * F;
    s.u = s.t + F;
    s.v = s.u + F;
    s.S.assign(static_cast<std::size_t>(i64(Lmax) * (Lmax + 1) / 2), 0.0);
    s.e.assign(static_cast<std::size_t>(M), 0.0);
    s.g.assign(static_cast<std::size_t>(M), 0.0);
    rec_alloc(rec::ci_X, 8 * i64(Lmax) * F);
    rec_alloc(rec::ci_Y, 8 * i64(Lmax) * F);
    rec_alloc(rec::ci_A, 8 * F);
  }
  emb.diagonal(s.t, a);
  // Start: the M lowest eigenvectors of H among the 8 M determinants of
  // lowest diagonal. Unit vectors alone would leave out states whose spin or
  // symmetry none of those determinants carries by itself (a triplet of
  // spin projection 0 needs the difference of two open-shell determinants).
  // With at most 8 M determinants in the space these are exact.
  {
    const dci_explicit_start_result st =
        explicit_start(emb, a, F, s.t, s.u, s.v, M, 8 * M);
    if (run_state.master) {
      for (int k = 0; k < M; ++k) write_vector(rec::ci_X, k, st.vectors.data() + k * F, F);
      if (nstart > M) {
        // The selection may miss a whole symmetry or spin class (a state of
        // it then never enters the subspace): one vector with a
        // pseudo-random component on every determinant, orthonormal to the
        // others, lets every class in.
        for (i64 I = 0; I < F; ++I)
          s.v[I] = double((std::uint64_t(I + 1) * 2654435761u) % 4294967296u) / 4294967296.0 - 0.5;
        for (int pass = 0; pass < 2; ++pass)
          for (int k = 0; k < M; ++k) {
            const double* x = st.vectors.data() + k * F;
            const double o = dot_solver(x, s.v, F);
            for (i64 I = 0; I < F; ++I) s.v[I] -= o * x[I];
          }
        const double norm = std::sqrt(dot_solver(s.v, s.v, F));
        for (i64 I = 0; I < F; ++I) s.v[I] /= norm;
        write_vector(rec::ci_X, M, s.v, F);
      }
      // The preconditioner d - d_min + 0.1.
      const double dmin = *std::min_element(s.t, s.t + F);
      for (i64 I = 0; I < F; ++I) s.u[I] = s.t[I] - dmin + 0.1;
      write_vector(rec::ci_A, 0, s.u, F);
    }
  }

  int L = 0, c = nstart;
  while (L + c <= Lmax) {
    for (int i = L; i < L + c; ++i) {
      if (run_state.master) {
        read_vector(rec::ci_X, i, s.t, F);
        std::fill(s.u, s.u + F, 0.0);
      }
      emb.sigma_vector(s.u, s.t, a);
      if (run_state.master) write_vector(rec::ci_Y, i, s.u, F);
    }
    int step[2] = {L + c, 0};
    if (run_state.master) {
      step[1] = subspace_step(s, L, L + c, a.threshold);
      if (a.print) {
        std::printf(" L=%3d E=", L + c);
        for (int k = 0; k < M; ++k) std::printf(" %12.8lf", s.e[k]);
        std::printf(" g=");
        for (int k = 0; k < M; ++k) std::printf(" %5.1e", s.g[k]);
        std::printf("\n");
        std::fflush(stdout);
      }
    }
    message(step, 2, MSG_INT, 0, 'b');
    L = step[0];
    c = step[1];
    if (c == 0) break;
  }
  if (run_state.master) {
    rec_free(rec::ci_A);
    rec_free(rec::ci_Y);
    rec_free(rec::ci_X);
  }

  std::vector<double> s2(static_cast<std::size_t>(M), 0.0);
  emb.spin_square(s2.data(), s.ritz, a, M, F);
  if (run_state.master) {
    out.energies.resize(static_cast<std::size_t>(M));
    for (int k = 0; k < M; ++k) out.energies[k] = s.e[k] + a.core_energy;
    out.spin_square = s2;
    out.vectors.assign(s.ritz, s.ritz + i64(M) * F);
    out.converged = 1;
    for (int k = 0; k < M; ++k)
      if (!(s.g[k] < a.threshold)) out.converged = 0;
  }
  message(&out.converged, 1, MSG_INT, 0, 'b');
  mem_give_master(block);
  return out;
}

namespace {

// Collective: the half-transformed integrals (nu la|t u) of every active
// pair tu, one packed block each in pair order, summed onto the master
// (zeros elsewhere). Each process transforms the second index of its own
// first-index slots (t mu|nu la).
std::vector<double> half_transformed(const char* eri, const std::vector<double>& C, int N, int nc,
                                     int m) {
  dcc_transform_ao_eri_first_index(rec::ci_Rnnno, eri, rec::Ca, N, nc, m);
  const i64 np = i64(N) * (N + 1) / 2, slot = dcc_first_index_slot_size(N);
  const i64 pairs = i64(m) * (m + 1) / 2;
  std::vector<double> half(static_cast<std::size_t>(pairs * np), 0.0);
  std::vector<double> slab(static_cast<std::size_t>(slot));
  const double* Co = C.data() + i64(nc) * N;
  const int P = run_state.nproc, rank = run_state.rank;
  for (int t = rank; t < m; t += P) {
    rec_read(rec::ci_Rnnno, 8 * i64(t / P) * slot, slab.data(), 8 * slot);
    for (int u = 0; u <= t; ++u) {
      double* out = half.data() + (i64(t) * (t + 1) / 2 + u) * np;
      const double* cu = Co + i64(u) * N;
      for (int mu = 0; mu < N; ++mu) {
        const double c = cu[mu];
        if (c == 0.0) continue;
        const double* tri = slab.data() + mu * np;
        for (i64 k = 0; k < np; ++k) out[k] += c * tri[k];
      }
    }
  }
  rec_free(rec::ci_Rnnno);
  const i64 count = pairs * np;
  for (i64 at = 0; at < count; at += i64{1} << 26)
    message(half.data() + at, static_cast<int>(std::min(i64{1} << 26, count - at)), MSG_DOUBLE, 0,
            '+');
  return half;
}

} // namespace

corr_ci_core_rec corr_ci_core_and_integrals(const char* eri, int N, int nc, double e_nuc) {
  const int m = N - nc;
  const i64 np = i64(N) * (N + 1) / 2, pairs = i64(m) * (m + 1) / 2;
  // Frozen core: Dc = U_c U_c^T, G(Dc), E0 = E_nuc + 2 Tr(Dc h) + Tr(Dc G),
  // the core Fock operator and the active operator over it.
  if (run_state.master) {
    rec_alloc(rec::ci_H, 8 * pairs);
    rec_alloc(rec::ci_D0nn, 8 * np);
    rec_alloc(rec::ci_Fnn, 8 * np);
  }
  scf_density_build(rec::ci_D0nn, nullptr, rec::Ca, N, nc);
  int2e_stored_jk(nullptr, rec::ci_Fnn, rec::ci_D0nn, eri, N);
  corr_ci_core_rec r;
  r.E0 = e_nuc;
  mcscf_active_hamiltonian_from_fock(rec::ci_H, rec::H, rec::ci_Fnn, rec::ci_D0nn, rec::Ca, &r.E0,
                                     N, nc, m);
  std::vector<double> C(static_cast<std::size_t>(i64(N) * N));
  if (run_state.master) {
    std::printf(" E0=%15.10lf\n", r.E0);
    std::fflush(stdout);
    rec_free(rec::ci_Fnn);
    rec_free(rec::ci_D0nn);
    r.h.resize(static_cast<std::size_t>(pairs));
    rec_read_as(rec::ci_H, r.h.data(), pairs);
    rec_free(rec::ci_H);
    rec_read(rec::Ca, 0, C.data(), 8 * i64(N) * N);
  }
  for (i64 at = 0; at < i64(N) * N; at += i64{1} << 28)
    message(C.data() + at, static_cast<int>(std::min(i64{1} << 28, i64(N) * N - at)), MSG_DOUBLE, 0, 'b');
  // Active integrals: (nu la|t u), then (mu v|t u), then (vw|tu).
  const std::vector<double> half = half_transformed(eri, C, N, nc, m);
  if (run_state.master) {
    rec_alloc(rec::ci_Rnntu, 8 * pairs * np);
    rec_write_as(rec::ci_Rnntu, half.data(), pairs * np);
    rec_alloc(rec::ci_Rnvtu, 8 * pairs * N * m);
    rec_alloc(rec::ci_R, 8 * pairs * (pairs + 1) / 2);
    mcscf_transform_active_third_index(rec::ci_Rnvtu, rec::ci_Rnntu, rec::Ca, N, nc, m);
    mcscf_transform_active_fourth_index(rec::ci_R, rec::ci_Rnvtu, rec::Ca, N, nc, m);
    r.g.resize(static_cast<std::size_t>(pairs * (pairs + 1) / 2));
    rec_read_as(rec::ci_R, r.g.data(), i64(r.g.size()));
    rec_free(rec::ci_R);
    rec_free(rec::ci_Rnvtu);
    rec_free(rec::ci_Rnntu);
  }
  return r;
}

namespace {

// Master: the records of the CI step, in the order of their creation (they
// are freed in reverse).
constexpr record_name<double> kCiRecords[] = {rec::ci_H, rec::ci_Da, rec::ci_Db, rec::ci_D,
                                              rec::ci_P,  rec::ci_TI, rec::ci_EI, rec::ci_R};

// Collective (the records are the master's): after the solver's own
// report, each state's energy with <S^2> and, for the complete space, the
// states as occupation pictures; the energies on the master.
std::vector<double> report_states(int na, int nb, int m, int K, int M, bool complete) {
  const i64 NK = dci_level_space_tables(na, nb, m, K).dimension;
  std::vector<double> E, x, full, s2(static_cast<std::size_t>(M), 0.0);
  if (run_state.master) {
    E.resize(static_cast<std::size_t>(M));
    x.resize(static_cast<std::size_t>(M * NK));
    rec_read_as(rec::ci_EI, E.data(), M);
    rec_read_as(rec::ci_TI, x.data(), M * NK);
  }
  if (complete) {
    // Full-space order and phases of the same determinants.
    if (run_state.master) {
      const dci_level_space_map map = dci_level_to_full_map(na, nb, m, K);
      full.assign(static_cast<std::size_t>(M * NK), 0.0);
      for (int k = 0; k < M; ++k)
        for (i64 I = 0; I < NK; ++I)
          full[std::size_t(k * NK + map.full_index[std::size_t(I)])] =
              map.sign[std::size_t(I)] * x[std::size_t(k * NK + I)];
    }
    dci_full_spin_square_values(s2.data(), full.data(), na, nb, m, M);
  } else if (run_state.master) {
    dci_level_spin_square_values(s2.data(), x.data(), na, nb, m, K, M);
  }
  if (!run_state.master) return E;
  std::printf("\n");
  for (int k = 0; k < M; ++k)
    std::printf(" CI State %2d: E = %18.12lf S^2 = %13.10lf\n", k, E[std::size_t(k)],
                s2[std::size_t(k)]);
  if (complete) dci_full_print_vectors(full.data(), E.data(), na, nb, m, M, 0.02);
  std::fflush(stdout);
  return E;
}

// Collective. A safety net for roots the record solver leaves above the
// threshold (it stops after a bounded number of cycles): the states are
// solved again by the in-memory Davidson iteration over the same level
// space, whose energies and vectors replace the records.
void resolve_in_memory(const corr_ci_core_rec& core, int na, int nb, int m, int K, int M,
                       double threshold) {
  if (run_state.master) {
    std::printf(" CI: solving again with the in-memory Davidson iteration\n");
    std::fflush(stdout);
  }
  dci_full_ci_args d;
  d.h = core.h.data();
  d.g = core.g.data();
  d.na = na;
  d.nb = nb;
  d.n = m;
  d.M = M;
  d.threshold = threshold;
  d.core_energy = core.E0;
  d.print = 0;
  d.level_limit = K;
  message(&d.core_energy, 1, MSG_DOUBLE, 0, 'b');
  const dci_full_ci_result r = mcscf_full_ci_davidson(d);
  // Roots that neither solver converged are no result.
  if (!r.converged)
    run_stop_not_converged("CI states", 64, "trial vectors per state",
                           "a fixed limit of the in-memory Davidson iteration");
  if (!run_state.master) return;
  rec_write_as(rec::ci_EI, r.energies.data(), M);
  rec_write_as(rec::ci_TI, r.vectors.data(), i64(r.vectors.size()));
}

} // namespace

std::vector<double> corr_ci_active_space(const corr_ci_args& a) {
  const int N = a.N, nc = a.nc, m = N - nc, na = a.na - nc, nb = a.nb - nc;
  const int full_level = std::min(na, m - na) + std::min(nb, m - nb);
  const int K = std::max(0, std::min(a.K, full_level));
  const dci_level_tables_rec lt = dci_level_space_tables(na, nb, m, K);
  const i64 NK = lt.dimension;
  if (run_state.master) {
    std::printf("\n CI: Nc=%d No=%d,%d Nv=%d,%d K=%d NT=%d MT=%d NE=%d IE=%d\n", nc, na, nb,
                m - na, m - nb, a.K, lt.dimension, lt.largest_block, a.states, a.state);
    std::fflush(stdout);
  }

  if (a.state >= lt.dimension || na < 0 || nb < 0 || na > m || nb > m) {
    if (run_state.master)
      std::printf("\n CI: state %d asked for, but the space of %d determinants (%d alpha and %d"
                  " beta electrons in %d orbitals) has no such state\n",
                  a.state, lt.dimension, na, nb, m);
    run_stop_all();
  }
  const int M = static_cast<int>(std::min<i64>(a.states, NK));
  // The solver keeps its trial and sigma vectors (at most 24 M of each),
  // residuals, corrections and Ritz vectors in the scratch store; the
  // report reads the M vectors into memory.
  const i64 Nmax = std::min<i64>(24 * i64(M), NK), T = i64(m) * (m + 1) / 2;
  check_space(m, na, nb, NK, 2 * (i64(M) + 2) * NK + 6 * i64(lt.largest_block) + T * (T + 1),
              (2 * Nmax + 3 * i64(M)) * NK + T * (T + 1) / 2 + 4 * T);

  const corr_ci_core_rec core = corr_ci_core_and_integrals(a.integrals, N, nc, a.e_nuc);
  if (run_state.master) {
    const i64 sizes[] = {T, T, T, T, T * (T + 1) / 2, i64(M) * NK, M, T * (T + 1) / 2};
    for (std::size_t k = 0; k < std::size(kCiRecords); ++k) rec_alloc(kCiRecords[k], 8 * sizes[k]);
    rec_write_as(rec::ci_H, core.h.data(), T);
    rec_write_as(rec::ci_R, core.g.data(), T * (T + 1) / 2);
  }
  dci_solver_args d;
  d.h_record = rec::ci_H;
  d.eri_record = rec::ci_R;
  d.da_record = rec::ci_Da;
  d.db_record = rec::ci_Db;
  d.d_record = rec::ci_D;
  d.p_record = rec::ci_P;
  d.threshold = a.threshold;
  d.vector_record = rec::ci_TI;
  d.energy_record = rec::ci_EI;
  d.core_energy = &core.E0;
  d.na = na;
  d.nb = nb;
  d.n = m;
  d.K = K;
  d.M = M;
  d.bra_state = d.ket_state = a.state;
  d.print = 1;
  if (mcscf_determinant_ci_solver(d) > 0) resolve_in_memory(core, na, nb, m, K, M, a.threshold);
  const std::vector<double> E = report_states(na, nb, m, K, M, K == full_level);
  if (run_state.master)
    for (std::size_t k = std::size(kCiRecords); k-- > 0;) rec_free(kCiRecords[k]);
  return E;
}

} // namespace talvero
