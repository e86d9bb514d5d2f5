// PATH0: aligns a list of structures, thins out those closer than a given
// distance to the previously kept one, optionally respaces the kept chain
// at equal superposed distances, and prints the result as "molecule" groups
// ready to start a later path job. Also the equal-spacing routine.
#include "geometry/geometry_jobs.hpp"
#include "geometry/paths/path_tasks.hpp"
#include "geometry/record_names.hpp"
#include "molecule/molecule_output.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/orientation.hpp"
#include "molecule/record_names.hpp"
#include "molecule/superposition.hpp"
#include "numeric/kernels/trust_steps.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/input_reader.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using Vec = std::vector<double>;

// Position X and tangent T at parameter s of the chain.
int chain_point(double* X, double* T, const double* chain, int M, int K, double s) {
  std::fill(X, X + M, 0.0);
  if (T != nullptr) std::fill(T, T + M, 0.0);
  double w[4], dw[4];
  const int first = qm_spline_weights(w, dw, K, s);
  // The bound on first + i matters for short chains: with K = 3 and first = 1, weight 2 would
  // belong to structure 3, past the end. Such weights are zero, so nothing is lost.
  for (int i = 0; i < 4 && first + i < K; ++i) {
    const double* c = chain + static_cast<std::size_t>(first + i) * M;
    for (int j = 0; j < M; ++j) {
      X[j] += w[i] * c[j];
      if (T != nullptr) T[j] += dw[i] * c[j];
    }
  }
  return first;
}

} // namespace

int qm_spline_weights(double* w, double* dw, int K, double x) {
  const int c = static_cast<int>(std::floor(x));
  // The cubic pieces need four images; shorter chains are interpolated
  // linearly between images first and first + 1 (weights 2 and 3 zero).
  if (K < 4) {
    std::fill(w, w + 4, 0.0);
    std::fill(dw, dw + 4, 0.0);
    if (K < 2) {
      w[0] = 1;
      return 0;
    }
    // The clamp lets x leave the chain, where the nearest interval's line is extended. K = 3 and x
    // = 2 give first = 1, t = 1 and weights 0 and 1, which is the last structure.
    const int first = std::clamp(c, 0, K - 2);
    const double t = x - first;
    w[0] = 1 - t, w[1] = t, dw[0] = -1, dw[1] = 1;
    return first;
  }
  // Below x = 1 the interval has no image to its left, so a parabola through images 0, 1 and 2 is
  // used, with t counted from image 1. At x = 0.5, t = -0.5 and the weights are 0.375, 0.75,
  // -0.125 and 0.
  if (c <= 0) {
    const double t = x - 1;
    w[0] = (t / 2 - 0.5) * t, w[1] = 1 - t * t, w[2] = (t / 2 + 0.5) * t, w[3] = 0;
    dw[0] = t - 0.5, dw[1] = -2 * t, dw[2] = t + 0.5, dw[3] = 0;
    return 0;
  }
  // Here images c - 1 to c + 2 all exist. At t = 0.5 the weights are -0.0625, 0.5625, 0.5625 and
  // -0.0625, with sum 1. The slopes agree with those of the end parabolas where the pieces meet,
  // so the tangent has no jump there.
  if (c < K - 2) {
    const double t = x - c;
    w[0] = ((1 - t / 2) * t - 0.5) * t;
    w[1] = (1.5 * t - 2.5) * t * t + 1;
    w[2] = ((2 - 1.5 * t) * t + 0.5) * t;
    w[3] = (t / 2 - 0.5) * t * t;
    dw[0] = (2 - 1.5 * t) * t - 0.5;
    dw[1] = (4.5 * t - 5) * t;
    dw[2] = (4 - 4.5 * t) * t + 0.5;
    dw[3] = (1.5 * t - 1) * t;
    return c - 1;
  }
  // The last interval uses the parabola through the final three images, with t counted from image
  // K - 2. Returning K - 4 with a zero first weight keeps all four indices inside the chain. At x
  // = K - 1, t = 1 and only w[3] = 1 remains.
  const double t = x - (K - 2);
  w[0] = 0, w[1] = (t / 2 - 0.5) * t, w[2] = 1 - t * t, w[3] = (t / 2 + 0.5) * t;
  dw[0] = 0, dw[1] = t - 0.5, dw[2] = -2 * t, dw[3] = t + 0.5;
  return K - 4;
}

