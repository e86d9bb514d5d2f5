#include "correlation/ci/ci_record_solver.hpp"

#include "correlation/ci/ci_occupations.hpp"
#include "correlation/ci/ci_sigma_driver.hpp"
#include "correlation/ci/ci_solver.hpp"
#include "correlation/ci/ci_state_densities.hpp"
#include "correlation/ci/ci_strings.hpp"
#include "correlation/record_names.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

constexpr int kMaxIterations = 24;
// Cycles of at most kMaxIterations diagonalisations, each after the first
// restarted from the Ritz vectors of the one before.
constexpr int kMaxCycles = 8;

// Master state of the subspace iteration. Every vector streams through
// buf (2 MT doubles) in pieces of at most MT.
struct Work {
  i64 NK = 0, MT = 0;
  int M = 0, Nmax = 0;
  std::vector<double> S, Sc, V, e, g, overlap, buf;
};

void read_piece(const char* name, int v, i64 first, i64 len, const Work& w, double* out) {
  rec_read(name, 8 * (i64(v) * w.NK + first), out, 8 * len);
}

void write_piece(const char* name, int v, i64 first, i64 len, const Work& w, const double* in) {
  rec_write(name, 8 * (i64(v) * w.NK + first), in, 8 * len);
}

// Master: <x_a|y_b> over all pieces.
double record_dot(const char* x, int a, const char* y, int b, Work& w) {
  double s = 0.0;
  double* p = w.buf.data();
  double* q = p + w.MT;
  for (i64 f = 0; f < w.NK; f += w.MT) {
    const i64 len = std::min(w.MT, w.NK - f);
    read_piece(x, a, f, len, w, p);
    read_piece(y, b, f, len, w, q);
    for (i64 i = 0; i < len; ++i) s += p[i] * q[i];
  }
  return s;
}

// Master: start vectors of a restart copied into the trial record.
void copy_start_vectors(const dci_solver_args& a, Work& w) {
  for (int k = 0; k < w.M; ++k)
    for (i64 f = 0; f < w.NK; f += w.MT) {
      const i64 len = std::min(w.MT, w.NK - f);
      read_piece(a.vector_record, k, f, len, w, w.buf.data());
      write_piece(rec::ci_TN, k, f, len, w, w.buf.data());
    }
}

// Collective: M orthonormal start vectors from the explicit Hamiltonian of
// the 8 M determinants of lowest diagonal; returns the number of start
// vectors written. When the space holds more determinants than that
// selection, the selection may miss a whole class of spin or symmetry (a
// triplet of spin projection 0 needs the difference of two open-shell
// determinants): a state of that class would then never enter the subspace
// and a higher state would take its place among the M roots. One further
// start vector with a pseudo-random component on every determinant,
// orthonormal to the others, lets every class in.
int explicit_start_vectors(const dci_solver_args& a, Work& w) {
  std::vector<double> h, g;
  dci_full_ci_args s;
  if (run_state.master) {
    const i64 np = i64(a.n) * (a.n + 1) / 2;
    h.resize(static_cast<std::size_t>(np));
    g.resize(static_cast<std::size_t>(np * (np + 1) / 2));
    rec_read_as(a.h_record, h.data(), np);
    rec_read_as(a.eri_record, g.data(), i64(g.size()));
    s.h = h.data();
    s.g = g.data();
  }
  s.na = a.na;
  s.nb = a.nb;
  s.n = a.n;
  s.M = a.M;
  s.level_limit = a.K;
  const int limit = 8 * a.M;
  const dci_explicit_start_result r = mcscf_dci_explicit_start(s, limit);
  const int count = w.NK > limit && w.M < w.Nmax ? w.M + 1 : w.M;
  if (!run_state.master) return count;
  for (int k = 0; k < w.M; ++k)
    rec_write(rec::ci_TN, 8 * i64(k) * w.NK, r.vectors.data() + i64(k) * w.NK, 8 * w.NK);
  if (count == w.M) return count;
  // Generated, orthogonalised and normalised piece by piece.
  const double* x = r.vectors.data();
  auto spread = [](i64 I) {
    return double((std::uint64_t(I + 1) * 2654435761u) % 4294967296u) / 4294967296.0 - 0.5;
  };
  std::vector<double> o(static_cast<std::size_t>(w.M), 0.0);
  for (int pass = 0; pass < 2; ++pass) {
    std::fill(o.begin(), o.end(), 0.0);
    double* p = w.buf.data();
    // The piece of the vector at f: generated in the first pass, read back
    // (orthogonalised once) in the second.
    auto load = [&](i64 f, i64 len) {
      if (pass == 0)
        for (i64 i = 0; i < len; ++i) p[i] = spread(f + i);
      else
        read_piece(rec::ci_TN, w.M, f, len, w, p);
    };
    for (i64 f = 0; f < w.NK; f += w.MT) {
      const i64 len = std::min(w.MT, w.NK - f);
      load(f, len);
      for (int k = 0; k < w.M; ++k)
        for (i64 i = 0; i < len; ++i) o[std::size_t(k)] += x[i64(k) * w.NK + f + i] * p[i];
    }
    double norm2 = 0.0;
    for (i64 f = 0; f < w.NK; f += w.MT) {
      const i64 len = std::min(w.MT, w.NK - f);
      load(f, len);
      for (int k = 0; k < w.M; ++k)
        for (i64 i = 0; i < len; ++i) p[i] -= o[std::size_t(k)] * x[i64(k) * w.NK + f + i];
      for (i64 i = 0; i < len; ++i) norm2 += p[i] * p[i];
      write_piece(rec::ci_TN, w.M, f, len, w, p);
    }
    if (pass == 1) {
      const double norm = std::sqrt(norm2);
      for (i64 f = 0; f < w.NK; f += w.MT) {
        const i64 len = std::min(w.MT, w.NK - f);
        read_piece(rec::ci_TN, w.M, f, len, w, p);
        for (i64 i = 0; i < len; ++i) p[i] /= norm;
        write_piece(rec::ci_TN, w.M, f, len, w, p);
      }
    }
  }
  return count;
}

