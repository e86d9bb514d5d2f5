// Minimum-energy path with both end points fixed: the interior points move
// so that every interior gradient becomes parallel to its path tangent (the
// perpendicular-gradient objective F of path_terms goes to zero) while all
// segments keep equal squared mass-weighted lengths. The step is measured in
// the non-redundant internal-coordinate space of the interior points, split
// into directions that leave the length differences unchanged (a Newton step
// on F within a radius) and directions that carry them (a Newton correction
// of the lengths).
#include "geometry/geometry_jobs.hpp"
#include "geometry/optimize/hessian_update.hpp"
#include "geometry/coordinates/ic_generation.hpp"
#include "geometry/coordinates/ic_hessian.hpp"
#include "geometry/coordinates/ic_transforms.hpp"
#include "geometry/coordinates/internal_coordinates.hpp"
#include "geometry/job_services.hpp"
#include "geometry/paths/mep_frame.hpp"
#include "geometry/paths/path_terms.hpp"
#include "geometry/record_names.hpp"
#include "geometry/coordinates/structure_superposition.hpp"
#include "molecule/geometry_helpers.hpp"
#include "molecule/molecule_output.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/message.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

namespace talvero {

namespace {

using Vec = std::vector<double>;
// Matches the Path_K slots of 320 ints per Cartesian component, at five ints per coordinate: 5 *
// 64 = 320.
constexpr int kListRoomPerCartesianMepPerp = 64;
constexpr double kZero = 1e-8;  // eigenvalues of smaller modulus count as zero

// Rebuilt from scratch in every cycle, list included, so the numbering of coordinates may differ
// between cycles. Quantities carried over are therefore stored in Cartesian form.
struct PointMepPerp {
  std::vector<int> list;
  int count = 0;
  Vec w, q, B, W;  // W: packed pseudo-inverse of the metric
};

struct StateMepPerp {
  path_mep_settings set;
  molecule_rec* mol = nullptr;
  int A = 0, n = 0, N = 0, I = 0, nI = 0, NV = 0, NC = 0;
  std::size_t p = 0;
  // R limits the largest internal component of the free step. Eprev is the energy sum of the
  // previous cycle, used for the printed change.
  double R = 0, Eprev = 0;
  std::vector<PointMepPerp> pts;
  Vec wx;
  Vec Y;  // I columns of nI: gradients of s_{k+1}^2 - s_k^2 over the interior
  Vec V;  // NV vectors of nI: NC free ones, then I constraint ones
};

inline std::size_t pk_mep_perp(int i, int j) {
  return i >= j ? static_cast<std::size_t>(i) * (i + 1) / 2 + j : static_cast<std::size_t>(j) * (j + 1) / 2 + i;
}

double dot_mep_perp(const double* a, const double* b, int n) {
  double s = 0;
  for (int i = 0; i < n; ++i) s += a[i] * b[i];
  return s;
}

// m = 0 is used for packed triangles of order n; otherwise a is an n by m table.
void print_label(const char* label, const double* a, int n, int m) {
  std::printf("%s\n", label);
  out_print_matrix(a, n, m, 0);
}

// Squared mass-weighted segment lengths: s2[k] for the segment (k - 1, k).
Vec segment_squares(const StateMepPerp& S, const double* X) {
  // Entry 0 has no segment and stays 0, so the index of a segment is that of its later point.
  Vec s2(S.N, 0.0);
  for (int k = 1; k < S.N; ++k) {
    const double* a = X + static_cast<std::size_t>(k) * S.n;
    const double* b = a - S.n;
    for (int i = 0; i < S.n; ++i) s2[k] += S.wx[i] * (a[i] - b[i]) * (a[i] - b[i]);
  }
  return s2;
}

// ds[k - 1] = s_{k+1}^2 - s_k^2 for the interior points k = 1 ... N - 2.
Vec length_differences(const StateMepPerp& S, const double* X) {
  const Vec s2 = segment_squares(S, X);
  // For N = 5 the three differences compare four segments, and all four are equal exactly when the
  // three vanish. Squares instead of lengths make each gradient linear in the coordinates and
  // spare a division by a length.
  Vec ds(S.I);
  for (int k = 1; k <= S.I; ++k) ds[k - 1] = s2[k + 1] - s2[k];
  return ds;
}

void set_up_mep_perp(StateMepPerp& S, int* shared) {
  path_mep_read_settings(S.set, false);
  S.N = S.set.N;
  S.I = S.N - 2;
  const path_mep_opening o = path_mep_open(S.N, S.I, 4);
  S.mol = o.mol, S.A = o.A, S.n = o.n;
  S.nI = S.I * S.n;
  S.p = static_cast<std::size_t>(S.n) * (S.n + 1) / 2;
  // The radius keeps this value for the whole run; the steps below read it but do not adapt it.
  S.R = S.set.trust[2];
  // path_mep_perp_variant picks the values up by position after the broadcast.
  shared[0] = S.A, shared[1] = S.N, shared[2] = S.set.exact, shared[3] = S.set.max_steps;
}

void create_records_mep_perp(StateMepPerp& S) {
  const std::int64_t n = S.n, N = S.N, nN = n * N, nI = S.nI;
  // The placeholder 1 is overwritten by the atomic masses, one mass for the three components of
  // each atom.
  S.wx.assign(S.n, 1.0);
  for (int a = 0; a < S.A; ++a)
    for (int j = 0; j < 3; ++j) S.wx[3 * a + j] = S.mol->mass[a];
  rec_write_as(rec::Path_wx, S.wx.data(), n);
  Vec X(static_cast<std::size_t>(nN), 0.0);
  path_mep_read_structures(X.data(), S.wx.data(), S.mol, S.N, S.set.nk);
  rec_write_as(rec::Path_X, X.data(), nN);
  std::printf("\n Initial Set of Structures:");
  path_mep_print_structures(S.mol, X.data(), S.N, 0);
  rec_alloc(rec::Path_E, 8 * N);
  rec_alloc(rec::Path_G, 8 * nN);
  rec_alloc(rec::Path_H, 8 * N * static_cast<std::int64_t>(S.p));
  // Sized for the upper limit of nI vectors, while split_basis writes NV of them.
  rec_alloc(rec::Path_V, 8 * nI * nI);
  rec_alloc(rec::Path_Xo, 8 * nN);
  rec_alloc(rec::Path_Go, 8 * nN);
  rec_alloc(rec::Path_K, 4 * N * (320 * n + 1));
  rec_alloc(rec::Path_NK, 4 * N);
}

// Coordinate lists, values, B matrices and metric pseudo-inverses of every
// point; returns the interior points' count of independent variables.
int prepare_points_mep_perp(StateMepPerp& S, const Vec& X) {
  const int n = S.n;
  // The fixed ends are prepared as well: their gradients and Hessians are transported at the end
  // of each step, and that needs their B and W.
  S.pts.assign(S.N, PointMepPerp{});
  int NV = 0;
  for (int k = 0; k < S.N; ++k) {
    PointMepPerp& P = S.pts[k];
    const double* x = X.data() + static_cast<std::size_t>(k) * n;
    const int max_k = kListRoomPerCartesianMepPerp * n;
    P.list.assign(5 * (static_cast<std::size_t>(max_k) + 2), 0);
    P.count = ic_generate_coordinates(P.list.data(), x, S.mol->z, S.A, max_k);
    // Keeps the entries found plus one further entry behind them.
    P.list.resize(5 * (static_cast<std::size_t>(P.count) + 1));
    // Zero-padded to the common slot length, so that point k can be found at k * (320 n + 1).
    std::vector<int> slot(320 * static_cast<std::size_t>(n) + 1, 0);
    std::copy(P.list.begin(), P.list.end(), slot.begin());
    rec_write_as(rec::Path_K, slot.data(), static_cast<std::int64_t>(slot.size()),
                 static_cast<std::int64_t>(k) * (320LL * n + 1));
    rec_write_as(rec::Path_NK, &P.count, 1, k);
    P.w.assign(P.count, 0.0);
    ic_set_per_kind_values(P.list.data(), P.w.data(), 1.0, 0.25, 0.125);
    P.q.assign(P.count, 0.0);
    P.B.assign(12 * static_cast<std::size_t>(P.count), 0.0);
    ic_evaluate(P.q.data(), P.B.data(), nullptr, x, P.list.data());
    Vec G(S.p, 0.0), U(static_cast<std::size_t>(n) * n), lam(n);
    ic_cartesian_metric_btwb(G.data(), P.B.data(), P.B.data(), P.w.data(), P.list.data(), n, P.count, 0);
    eig_sym(G.data(), U.data(), lam.data(), n);
    P.W.assign(S.p, 0.0);
    int m = 0;
    for (int e = 0; e < n; ++e) {
      // Null motions of the metric, such as overall translation and rotation, are left out of W;
      // their inverse would be meaningless. m counts the directions that remain.
      if (std::abs(lam[e]) <= kZero) continue;
      ++m;
      const double* u = U.data() + static_cast<std::size_t>(e) * n;
      for (int a = 0; a < n; ++a)
        for (int b = 0; b <= a; ++b) P.W[pk_mep_perp(a, b)] += u[a] * u[b] / lam[e];
    }
    // The ends do not move, so they neither add variables nor face the test for a complete
    // coordinate set.
    if (k == 0 || k == S.N - 1) continue;
    print_label("a:", lam.data(), n, 1);
    std::printf(" %4d internal coordinates, %3d independent variables for structure %2d\n", P.count, m, k);
    // The list must cover all internal motions of a non-linear molecule, 3 of them for three
    // atoms. A gap would leave a distortion the step cannot reach.
    if (m < n - 6) {
      std::printf(" 3*N-6=%d\n", n - 6);
      run_abort();
    }
    // Summed over the interior points: three of them with 3 variables each give NV = 9.
    // split_basis checks its own count against this.
    NV += m;
  }
  return NV;
}

// Gradients of the length differences over the interior coordinates.
void length_conditions(StateMepPerp& S, const Vec& X) {
  const int n = S.n, nI = S.nI, I = S.I;
  const Vec s2 = segment_squares(S, X.data());
  Vec s(S.N);
  // The plain lengths are for the printout; the conditions work with the squares.
  for (int k = 0; k < S.N; ++k) s[k] = std::sqrt(s2[k]);
  std::printf("\n s:\n");
  out_print_matrix(s.data() + 1, S.N - 1, 1, 0);
  S.Y.assign(static_cast<std::size_t>(nI) * I, 0.0);
  auto e = [&](int k, int i) {  // component i of X_k - X_{k-1}
    return X[static_cast<std::size_t>(k) * n + i] - X[static_cast<std::size_t>(k - 1) * n + i];
  };
  for (int k = 1; k <= I; ++k) {
    double* y = S.Y.data() + static_cast<std::size_t>(k - 1) * nI;
    for (int i = 0; i < n; ++i) {
      // Point k ends one segment and begins the next, so both differences enter. With unit weight
      // and positions 0, 1, 3 the condition is (3 - x)^2 - x^2 = 9 - 6x, whose slope -6 equals -2
      // * (1 + 2).
      y[(k - 1) * n + i] = -2 * S.wx[i] * (e(k, i) + e(k + 1, i));
      // The neighbours' parts are left out where the neighbour is a fixed end, that is k - 1 = 0
      // or k + 1 = N - 1.
      if (k > 1) y[(k - 2) * n + i] = 2 * S.wx[i] * e(k, i);
      if (k < I) y[k * n + i] = 2 * S.wx[i] * e(k + 1, i);
    }
  }
  print_label("sx:", S.Y.data(), nI, I);
}

// Orthonormal columns Q (nI x I) spanning the constraint gradients.
Vec constraint_frame(const StateMepPerp& S) {
  const int nI = S.nI, I = S.I;
  // Orthonormalization through the overlap matrix: with Y^T Y u = lam u, the column Y u /
  // sqrt(lam) has unit length and is orthogonal to the others.
  Vec Sm(static_cast<std::size_t>(I) * (I + 1) / 2), U(static_cast<std::size_t>(I) * I), lam(I);
  for (int a = 0; a < I; ++a)
    for (int b = 0; b <= a; ++b)
      Sm[pk_mep_perp(a, b)] = dot_mep_perp(S.Y.data() + static_cast<std::size_t>(a) * nI, S.Y.data() + static_cast<std::size_t>(b) * nI, nI);
  print_label("s2:", Sm.data(), I, 0);
  eig_sym(Sm.data(), U.data(), lam.data(), I);
  print_label("as:", lam.data(), I, 1);
  print_label("vs:", U.data(), I, I);
  Vec Q(static_cast<std::size_t>(nI) * I, 0.0);
  for (int e = 0; e < I; ++e) {
    // An eigenvalue of exactly zero means linearly dependent conditions; its column becomes zero
    // instead of infinite. An eigenvalue of 4 gives the factor 0.5.
    const double f = std::abs(lam[e]) > 0 ? 1 / std::sqrt(std::abs(lam[e])) : 0.0;
    double* qe = Q.data() + static_cast<std::size_t>(e) * nI;
    for (int a = 0; a < I; ++a) {
      const double c = f * U[static_cast<std::size_t>(e) * I + a];
      const double* y = S.Y.data() + static_cast<std::size_t>(a) * nI;
      for (int i = 0; i < nI; ++i) qe[i] += c * y[i];
    }
  }
  print_label("sx:", Q.data(), nI, I);
  return Q;
}

// The basis of the step: eigenvectors of the metric with the constraint
// directions split off, scaled to unit metric length, the N - 2 of largest
// constraint share last.
void split_basis(StateMepPerp& S, const Vec& Q, int NV) {
  // The coupling between the constraint space and its complement is removed from the metric before
  // it is diagonalized. Eigenvectors then lie in one space or the other, apart from mixing among
  // equal eigenvalues, and can be sorted by their share in Q.
  const int n = S.n, nI = S.nI, I = S.I;
  const std::size_t nn = static_cast<std::size_t>(nI) * nI;
  // Points do not share coordinates, so the metric has one n by n block per interior point and
  // zeros between them.
  Vec G(nn, 0.0);  // block-diagonal metric, dense
  for (int k = 1; k <= I; ++k) {
    Vec Gk(S.p, 0.0);
    const PointMepPerp& P = S.pts[k];
    ic_cartesian_metric_btwb(Gk.data(), P.B.data(), P.B.data(), P.w.data(), P.list.data(), n, P.count, 0);
    const int o = (k - 1) * n;
    for (int a = 0; a < n; ++a)
      for (int b = 0; b < n; ++b) G[static_cast<std::size_t>(o + a) * nI + o + b] = Gk[pk_mep_perp(a, b)];
  }
  // Pr = I - Q Q^T; G' = Pr G Pr + Q (Q^T G Q) Q^T.
  Vec Pr(nn, 0.0), GQ(static_cast<std::size_t>(nI) * I, 0.0), M(static_cast<std::size_t>(I) * I, 0.0);
  for (int i = 0; i < nI; ++i) {
    // Projector onto the complement of the constraint space. It removes from a vector any
    // component along the columns of Q.
    Pr[static_cast<std::size_t>(i) * nI + i] = 1;
    for (int j = 0; j < nI; ++j)
      for (int e = 0; e < I; ++e)
        Pr[static_cast<std::size_t>(i) * nI + j] -= Q[static_cast<std::size_t>(e) * nI + i] * Q[static_cast<std::size_t>(e) * nI + j];
  }
  for (int e = 0; e < I; ++e)
    for (int i = 0; i < nI; ++i)
      GQ[static_cast<std::size_t>(e) * nI + i] = dot_mep_perp(G.data() + static_cast<std::size_t>(i) * nI, Q.data() + static_cast<std::size_t>(e) * nI, nI);
  Vec Mp(static_cast<std::size_t>(I) * (I + 1) / 2);
  for (int a = 0; a < I; ++a)
    for (int b = 0; b < I; ++b) {
      M[static_cast<std::size_t>(a) * I + b] = dot_mep_perp(Q.data() + static_cast<std::size_t>(a) * nI, GQ.data() + static_cast<std::size_t>(b) * nI, nI);
      // The packed copy of M serves the printout alone.
      if (b <= a) Mp[pk_mep_perp(a, b)] = M[static_cast<std::size_t>(a) * I + b];
    }
  print_label("s2:", Mp.data(), I, 0);
  Vec T(nn, 0.0), Gp(static_cast<std::size_t>(nI) * (nI + 1) / 2, 0.0);  // T = G Pr
  for (int i = 0; i < nI; ++i)
    for (int j = 0; j < nI; ++j) {
      double s = 0;
      for (int l = 0; l < nI; ++l) s += G[static_cast<std::size_t>(i) * nI + l] * Pr[static_cast<std::size_t>(l) * nI + j];
      T[static_cast<std::size_t>(i) * nI + j] = s;
    }
  Vec QM(static_cast<std::size_t>(nI) * I, 0.0);  // row i: (Q M)(i, .)
  for (int i = 0; i < nI; ++i)
    for (int a = 0; a < I; ++a)
      for (int b = 0; b < I; ++b)
        QM[static_cast<std::size_t>(i) * I + b] += Q[static_cast<std::size_t>(a) * nI + i] * M[static_cast<std::size_t>(a) * I + b];
  for (int i = 0; i < nI; ++i)
    for (int j = 0; j <= i; ++j) {
      double s = 0;
      for (int l = 0; l < nI; ++l) s += Pr[static_cast<std::size_t>(i) * nI + l] * T[static_cast<std::size_t>(l) * nI + j];
      // Adds the constraint block Q M Q^T. The cross terms Pr G Q and its transpose are omitted on
      // purpose, as they would mix the two kinds of directions.
      for (int b = 0; b < I; ++b) s += QM[static_cast<std::size_t>(i) * I + b] * Q[static_cast<std::size_t>(b) * nI + j];
      Gp[pk_mep_perp(i, j)] = s;
    }
  Vec U(nn), lam(nI);
  eig_sym(Gp.data(), U.data(), lam.data(), nI);
  print_label("a:", lam.data(), nI, 1);
  std::vector<int> keep;
  // Collected from the largest eigenvalue downwards, skipping the null motions of all interior
  // points.
  for (int e = nI - 1; e >= 0; --e)
    if (std::abs(lam[e]) > kZero) keep.push_back(e);
  std::printf("\n NV=%4d (%4d)\n", NV, static_cast<int>(keep.size()));
  // Splitting must preserve the number of independent variables. A different count means that a
  // constraint direction reaches into the null space or that a variable was lost, and the fixed
  // layout of S.V would no longer hold.
  if (static_cast<int>(keep.size()) != NV || NV < I) {
    std::printf(" the path's internal coordinates do not split into free and length directions\n");
    run_abort();
  }
  S.NV = NV;
  S.NC = NV - I;
  S.V.assign(static_cast<std::size_t>(NV) * nI, 0.0);
  Vec share(NV);
  for (int t = 0; t < NV; ++t) {
    const double* u = U.data() + static_cast<std::size_t>(keep[t]) * nI;
    double sh = 0;
    for (int e = 0; e < I; ++e) {
      // u has unit length, so the sum of squared projections lies between 0 for a purely free
      // direction and 1 for a purely constraint one.
      const double c = dot_mep_perp(Q.data() + static_cast<std::size_t>(e) * nI, u, nI);
      sh += c * c;
    }
    share[t] = sh;
    // Unit metric length makes coefficients along different vectors comparable as internal
    // displacements.
    const double f = 1 / std::sqrt(std::abs(lam[keep[t]]));
    for (int i = 0; i < nI; ++i) S.V[static_cast<std::size_t>(t) * nI + i] = f * u[i];
  }
  // The I vectors of largest constraint share go last, the largest at the end.
  for (int t = 0; t < I; ++t) {
    // Partial selection sort, with each vector moved along with its share. Shares 1, 0, 0, 1 with
    // I = 2 leave the first pass unchanged, and the second swaps entries 0 and 2 to give 0, 0, 1,
    // 1.
    const int end = NV - 1 - t;
    int best = 0;
    for (int i = 1; i <= end; ++i)
      if (share[i] > share[best]) best = i;
    std::swap(share[best], share[end]);
    std::swap_ranges(S.V.begin() + static_cast<std::ptrdiff_t>(best) * nI, S.V.begin() + static_cast<std::ptrdiff_t>(best + 1) * nI,
                     S.V.begin() + static_cast<std::ptrdiff_t>(end) * nI);
  }
  print_label("w:", share.data(), NV, 1);
  rec_write_as(rec::Path_V, S.V.data(), static_cast<std::int64_t>(S.V.size()));
}

// Starting Hessians B^T diag(kq) B for every point, ends included, because the transport after
// each step covers all N blocks of Path_H.
void model_hessians(StateMepPerp& S, const Vec& X) {
  Vec H(S.N * S.p, 0.0);
  for (int k = 0; k < S.N; ++k) {
    const PointMepPerp& P = S.pts[k];
    Vec kq(P.count);
    ic_model_force_constants(P.list.data(), X.data() + static_cast<std::size_t>(k) * S.n, S.mol->z, kq.data());
    ic_cartesian_metric_btwb(H.data() + k * S.p, P.B.data(), P.B.data(), kq.data(), P.list.data(), S.n, P.count, 0);
  }
  rec_write_as(rec::Path_H, H.data(), static_cast<std::int64_t>(H.size()));
}

// The calls build on each other: the points supply B and the variable count, the conditions supply
// Y, Q comes from Y, and the split needs all of them. Everything is redone each cycle, since it
// depends on the positions.
void prepare_cycle(StateMepPerp& S, int cycle) {
  Vec X(static_cast<std::size_t>(S.N) * S.n);
  rec_read_as(rec::Path_X, X.data(), static_cast<std::int64_t>(X.size()));
  const int NV = prepare_points_mep_perp(S, X);
  length_conditions(S, X);
  const Vec Q = constraint_frame(S);
  split_basis(S, Q, NV);
  // Later cycles find updated and transported Hessians in Path_H, which a new model would wipe
  // out.
  if (cycle == 0 && !S.set.exact) model_hessians(S, X);
}

// Cycle 0 evaluates every point; later cycles only the interior ones, the
// ends passing their wave-function slots on.
void evaluate_points_mep_perp(StateMepPerp& S, int N, int exact, int cycle) {
  // Later cycles skip the ends because they are fixed, so their first results remain usable once
  // the step has carried them into the new orientation.
  if (cycle == 0) {
    const int adapt = run_state.master && S.set.grid != 0 ? 1 : 0;
    for (int k = 0; k < N; ++k) {
      path_mep_evaluate_point(S.mol, k, S.n, exact, adapt);
      opt_path_point_records(k, k);
    }
    return;
  }
  // The chain covers each point in order, 0 to 1, 1 to 2 and so on, and closes with the last point
  // paired with 0.
  opt_path_point_records(0, 1);
  for (int k = 1; k < N - 1; ++k) {
    path_mep_evaluate_point(S.mol, k, S.n, exact, 0);
    opt_path_point_records(k, k + 1);
  }
  opt_path_point_records(N - 1, 0);
}

// Xo and Go are sized in every cycle but hold data only from the second one on. g() returns a
// writable pointer because the gradients are transported in place.
struct CycleMepPerp {
  Vec X, G, E, H, Xo, Go;
  double* x(int k, int n) { return X.data() + static_cast<std::size_t>(k) * n; }
  double* g(int k, int n) { return G.data() + static_cast<std::size_t>(k) * n; }
};

void update_hessians_mep_perp(StateMepPerp& S, CycleMepPerp& C, int cycle) {
  const int n = S.n;
  Vec X3(3 * static_cast<std::size_t>(n)), G3(3 * static_cast<std::size_t>(n)), q, B, D2;
  // The ends are left out, as no step is taken from their Hessians; they still serve as neighbours
  // with their positions and gradients.
  for (int k = 1; k < S.N - 1; ++k) {
    const PointMepPerp& P = S.pts[k];
    double* Hk = C.H.data() + k * S.p;
    // Both updates end at the current point: its derivatives serve both.
    const std::size_t nk = static_cast<std::size_t>(P.count);
    q.assign(nk, 0.0);
    B.assign(12 * nk, 0.0);
    D2.assign(78 * nk, 0.0);
    ic_evaluate(q.data(), B.data(), D2.data(), C.x(k, n), P.list.data());
    const ic_geometry_derivs last{q.data(), B.data(), D2.data()};
    std::printf(" point %2d:\n", k);
    // The current point goes last, because the derivatives handed over in last belong to it. The
    // neighbours before it give curvature along the path.
    const int order[3] = {k - 1, k + 1, k};
    for (int t = 0; t < 3; ++t) {
      std::copy(C.x(order[t], n), C.x(order[t], n) + n, X3.begin() + t * n);
      std::copy(C.g(order[t], n), C.g(order[t], n) + n, G3.begin() + t * n);
    }
    path_hessian_update_internal(Hk, X3.data(), G3.data(), P.w.data(), P.list.data(), n, P.count, 3, 0,
                                 &last);
    // The second update uses the point's own last displacement, which does not exist in cycle 0.
    if (cycle == 0) continue;
    // Old position first and current one second, so that last again matches the final structure.
    std::copy(C.Xo.begin() + static_cast<std::ptrdiff_t>(k) * n, C.Xo.begin() + static_cast<std::ptrdiff_t>(k + 1) * n, X3.begin());
    std::copy(C.Go.begin() + static_cast<std::ptrdiff_t>(k) * n, C.Go.begin() + static_cast<std::ptrdiff_t>(k + 1) * n, G3.begin());
    std::copy(C.x(k, n), C.x(k, n) + n, X3.begin() + n);
    std::copy(C.g(k, n), C.g(k, n) + n, G3.begin() + n);
    path_hessian_update_internal(Hk, X3.data(), G3.data(), P.w.data(), P.list.data(), n, P.count, 2, 0,
                                 &last);
  }
}

// Dense Hessian of F over the interior coordinates from its blocks.
Vec objective_hessian(const StateMepPerp& S, const Vec& D, const Vec& O) {
  // D holds one packed diagonal block per interior point. O holds the I - 1 blocks that couple
  // neighbours, with rows on point j + 1 and columns on point j; each is also written transposed
  // to keep HF symmetric. Blocks between points further apart stay zero.
  const int n = S.n, nI = S.nI, I = S.I;
  Vec HF(static_cast<std::size_t>(nI) * nI, 0.0);
  auto h = [&](int r, int c) -> double& { return HF[static_cast<std::size_t>(r) * nI + c]; };
  for (int i = 0; i < I; ++i)
    for (int a = 0; a < n; ++a)
      for (int b = 0; b < n; ++b) h(i * n + a, i * n + b) = D[i * S.p + pk_mep_perp(a, b)];
  for (int j = 0; j + 1 < I; ++j)
    for (int r = 0; r < n; ++r)
      for (int c = 0; c < n; ++c) {
        const double v = O[static_cast<std::size_t>(j) * n * n + static_cast<std::size_t>(r) * n + c];
        h((j + 1) * n + r, j * n + c) = v;
        h(j * n + c, (j + 1) * n + r) = v;
      }
  return HF;
}

// Rotates the basis vectors first ... first + m - 1 onto the eigenvectors of
// their block of HF; eigenvalues into lam.
void rotate_block(StateMepPerp& S, const Vec& HF, int first, int m, double* lam) {
  // An orthogonal turn within the m chosen vectors: it keeps their span and unit metric lengths.
  // Called separately for free and constraint vectors, it makes HF diagonal in each block without
  // mixing the two.
  const int nI = S.nI;
  Vec Hv(static_cast<std::size_t>(m) * nI), A(static_cast<std::size_t>(m) * (m + 1) / 2), U(static_cast<std::size_t>(m) * m);
  for (int i = 0; i < m; ++i) {
    const double* v = S.V.data() + static_cast<std::size_t>(first + i) * nI;
    for (int r = 0; r < nI; ++r) Hv[static_cast<std::size_t>(i) * nI + r] = dot_mep_perp(HF.data() + static_cast<std::size_t>(r) * nI, v, nI);
  }
  for (int i = 0; i < m; ++i)
    for (int j = 0; j <= i; ++j)
      A[pk_mep_perp(i, j)] = dot_mep_perp(S.V.data() + static_cast<std::size_t>(first + i) * nI, Hv.data() + static_cast<std::size_t>(j) * nI, nI);
  eig_sym(A.data(), U.data(), lam, m);
  // Collected apart from S.V, because every new vector needs all the old ones of the block.
  Vec R(static_cast<std::size_t>(m) * nI, 0.0);
  for (int e = 0; e < m; ++e)
    for (int i = 0; i < m; ++i) {
      const double c = U[static_cast<std::size_t>(e) * m + i];
      const double* v = S.V.data() + static_cast<std::size_t>(first + i) * nI;
      for (int r = 0; r < nI; ++r) R[static_cast<std::size_t>(e) * nI + r] += c * v[r];
    }
  std::copy(R.begin(), R.end(), S.V.begin() + static_cast<std::ptrdiff_t>(first) * nI);
}

// The interior Cartesian displacement sum_i d_i v_i over the vectors
// first ... first + m - 1, added to dX.
void add_step(const StateMepPerp& S, Vec& dX, const double* d, int first, int m) {
  // Adds to dX without clearing it, so that the length correction can be put on top of the free
  // step. d[0] belongs to vector first.
  for (int i = 0; i < m; ++i) {
    const double* v = S.V.data() + static_cast<std::size_t>(first + i) * S.nI;
    for (int r = 0; r < S.nI; ++r) dX[r] += d[i] * v[r];
  }
}

// Internal-coordinate image B_k dX_k of every interior point, stored point
// after point; returns the largest modulus.
double internal_steps(const StateMepPerp& S, const Vec& dX, std::vector<Vec>& dq) {
  double m = 0;
  // Indexed by path point; the entries of the two fixed ends stay empty.
  dq.assign(S.N, Vec{});
  for (int k = 1; k <= S.I; ++k) {
    const PointMepPerp& P = S.pts[k];
    dq[k].assign(P.count, 0.0);
    Vec xk(dX.begin() + static_cast<std::ptrdiff_t>(k - 1) * S.n, dX.begin() + static_cast<std::ptrdiff_t>(k) * S.n);
    ic_bmatrix_multiply(P.B.data(), xk.data(), dq[k].data(), P.list.data(), 0);
    m = std::max(m, vec_max_abs(dq[k].data(), P.count));
  }
  return m;
}

// Level-shifted Newton step on F over the free directions, no internal
// component longer than R.
Vec free_step_mep_perp(const StateMepPerp& S, const double* g, const double* lam, Vec& d) {
  const int NC = S.NC;
  std::vector<Vec> dq;
  auto trial = [&](double a, double& drmax) {
    // With g = 0.2, lam = -0.5 and a = 0.9 this gives d = -0.2 / 0.4 = -0.5. The shift makes the
    // denominator positive, so the step goes against the gradient even along negative curvature.
    for (int i = 0; i < NC; ++i) d[i] = -g[i] / (lam[i] + a);
    Vec dX(S.nI, 0.0);
    add_step(S, dX, d.data(), 0, NC);
    drmax = internal_steps(S, dX, dq);
    return dX;
  };
  // Without free directions the value 1 selects the plain branch, and the step comes out as zero.
  const double lmin = NC > 0 ? *std::min_element(lam, lam + NC) : 1.0;
  Vec dX(S.nI, 0.0);
  double drmax = 0;
  // The plain Newton step is tried when all curvatures are positive, and is kept if its largest
  // internal component stays within R.
  if (lmin > 0) {
    dX = trial(0, drmax);
    std::printf(" drmax=%12.8lf\n", drmax);
  }
  if (lmin <= 0 || drmax > S.R) {
    // Lower bound of the shift. For lmin = -0.5 it lies just above 0.5, so no denominator reaches
    // zero or changes sign during the search.
    double lo = lmin <= 0 ? -1.0000000001 * lmin : 0.0;
    double hi = lo + 1e10;
    // Bisection for the smallest shift that brings the step within R. A step still too long raises
    // lo, any other lowers hi, until the bracket is narrow relative to hi or 128 halvings are
    // done.
    for (int it = 0; it < 128 && hi - lo > 1e-10 * hi; ++it) {
      const double a = 0.5 * (lo + hi);
      trial(a, drmax);
      std::printf(" drmax=%12.8lf\n", drmax);
      (drmax > S.R ? lo : hi) = a;
    }
    // hi is the side on which the step fits the radius. The trial is repeated there because d and
    // dq still hold the last midpoint, which may have been too long.
    dX = trial(hi, drmax);
    std::printf(" a=%12.8lf\n", hi);
  }
  return dX;
}

// Values with bonds in Angstrom and angles in degrees, beside further columns.
void print_coordinate_table(const PointMepPerp& P, const char* heads, const std::vector<const double*>& cols,
                            bool convert_first) {
  std::printf("\n   #  kind %s\n", heads);
  for (int c = 0; c < P.count; ++c) {
    // The first of the five ints of an entry is its kind. Kind 1 is a length and every other kind
    // is converted as an angle.
    const int kind = P.list[5 * c];
    std::printf(" %4d %4d", c + 1, kind);
    for (std::size_t j = 0; j < cols.size(); ++j) {
      double v = cols[j][c];
      // A length of 2.0 prints as 1.0584 and an angle of pi / 2 as 90. The further columns,
      // gradients and steps, are printed unconverted.
      if (j == 0 && convert_first) v *= kind == 1 ? 0.529177249 : 180 / std::numbers::pi;
      std::printf(" %14.8lf", v);
    }
    std::printf("\n");
  }
}

// Carries a Cartesian gradient g of point P from its old position to xnew:
// g <- P^T W g with P = B_old^T diag(w) B_new.
void transport_gradient(const PointMepPerp& P, double* g, const double* xnew, int n) {
  Vec Wg(n, 0.0), Bw(P.count, 0.0), qn(P.count), Bn(12 * static_cast<std::size_t>(P.count));
  // The gradient is turned into internal components diag(w) B W g with the old geometry and back
  // with the new B. Those components are unchanged, so g follows the molecule as it rotates or
  // distorts. For an unmoved structure the result is g without its translational and rotational
  // parts.
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) Wg[i] += P.W[pk_mep_perp(i, j)] * g[j];
  ic_bmatrix_multiply(P.B.data(), Wg.data(), Bw.data(), P.list.data(), 0);
  for (int c = 0; c < P.count; ++c) Bw[c] *= P.w[c];
  ic_evaluate(qn.data(), Bn.data(), nullptr, xnew, P.list.data());
  // g is input and output at once; it may be cleared here because Bw already holds all that is
  // needed of it.
  std::fill(g, g + n, 0.0);
  ic_bmatrix_multiply(Bn.data(), g, Bw.data(), P.list.data(), 1);
}

// One step for the interior points: update the Hessians, build F with its derivatives, take a free
// step, correct the lengths, then store and carry everything to the new positions. Returns 1 on
// convergence and 0 otherwise.
int master_step_mep_perp(StateMepPerp& S, int cycle) {
  const int n = S.n, N = S.N, nN = n * N, nI = S.nI, I = S.I, NV = S.NV, NC = S.NC;
  std::printf("\n\n OPTIMIZATION CYCLE %2d\n", cycle);
  CycleMepPerp C;
  C.X.resize(nN), C.G.resize(nN), C.E.resize(N), C.H.resize(N * S.p), C.Xo.resize(nN), C.Go.resize(nN);
  rec_read_as(rec::Path_X, C.X.data(), nN);
  rec_read_as(rec::Path_G, C.G.data(), nN);
  rec_read_as(rec::Path_E, C.E.data(), N);
  rec_read_as(rec::Path_H, C.H.data(), static_cast<std::int64_t>(C.H.size()));
  if (cycle > 0) {
    rec_read_as(rec::Path_Xo, C.Xo.data(), nN);
    rec_read_as(rec::Path_Go, C.Go.data(), nN);
  }
  double Etot = 0;
  // The sum over all points is printed to follow the progress; convergence does not depend on it.
  for (double e : C.E) Etot += e;
  print_label(" E:", C.E.data(), N, 1);
  std::printf(" Energy = %18.10lf, change = %13.10lf\n", Etot, cycle == 0 ? 0.0 : Etot - S.Eprev);
  S.Eprev = Etot;
  if (!S.set.exact) {
    // Comes before the current positions and gradients are stored as the old ones, and before F is
    // formed from the Hessians.
    update_hessians_mep_perp(S, C, cycle);
    rec_write_as(rec::Path_H, C.H.data(), static_cast<std::int64_t>(C.H.size()));
  }
  rec_write_as(rec::Path_Xo, C.X.data(), nN);
  rec_write_as(rec::Path_Go, C.G.data(), nN);
  // Objective, gradient and Hessian over the interior points.
  path_perp_args args;
  // The pointers start at point 1, so the arrays line up with the interior numbering; the Hessian
  // offset of one packed triangle skips the first end.
  args.X = C.x(1, n), args.c = C.g(1, n), args.H = C.H.data() + S.p, args.w = S.wx.data();
  args.len = n, args.n = I;
  // A single interior point has no neighbour blocks; one element is kept so that the pointer
  // handed over is valid.
  Vec f(nI), D(I * S.p), O(I > 1 ? static_cast<std::size_t>(I - 1) * n * n : 1);
  double F = 0;
  path_perp_objective_hessian(&F, f.data(), D.data(), O.data(), args);
  // Rounding could leave F slightly below zero, and the square root would then not be a number.
  const double rootF = std::sqrt(std::max(F, 0.0));
  std::printf(" F=%12.10lf\n", rootF);
  print_label("fx:", f.data(), n, I);
  const Vec HF = objective_hessian(S, D, O);
  // Basis turned onto the eigenvectors of the free and the constraint blocks.
  Vec gq(NV), lam(NV);
  for (int i = 0; i < NV; ++i) gq[i] = dot_mep_perp(S.V.data() + static_cast<std::size_t>(i) * nI, f.data(), nI);
  print_label("g:", gq.data(), NV, 1);
  // Free and constraint vectors are turned separately. A common rotation would mix length changes
  // into the free step.
  rotate_block(S, HF, 0, NC, lam.data());
  rotate_block(S, HF, NC, I, lam.data() + NC);
  rec_write_as(rec::Path_V, S.V.data(), static_cast<std::int64_t>(S.V.size()));
  print_label("h:", lam.data(), NV, 1);
  // Jacobian of the length differences along the constraint vectors.
  Vec J(static_cast<std::size_t>(I) * I), JJ(static_cast<std::size_t>(I) * (I + 1) / 2), U(static_cast<std::size_t>(I) * I), mu(I);
  for (int m = 0; m < I; ++m)
    for (int j = 0; j < I; ++j)
      J[static_cast<std::size_t>(j) * I + m] =
          dot_mep_perp(S.Y.data() + static_cast<std::size_t>(m) * nI, S.V.data() + static_cast<std::size_t>(NC + j) * nI, nI);
  print_label("s1:", J.data(), I, I);
  for (int a = 0; a < I; ++a)
    for (int b = 0; b <= a; ++b) JJ[pk_mep_perp(a, b)] = dot_mep_perp(J.data() + static_cast<std::size_t>(a) * I, J.data() + static_cast<std::size_t>(b) * I, I);
  print_label("s2:", JJ.data(), I, 0);
  eig_sym(JJ.data(), U.data(), mu.data(), I);
  print_label("as:", mu.data(), I, 1);
  print_label("vs:", U.data(), I, I);
  // Jp (I x I, row j on the constraint vector j) = (J^T J)^-1 J^T.
  Vec Jp(static_cast<std::size_t>(I) * I, 0.0);
  // The eigenvalues ascend, so the last is the largest. If it is zero, every direction fails the
  // test below, Jp stays zero and no length correction is made.
  const double mu_max = mu[I - 1];
  for (int e = 0; e < I; ++e) {
    if (!(mu[e] > 1e-14 * mu_max)) continue;  // a length direction the basis cannot reach
    const double* u = U.data() + static_cast<std::size_t>(e) * I;
    for (int j = 0; j < I; ++j)
      for (int m = 0; m < I; ++m) {
        // Component m of J u. The sum of u (J u)^T / mu over the kept eigenvectors is the
        // pseudo-inverse, which equals the formula above when none is left out.
        double Ju = 0;
        for (int b = 0; b < I; ++b) Ju += J[static_cast<std::size_t>(b) * I + m] * u[b];
        Jp[static_cast<std::size_t>(j) * I + m] += u[j] * Ju / mu[e];
      }
  }
  // Projected again, because rotate_block has replaced the vectors since the first projection.
  for (int i = 0; i < NV; ++i) gq[i] = dot_mep_perp(S.V.data() + static_cast<std::size_t>(i) * nI, f.data(), nI);
  print_label("g:", gq.data(), NV, 1);
  // Free part of the gradient in Cartesian form and its internal image per point.
  Vec fc(nI, 0.0);
  add_step(S, fc, gq.data(), 0, NC);
  std::vector<Vec> gint;
  internal_steps(S, fc, gint);
  for (int k = 1; k <= I; ++k) {
    // The weighted image of the free gradient in internal coordinates, used in the tables only.
    for (int c = 0; c < S.pts[k].count; ++c) gint[k][c] *= S.pts[k].w[c];
    std::printf(" point %2d:", k);
    print_coordinate_table(S.pts[k], "             R              G", {S.pts[k].q.data(), gint[k].data()}, true);
  }
  // Free step, then the Newton correction of the lengths.
  Vec d(NV, 0.0);
  Vec dX = free_step_mep_perp(S, gq.data(), lam.data(), d);
  print_label("h:", lam.data(), NC, 1);
  print_label("g:", gq.data(), NC, 1);
  print_label("d:", d.data(), NC, 1);
  print_label("dx:", dX.data(), n, I);
  Vec X1 = C.X;
  for (int r = 0; r < nI; ++r) X1[n + r] += dX[r];
  // The lengths are measured at the structures the free step leads to. The correction thus removes
  // both the inequality already present and what the free step adds beyond first order.
  const Vec ds = length_differences(S, X1.data());
  print_label("ds:", ds.data(), I, 1);
  // Linear solution of ds + J d = 0. With one interior point, J = 2 and ds = 0.1 give d = -0.05.
  for (int j = 0; j < I; ++j) d[NC + j] = -dot_mep_perp(Jp.data() + static_cast<std::size_t>(j) * I, ds.data(), I);
  print_label("d:", d.data() + NC, I, 1);
  // Added after the radius was applied, so R limits the free part while drmax below reports the
  // whole step.
  add_step(S, dX, d.data() + NC, NC, I);
  print_label("dx:", dX.data(), n, I);
  std::vector<Vec> dq;
  const double drmax = internal_steps(S, dX, dq);
  std::printf(" dxmax=%12.8lf, drmax=%12.8lf\n", vec_max_abs(dX.data(), nI), drmax);
  // Move the interior points, then line every point up with its predecessor.
  Vec Xn = C.X;
  for (int k = 1; k <= I; ++k) {
    const PointMepPerp& P = S.pts[k];
    Vec target(P.count);
    for (int c = 0; c < P.count; ++c) target[c] = P.q[c] + dq[k][c];
    // Looks for the structure with the target coordinates, starting from the current one; the
    // linear step dX itself is not applied to the positions.
    ic_backtransform_to_cartesian(Xn.data() + static_cast<std::size_t>(k) * n, target.data(), P.w.data(),
                                  P.list.data(), n, P.count, 1);
    // Wrapped after the targets are formed, for the table: a torsion step near a full turn then
    // prints as the small rotation it is.
    mol_wrap_torsions(dq[k].data(), P.list.data());
    std::printf(" point %2d:", k);
    print_coordinate_table(P, "             R              G              D",
                           {target.data(), gint[k].data(), dq[k].data()}, true);
  }
  // Done in ascending order, so each point is fitted to a predecessor already in its final place.
  // Point 0 stays where it is, while the last end may be rotated although its shape is fixed.
  for (int k = 1; k < N; ++k)
    opt_superimpose_structures(Xn.data() + static_cast<std::size_t>(k - 1) * n, Xn.data() + static_cast<std::size_t>(k) * n,
                               S.wx.data(), S.A);
  double moved = 0;
  // Contains the rotation from the superposition, so it can exceed the size of the step. It is
  // printed, and the convergence test uses drmax instead.
  for (int r = n; r < n + nI; ++r) moved = std::max(moved, std::abs(Xn[r] - C.X[r]));
  std::printf(" drmax=%12.8lf, dxmax=%12.8lf\n", drmax, moved);
  // Both the objective and the step must be small. Returning here leaves Path_X with the
  // structures that were evaluated, not the ones just predicted.
  if (rootF < S.set.tol && drmax < S.set.tol) {
    std::printf("\n\n !===> CONVERGENCE <===!\n");
    return 1;
  }
  std::printf("\nmol> New Set of Structures:\n");
  path_mep_print_structures(S.mol, Xn.data(), N, 0);
  rec_write_as(rec::Path_X, Xn.data(), nN);
  // The ends take part because they are not evaluated again: points 1 and N - 2 use their
  // gradients in the next Hessian update, and these must fit the new orientation. S.pts still
  // describes the old positions here, as both transports require.
  for (int k = 0; k < N; ++k) {
    const PointMepPerp& P = S.pts[k];
    double* g = C.g(k, n);
    const double* xk = Xn.data() + static_cast<std::size_t>(k) * n;
    print_label("gx:", g, 3, S.A);
    transport_gradient(P, g, xk, n);
    print_label("gx:", g, 3, S.A);
    path_mep_transport_hessian(C.H.data() + k * S.p, P.W.data(), P.B.data(), xk, P.w.data(), P.list.data(), n,
                               P.count, k);
  }
  rec_write_as(rec::Path_G, C.G.data(), nN);
  rec_write_as(rec::Path_H, C.H.data(), static_cast<std::int64_t>(C.H.size()));
  return 0;
}

} // namespace

// Runs in every process, with the master preparing and stepping and all sharing the evaluation.
// The order within a cycle matters, since the step uses the basis built for the positions just
// evaluated.
void path_mep_perp_variant() {
  StateMepPerp S;
  int shared[4] = {0, 0, 0, 0};
  // The master's steps run while the others wait: a stop in them ends every
  // process.
  run_master_only([&] {
    set_up_mep_perp(S, shared);
    create_records_mep_perp(S);
  });
  // The other processes have an empty S, so the loop below runs on the broadcast values.
  message(shared, 4, MSG_INT, 0, 'b');
  const int N = shared[1], exact = shared[2], max_steps = shared[3];
  for (int c = 0; c < max_steps; ++c) {
    run_master_only([&] { prepare_cycle(S, c); });
    evaluate_points_mep_perp(S, N, exact, c);
    int converged = 0;
    run_master_only([&] { converged = master_step_mep_perp(S, c); });
    // Shared so that every process leaves the loop in the same cycle and none starts an evaluation
    // alone.
    message(&converged, 1, MSG_INT, 0, 'b');
    if (converged) break;
  }
  // S.mol was set on the master alone; elsewhere it is still null.
  if (run_state.master) mem(S.mol, 0, -1);
}

} // namespace talvero