void qm_path_spacing_jacobian(double* r, double* J, const double* s, double* images, const double* chain,
                              const double* w, int N, int K, int n) {
  const int M = 3 * N, m = n - 2;
  const bool tangents = J != nullptr;
  if (m > 0) std::fill(r, r + m, 0.0);
  if (tangents && m > 0) std::fill(J, J + static_cast<std::size_t>(n) * m, 0.0);
  Vec X(static_cast<std::size_t>(n) * M), T(tangents ? static_cast<std::size_t>(n) * M : 0), xa(M), ga(M), gb(M);
  std::printf("k:");
  for (int j = 0; j < n; ++j) {
    double* Xj = X.data() + static_cast<std::size_t>(j) * M;
    std::printf(" %3d", chain_point(Xj, tangents ? T.data() + static_cast<std::size_t>(j) * M : nullptr, chain, M,
                                    K, s[j]));
    if (j == 0) continue;
    const double* Xp = Xj - M;
    std::copy(Xp, Xp + M, xa.begin());
    double D2 = 0;
    mol_superpose(&D2, tangents ? ga.data() : nullptr, tangents ? gb.data() : nullptr, xa.data(), Xj, w, N, 0);
    const double D = std::sqrt(std::max(D2, 0.0));
    double dprev = 0, dcur = 0;
    // D2 is the squared distance, so the chain rule needs the factor 1 / (2 D). At D = 0 that is
    // undefined and both derivatives stay zero.
    if (tangents && D > 0) {
      for (int i = 0; i < M; ++i) {
        dprev += ga[i] * T[static_cast<std::size_t>(j - 1) * M + i];
        dcur += gb[i] * T[static_cast<std::size_t>(j) * M + i];
      }
      dprev /= 2 * D, dcur /= 2 * D;
    }
    // D_j enters r_{j-2} with + and r_{j-1} with -, and so do its
    // derivatives by s_{j-1} and s_j.
    for (const auto& [row, sign] : {std::pair{j - 2, 1.0}, std::pair{j - 1, -1.0}}) {
      // For n = 4 there are two rows: D_1 enters only r_0, D_2 enters r_0 and r_1, and D_3 only
      // r_1. The rows cut here are -1 for j = 1 and n - 2 for j = n - 1.
      if (row < 0 || row >= m) continue;
      r[row] += sign * D;
      if (!tangents) continue;
      J[static_cast<std::size_t>(j - 1) * m + row] += sign * dprev;
      J[static_cast<std::size_t>(j) * m + row] += sign * dcur;
    }
  }
  std::printf("\n");
  if (images != nullptr) std::copy(X.begin(), X.end(), images);
}

void qm_path_spacing(double* r, const double* s, const double* chain, const double* w, int N, int K, int n) {
  qm_path_spacing_jacobian(r, nullptr, s, nullptr, chain, w, N, K, n);
}

void qm_path_spacing_check(const double* s, const double* chain, const double* w, int N, int K, int n) {
  const int m = n - 2;
  if (m <= 0) return;
  Vec r(m), J(static_cast<std::size_t>(n) * m), rp(m), rm(m), num(m), diff(m), x(s, s + n);
  qm_path_spacing_jacobian(r.data(), J.data(), s, nullptr, chain, w, N, K, n);
  for (int j = 0; j < n; ++j) {
    x[j] = s[j] + 1e-4;
    qm_path_spacing(rp.data(), x.data(), chain, w, N, K, n);
    x[j] = s[j] - 1e-4;
    qm_path_spacing(rm.data(), x.data(), chain, w, N, K, n);
    x[j] = s[j];
    for (int k = 0; k < m; ++k) {
      num[k] = (rp[k] - rm[k]) * 5000;
      diff[k] = num[k] - J[static_cast<std::size_t>(j) * m + k];
    }
    std::printf("g:%3d:", j);
    out_print_matrix(J.data() + static_cast<std::size_t>(j) * m, 1, -m, 0);
    std::printf("d:    ");
    out_print_matrix(diff.data(), 1, -m, 0);
  }
}

void qm_spline_selftest(int m) {
  if (m < 4) {
    std::printf(" the interpolation test needs at least 4 points (given: %d)\n", m);
    return;
  }
  const double pi = 3.14159265358979323846, h = 2 * pi / (m - 1);
  Vec y(m);
  for (int i = 0; i < m; ++i) y[i] = std::sin(i * h);
  std::printf("#  x           f           f~          g           g~          k\n");
  for (int j = 0; j <= 64 * (m - 1); ++j) {
    const double x = j * h / 64;
    double w[4], dw[4];
    const int first = qm_spline_weights(w, dw, m, x / h);
    double f = 0, g = 0;
    for (int i = 0; i < 4 && first + i < m; ++i) f += w[i] * y[first + i], g += dw[i] * y[first + i];
    std::printf(" %11.8lf %11.8lf %11.8lf %11.8lf %11.8lf %2d\n", x, std::sin(x), f, std::cos(x), g / h, first);
  }
}