// Master: rows L0..L-1 of the subspace matrix, its eigenpairs, the Ritz
// vectors, residuals and their norms; returns the convergence flags.
void ritz_step(const dci_solver_args& a, Work& w, int L0, int L, std::vector<int>& converged) {
  for (int i = L0; i < L; ++i)
    for (int j = 0; j <= i; ++j)
      w.S[std::size_t(i) * (i + 1) / 2 + j] += record_dot(rec::ci_TN, j, rec::ci_GN, i, w);
  const std::size_t packed = std::size_t(L) * (L + 1) / 2;
  std::copy(w.S.begin(), w.S.begin() + i64(packed), w.Sc.begin());
  eig_sym(w.Sc.data(), w.V.data(), w.e.data(), L);
  double* acc = w.buf.data();
  double* in = acc + w.MT;
  for (int k = 0; k < w.M; ++k) {
    const double* v = w.V.data() + i64(k) * L;
    double norm2 = 0.0;
    for (i64 f = 0; f < w.NK; f += w.MT) {
      const i64 len = std::min(w.MT, w.NK - f);
      std::fill(acc, acc + len, 0.0);
      for (int j = 0; j < L; ++j) {
        read_piece(rec::ci_TN, j, f, len, w, in);
        for (i64 i = 0; i < len; ++i) acc[i] += v[j] * in[i];
      }
      write_piece(a.vector_record, k, f, len, w, acc);
      std::fill(acc, acc + len, 0.0);
      for (int j = 0; j < L; ++j) {
        read_piece(rec::ci_GN, j, f, len, w, in);
        for (i64 i = 0; i < len; ++i) acc[i] += v[j] * in[i];
      }
      read_piece(a.vector_record, k, f, len, w, in);
      for (i64 i = 0; i < len; ++i) {
        acc[i] -= w.e[std::size_t(k)] * in[i];
        norm2 += acc[i] * acc[i];
      }
      write_piece(rec::ci_G, k, f, len, w, acc);
    }
    w.g[std::size_t(k)] = std::sqrt(norm2);
    converged[std::size_t(k)] = w.g[std::size_t(k)] < a.threshold ? 1 : 0;
  }
}

void print_iteration(int it, const Work& w) {
  std::printf(" it. %2d: E =", it);
  for (int k = 0; k < w.M; ++k) std::printf(" %9.6lf", w.e[std::size_t(k)]);
  std::printf("  g =");
  for (int k = 0; k < w.M; ++k) std::printf(" %5.0e", w.g[std::size_t(k)]);
  std::printf("\n");
  std::fflush(stdout);
}

// Master: v = x - sum_j <t_j|x> t_j over the trial vectors 0..L-1 (one
// classical Gram-Schmidt pass), vector x of record `from` read scaled by
// `scale`, written to trial position L; returns |v|^2.
double project_out(const char* from, int x, double scale, Work& w, int L) {
  for (int j = 0; j < L; ++j) w.overlap[std::size_t(j)] = scale * record_dot(from, x, rec::ci_TN, j, w);
  double* p = w.buf.data();
  double* q = p + w.MT;
  double norm2 = 0.0;
  for (i64 f = 0; f < w.NK; f += w.MT) {
    const i64 len = std::min(w.MT, w.NK - f);
    read_piece(from, x, f, len, w, p);
    for (i64 i = 0; i < len; ++i) p[i] *= scale;
    for (int j = 0; j < L; ++j) {
      read_piece(rec::ci_TN, j, f, len, w, q);
      const double o = w.overlap[std::size_t(j)];
      for (i64 i = 0; i < len; ++i) p[i] -= o * q[i];
    }
    for (i64 i = 0; i < len; ++i) norm2 += p[i] * p[i];
    write_piece(rec::ci_TN, L, f, len, w, p);
  }
  return norm2;
}

// Least norm, at unit length, of a correction after its projection: below
// it the correction lies in the subspace to rounding.
constexpr double kLinearDependence = 1e-8;

// Master: the corrections of the unconverged roots, in ascending order,
// orthonormalised against all trial vectors held (those accepted earlier in
// the pass included); returns the new L. A correction is taken at unit
// length before its projection: measured at its own length, the correction
// of a residual just above the threshold, divided by large denominators,
// would fall below the threshold and be dropped, and the root would stall
// unconverged. It is dropped only when its projection leaves less than
// max(threshold, 1e-8) of it; a second pass keeps the new vector orthogonal.
int extend_subspace(const dci_solver_args& a, Work& w, int L, const std::vector<int>& converged) {
  double* p = w.buf.data();
  const double floor = std::max(a.threshold, kLinearDependence);
  for (int k = 0; k < w.M; ++k) {
    if (converged[std::size_t(k)]) continue;
    if (L == w.Nmax) break;
    const double size = std::sqrt(record_dot(rec::ci_X, k, rec::ci_X, k, w));
    if (!(size > 0.0)) continue;
    if (std::sqrt(project_out(rec::ci_X, k, 1.0 / size, w, L)) < floor) continue;
    const double norm = std::sqrt(project_out(rec::ci_TN, L, 1.0, w, L));
    if (norm < floor) continue; // position L is overwritten later
    for (i64 f = 0; f < w.NK; f += w.MT) {
      const i64 len = std::min(w.MT, w.NK - f);
      read_piece(rec::ci_TN, L, f, len, w, p);
      for (i64 i = 0; i < len; ++i) p[i] /= norm;
      write_piece(rec::ci_TN, L, f, len, w, p);
    }
    ++L;
  }
  return L;
}

void print_space(const dci_level_tables_rec& t) {
  std::printf(" Configuration Interaction:\n");
  for (int k = 0; k <= t.K; ++k)
    std::printf(" K = %2d: NTa = %6d, NTb = %6d, NT = %8d\n", k, t.alpha_count()[k],
                t.beta_count()[k], t.dets_per_level()[k]);
  std::printf(" NK = %9d, MT = %6d\n", t.dimension, t.largest_block);
  std::fflush(stdout);
}

// Master: each state with its leading determinants, then the total density.
void print_states(const dci_solver_args& a, const dci_level_tables_rec& t, const Work& w,
                  const std::vector<double>& E, double eref) {
  const double threshold = w.NK > 50 ? 0.05 : 0.0;
  std::vector<double> block(static_cast<std::size_t>(w.MT));
  for (int k = 0; k < w.M; ++k) {
    std::printf("\n CI State %2d: E = %18.12lf Ec = %15.12lf\n", k, E[std::size_t(k)],
                E[std::size_t(k)] - eref);
    for (int l = 0; l <= t.K; ++l)
      for (int q = 0; q <= l; ++q) {
        const int p = l - q;
        const i64 size = i64(t.alpha_count()[p]) * t.beta_count()[q];
        if (size == 0) continue;
        read_piece(a.vector_record, k, t.offset(p, q), size, w, block.data());
        dci_print_ci_block(block.data(), a.na, a.nb, a.n, p, q, threshold);
      }
  }
  const i64 np = i64(a.n) * (a.n + 1) / 2;
  std::vector<double> d(static_cast<std::size_t>(np));
  rec_read(a.d_record, 0, d.data(), 8 * np);
  std::printf(" density matrix:\n");
  out_print_matrix(d.data(), a.n, 0, 0);
  std::fflush(stdout);
}

void densities_record_solver(const dci_solver_args& a) {
  int weighted = run_state.master && a.weights ? 1 : 0;
  message(&weighted, 1, MSG_INT, 0, 'b');
  if (!weighted) {
    mcscf_dci_state_densities(1.0, 0.0, a.vector_record, a.da_record, a.db_record, a.d_record,
                              a.p_record, a.bra_state, a.ket_state, a.na, a.nb, a.n, a.K);
    return;
  }
  for (int k = 0; k < a.M; ++k) {
    // The weight is read on the master only.
    const double wk = run_state.master ? a.weights[k] : 1.0;
    mcscf_dci_state_densities(wk, k == 0 ? 0.0 : 1.0, a.vector_record, a.da_record, a.db_record,
                              a.d_record, a.p_record, k, k, a.na, a.nb, a.n, a.K);
  }
}

} // namespace