void qm_path_respace(double* out, const double* chain, const double* w, int N, int K, int n) {
  const int m = n - 2;
  Vec s(n);
  // The start is even in the structure index, for example 0, 2, 4 for K = 5 and n = 3. The last
  // entry is K - 1, and since later steps touch only s[1] to s[n-2], both ends stay on the end
  // structures.
  for (int j = 0; j < n; ++j) s[j] = n > 1 ? j * (K - 1.0) / (n - 1) : 0.0;
  Vec r(std::max(m, 0)), J(static_cast<std::size_t>(n) * std::max(m, 0)), img(static_cast<std::size_t>(n) * 3 * N),
      A, V, h, b, gq, q, x;
  double dprev = 1.0;
  for (int it = 0; it < 32; ++it) {
    qm_path_spacing_jacobian(r.data(), J.data(), s.data(), img.data(), chain, w, N, K, n);
    double f = 0;
    for (double v : r) f += 0.5 * v * v;
    double d = 0;
    if (m > 0) {
      // Normal equations over the interior positions 1 .. n-2 (column i of
      // the interior block is position i + 1).
      auto Jc = [&](int k, int i) { return J[static_cast<std::size_t>(i + 1) * m + k]; };
      A.assign(static_cast<std::size_t>(m) * (m + 1) / 2, 0.0);
      b.assign(m, 0.0);
      for (int i = 0; i < m; ++i)
        for (int k = 0; k < m; ++k) {
          b[i] += Jc(k, i) * r[k];
          for (int l = 0; l <= i; ++l) A[static_cast<std::size_t>(i) * (i + 1) / 2 + l] += Jc(k, i) * Jc(k, l);
        }
      V.assign(static_cast<std::size_t>(m) * m, 0.0);
      h.assign(m, 0.0);
      eig_sym(A.data(), V.data(), h.data(), m);
      // Eigenvector k is read as row k of V; gq is b in that basis, the form the step routine
      // takes along with the eigenvalues h.
      gq.assign(m, 0.0);
      for (int k = 0; k < m; ++k)
        for (int i = 0; i < m; ++i) gq[k] += V[static_cast<std::size_t>(k) * m + i] * b[i];
      q.assign(m, 0.0);
      x.assign(m, 0.0);
      vec_trust_step_eigbasis(x.data(), q.data(), gq.data(), h.data(), V.data(), nullptr, 0.125, m, m, 1);
      for (double v : x) d = std::max(d, std::abs(v));
    }
    // The test looks at the previous step, so once a step has fallen to 1e-8 one more pass
    // evaluates img at the moved positions before the loop ends. In the final pass the printed d
    // belongs to a step that is not applied, which keeps img consistent with s.
    const bool last = dprev <= 1e-8 || m <= 0 || it == 31;
    std::printf(" it=%2d%c f=%12.8lf d=%12.8lf\n", it, last ? '*' : ':', f, d);
    if (last) break;
    for (int i = 0; i < m; ++i) s[i + 1] += x[i];
    dprev = d;
  }
  std::copy(img.begin(), img.end(), out);
}

namespace {

// Moves x itself onto ref. The callers go on to use the moved structure as the reference for a
// later one, so a whole chain ends up in one frame.
void align_onto(double* x, const double* ref, const double* w, int N, double* r_out) {
  double f = 0;
  mol_superpose(&f, nullptr, nullptr, x, ref, w, N, 1);
  *r_out = std::sqrt(std::max(f, 0.0));
}

} // namespace

constexpr InpKeySpec kPath0Keys[] = {
    inp_real("distance").in(inp_span(0, 100)).def("1").unit("bohr").means(
        "the least distance of a kept structure from the last one kept"),
    inp_int("points").in(inp_span(0, 2000)).or_(inp_below(0), "as many as are kept").def("-1").means(
        "the points of the respaced path (0: the kept structures as they are)"),
};

const InpGroupTable inp_table_path0 = inp_group_table("path", "path0", "PATH0", kPath0Keys);