int mcscf_determinant_ci_solver(const dci_solver_args& a) {
  const dci_level_tables_rec t = dci_level_space_tables(a.na, a.nb, a.n, a.K);
  Work w;
  w.NK = t.dimension;
  w.MT = t.largest_block;
  w.M = a.M;
  w.Nmax = static_cast<int>(std::min<i64>(24 * i64(a.M), w.NK));
  if (a.print && run_state.master) print_space(t);

  if (run_state.master) {
    rec_alloc(rec::ci_G, 8 * i64(w.M) * w.NK);
    rec_alloc(rec::ci_X, 8 * i64(w.M) * w.NK);
    rec_alloc(rec::ci_TN, 8 * i64(w.Nmax) * w.NK);
    rec_alloc(rec::ci_GN, 8 * i64(w.Nmax) * w.NK);
    const auto N = static_cast<std::size_t>(w.Nmax);
    w.S.assign(N * (N + 1) / 2, 0.0);
    w.Sc.assign(N * (N + 1) / 2, 0.0);
    w.V.assign(N * N, 0.0);
    w.e.assign(N, 0.0);
    w.g.assign(N, 0.0);
    w.overlap.assign(N + 1, 0.0);
    w.buf.assign(static_cast<std::size_t>(2 * w.MT), 0.0);
  }
  int start = w.M;
  if (a.restart) {
    if (run_state.master) copy_start_vectors(a, w);
  } else {
    start = explicit_start_vectors(a, w);
  }

  std::vector<int> converged(static_cast<std::size_t>(w.M), 0);
  double eref = 0.0;
  int it = 0;
  double last = 0.0; // largest residual of an open root at the end of the last cycle
  for (int cycle = 0, L = start;; ++cycle, L = w.M) {
    const int first = it;
    for (int L0 = 0;;) {
      for (int i = L0; i < L; ++i)
        corr_dci_sigma_driver(rec::ci_GN, rec::ci_TN, a.h_record, a.eri_record, &eref, i, a.na,
                              a.nb, a.n, a.K, 0);
      if (run_state.master) {
        ritz_step(a, w, L0, L, converged);
        print_iteration(it, w);
      }
      if (++it - first == kMaxIterations) break;
      message(converged.data(), w.M, MSG_INT, 0, 'b');
      // Corrections r_I / (H_II - e_k), the reference determinant included:
      // far from canonical orbitals the residual lies largely on the
      // reference, and orbital-energy differences are no guide to H_II.
      for (int k = 0; k < w.M; ++k)
        if (!converged[std::size_t(k)])
          corr_dci_precondition_shifted(a.h_record, a.eri_record, rec::ci_X, rec::ci_G, k,
                                        run_state.master ? w.e[std::size_t(k)] : 0.0, a.na,
                                        a.nb, a.n, a.K);
      L0 = L;
      if (run_state.master) L = extend_subspace(a, w, L, converged);
      message(&L, 1, MSG_INT, 0, 'b');
      if (L == L0) break;
    }
    // Roots still open when the cycle ends (iteration limit, subspace
    // full, corrections dropped): the cycle starts again from the Ritz
    // vectors, as long as it roughly halves the largest open residual.
    double open = 0.0;
    if (run_state.master)
      for (int k = 0; k < w.M; ++k)
        if (!converged[std::size_t(k)]) open = std::max(open, w.g[std::size_t(k)]);
    message(&open, 1, MSG_DOUBLE, 0, 'b');
    if (open == 0.0 || cycle + 1 == kMaxCycles || (cycle > 0 && !(open < 0.5 * last))) break;
    last = open;
    if (run_state.master) {
      copy_start_vectors(a, w);
      std::fill(w.S.begin(), w.S.end(), 0.0);
    }
  }

  // The iteration may end with roots still above the threshold: say so.
  int open_roots = 0;
  if (run_state.master) {
    int& open = open_roots;
    for (int k = 0; k < w.M; ++k) open += converged[std::size_t(k)] ? 0 : 1;
    if (open > 0) {
      std::printf(" CI not converged: %d of %d roots above the threshold %.1e\n", open, w.M,
                  a.threshold);
      std::fflush(stdout);
    }
  }

  std::vector<double> E(static_cast<std::size_t>(w.M));
  double ref_total = 0.0;
  if (run_state.master) {
    ref_total = eref + *a.core_energy;
    for (int k = 0; k < w.M; ++k) E[std::size_t(k)] = w.e[std::size_t(k)] + ref_total;
    rec_write_as(a.energy_record, E.data(), w.M);
  }
  densities_record_solver(a);
  if (a.print && run_state.master) print_states(a, t, w, E, ref_total);

  if (run_state.master) {
    rec_free(rec::ci_GN);
    rec_free(rec::ci_TN);
    rec_free(rec::ci_X);
    rec_free(rec::ci_G);
  }
  message(&open_roots, 1, MSG_INT, 0, 'b');
  return open_roots;
}

} // namespace talvero