void path_prepare() {
  if (!run_state.master) return;
  molecule_rec* mol = mol_load(0, rec::Molecule);
  const int N = mol->natom, M = 3 * N;
  int n0 = 0, points = -1;
  double distance = 1.0;
  rec_read_as(rec::Path_N0, &n0, 1);
  if (inp_read_group(stdin, inp_table_path0, {{"distance", &distance}, {"points", &points}}) != 0)
    run_abort();
  Vec X(static_cast<std::size_t>(n0) * M);
  rec_read_as(rec::Path_X0, X.data(), static_cast<std::int64_t>(X.size()));
  const Vec w(N, 1.0);
  auto at = [&](Vec& v, int i) { return v.data() + static_cast<std::size_t>(i) * M; };

  // Align each structure onto its predecessor.
  mol_standard_orientation(at(X, 0), at(X, 0), nullptr, nullptr, nullptr, nullptr, N);
  double r = 0;
  // Structure 0 has just been put into standard orientation and each later one follows an already
  // aligned predecessor, so the order must be ascending.
  for (int i = 1; i < n0; ++i) {
    align_onto(at(X, i), at(X, i - 1), w.data(), N, &r);
    std::printf("r=%13.8lf\n", r);
  }
  // Keep structures at least the distance from the last kept one.
  int m = 1;
  // Comparing with the last kept structure lets small moves add up: at positions 0, 0.6, 1.2 and
  // 1.5 on a line with distance 1, the result is 0, 1.2 and 1.5. The last structure is kept
  // however close it is, so the path keeps its end. Kept ones are gathered at the front of X; m
  // never exceeds i, so no unread structure is overwritten.
  for (int i = 1; i < n0; ++i) {
    align_onto(at(X, i), at(X, m - 1), w.data(), N, &r);
    if (r >= distance || i == n0 - 1) {
      std::printf(" r=%13.8lf *\n", r);
      std::copy(at(X, i), at(X, i) + M, at(X, m));
      ++m;
    } else {
      std::printf(" r=%13.8lf\n", r);
    }
  }
  std::printf(" M=%d\n", m);
  // A negative value takes the kept count, so a single kept structure then fails the check below
  // and stops the run; points = 0 bypasses that check.
  if (points < 0) points = m;
  int P = m;
  Vec Y;
  if (points == 0) {
    Y.assign(X.begin(), X.begin() + static_cast<std::ptrdiff_t>(m) * M);
  } else {
    if (points > 2000) {
      std::printf("\n PATH0 respacing takes at most 2000 points (points: %d)\n", points);
      run_abort();
    }
    if (points < 2 || m < 2) {
      std::printf("\n PATH0 respacing needs two or more structures (kept: %d, points: %d);"
                  " give points=0 to keep them as they are\n", m, points);
      run_abort();
    }
    P = points;
    Y.assign(static_cast<std::size_t>(P) * M, 0.0);
    qm_path_respace(Y.data(), X.data(), w.data(), N, m, P);
    // The respaced points are blends of the kept structures and are not themselves superposed on
    // their neighbours. They are aligned again because the lengths and angles below are plain
    // coordinate differences.
    mol_standard_orientation(at(Y, 0), at(Y, 0), nullptr, nullptr, nullptr, nullptr, N);
    for (int i = 1; i < P; ++i) {
      align_onto(at(Y, i), at(Y, i - 1), w.data(), N, &r);
      std::printf("r=%13.8lf\n", r);
    }
  }
  // Spacing and bending of the output chain.
  Vec s(P, 0.0), c(P, 1.0);
  for (int i = 1; i < P; ++i) {
    double ss = 0;
    for (int j = 0; j < M; ++j) {
      const double e = at(Y, i)[j] - at(Y, i - 1)[j];
      ss += e * e;
    }
    s[i] = std::sqrt(ss);
  }
  for (int i = 1; i + 1 < P; ++i) {
    double aa = 0, bb = 0, ab = 0;
    for (int j = 0; j < M; ++j) {
      const double a = at(Y, i - 1)[j] - at(Y, i)[j], b = at(Y, i + 1)[j] - at(Y, i)[j];
      aa += a * a, bb += b * b, ab += a * b;
    }
    // Both a and b point away from image i, so a straight chain has ab = -|a||b| and c = 1, a
    // right angle gives 0 and a reversal -1. Coinciding neighbours get 1, as the ends do.
    c[i] = aa > 0 && bb > 0 ? -ab / std::sqrt(aa * bb) : 1.0;
    std::printf("r=%13.8lf,%13.8lf c=%11.8lf\n", s[i], s[i + 1], c[i]);
  }
  for (int i = 0; i < P; ++i) out_print_molecule(mol->z, at(Y, i), N, 0);
  for (int i = 0; i < P; ++i) {
    std::copy(at(Y, i), at(Y, i) + M, mol->coords);
    std::printf("MOL> s=%13.8lf c=%11.8lf\n", s[i], c[i]);
    out_write_molecule_group(stdout, mol, "MOL>", 0);
  }
  mem(mol, 0, -1);
}

} // namespace talvero
