// Block square and one-centre quadratic of the DM atom blocks.
#include "models/dm_pair/dm_block_square.hpp"

namespace talvero {
namespace {

// Packed positions of the diagonal, i (i + 3) / 2 for i = 0 to 3; trace and the diag tests below
// use the same four.
constexpr int kDiag[4] = {0, 2, 5, 9};

double trace(const double* X) { return X[0] + X[2] + X[5] + X[9]; }
void add_diag(double* X, double s) {
  for (int d : kDiag) X[d] += s;
}
// X - Tr(X)/4 I.
void traceless(double* X) { add_diag(X, -0.25 * trace(X)); }

// Packed symmetric A B + B A.
void anticommutator(double* Y, const double* A, const double* B) {
  // Both inputs are expanded to full matrices before Y is written, so Y may overlap them.
  double a[16], b[16];
  for (int i = 0, m = 0; i < 4; ++i)
    for (int j = 0; j <= i; ++j, ++m) {
      a[4 * i + j] = a[4 * j + i] = A[m];
      b[4 * i + j] = b[4 * j + i] = B[m];
    }
  for (int i = 0, m = 0; i < 4; ++i)
    for (int j = 0; j <= i; ++j, ++m) {
      double s = 0;
      // A B alone is not symmetric in general, but A B + B A is, so the lower triangle holds all
      // of it. With A = B the result is twice the square.
      for (int k = 0; k < 4; ++k) s += a[4 * i + k] * b[4 * k + j] + b[4 * i + k] * a[4 * k + j];
      Y[m] = s;
    }
}

// Adds the 4 x 4 result R to out: as it is, or folded to the packed
// parameters (off-diagonal entries doubled).
void add_result(double* out, const double* R, int mode) {
  // A packed off-diagonal parameter stands for two equal matrix entries, so its derivative is the
  // sum of both: 0.3 becomes 0.6. The matrix-convention bit leaves the entries unfolded.
  const bool fold = (mode & DM_SQ_MATRIX_CONVENTION) == 0;
  for (int m = 0; m < 10; ++m) {
    const bool diag = m == 0 || m == 2 || m == 5 || m == 9;
    out[m] += fold && !diag ? 2.0 * R[m] : R[m];
  }
}

// A copy of the block, trace-shifted to the target with the fixed-trace bit.
void shifted(double* M, const double* X, const double* targets, int atom, int mode) {
  for (int m = 0; m < 10; ++m) M[m] = X[m];
  // Spreads the missing trace evenly over the diagonal: trace 1.6 with target 2 adds 0.1 to each
  // of the four entries. targets is read only when the bit is set.
  if (mode & DM_SQ_FIXED_TRACE) add_diag(M, 0.25 * (targets[atom] - trace(M)));
}

// Visits the atoms with their block offset: f(atom, offset, flagged).
template <class F> void for_each_block(const int* flags, int N, F&& f) {
  // Flags {0, 1, 0} give offsets 0, 1 and 11. Packed arrays follow these offsets, while targets
  // and params are indexed by atom.
  for (int a = 0, o = 0; a < N; ++a) {
    f(a, o, flags[a] != 0);
    o += flags[a] ? 10 : 1;
  }
}

} // namespace

void dm_block_square(double* out, const double* X, const double* targets, const int* flags, int N,
                     int mode) {
  if (mode == 0 || N <= 0) return;
  const bool lin = (mode & DM_SQ_LINEAR) != 0, id = (mode & DM_SQ_IDENTITY) != 0;
  for_each_block(flags, N, [&](int a, int o, bool flagged) {
    if (!flagged) {
      // A one-value block under a fixed trace is the target itself, so X has no influence and the
      // derivative functions skip such atoms.
      const double x = (mode & DM_SQ_FIXED_TRACE) ? targets[a] : X[o];
      out[o] += x * x - (lin ? 2.0 * x : 0.0) + (id ? 1.0 : 0.0);
      return;
    }
    double M[10], R[10];
    shifted(M, X + o, targets, a, mode);
    anticommutator(R, M, M);
    // The halving undoes the factor two of the anticommutator of M with itself.
    for (int m = 0; m < 10; ++m) out[o + m] += 0.5 * R[m] - (lin ? 2.0 * M[m] : 0.0);
    if (id) add_diag(out + o, 1.0);
  });
}

void dm_block_square_dir(double* out, const double* X, const double* B, const double* targets,
                         const int* flags, int N, int mode) {
  if (mode == 0 || N <= 0) return;
  const bool lin = (mode & DM_SQ_LINEAR) != 0, fixed = (mode & DM_SQ_FIXED_TRACE) != 0;
  for_each_block(flags, N, [&](int a, int o, bool flagged) {
    if (!flagged) {
      if (!fixed) out[o] += 2.0 * X[o] * B[o] - (lin ? 2.0 * B[o] : 0.0);
      return;
    }
    double M[10], D[10], R[10];
    shifted(M, X + o, targets, a, mode);
    for (int m = 0; m < 10; ++m) D[m] = B[o + m];
    // The trace shift cancels any change of the trace, so only the traceless part of the direction
    // moves M.
    if (fixed) traceless(D);
    anticommutator(R, D, M);
    for (int m = 0; m < 10; ++m) out[o + m] += R[m] - (lin ? 2.0 * D[m] : 0.0);
  });
}

// The square is quadratic, so its second derivative depends on neither X nor the targets, and the
// linear and identity terms vanish.
void dm_block_square_dir2(double* out, const double* A, const double* B, const double* /*unused*/,
                          const int* flags, int N, int mode) {
  if (mode == 0 || N <= 0) return;
  const bool fixed = (mode & DM_SQ_FIXED_TRACE) != 0;
  for_each_block(flags, N, [&](int, int o, bool flagged) {
    if (!flagged) {
      if (!fixed) out[o] += 2.0 * A[o] * B[o];
      return;
    }
    double a[10], b[10], R[10];
    for (int m = 0; m < 10; ++m) a[m] = A[o + m], b[m] = B[o + m];
    if (fixed) traceless(a), traceless(b);
    anticommutator(R, a, b);
    for (int m = 0; m < 10; ++m) out[o + m] += R[m];
  });
}

// Gradient over X of the trace product of P with the squared block: P M + M P, minus 2 P with the
// linear bit. The identity term is constant and does not appear.
void dm_block_square_grad(const double* P, double* out, const double* X, const double* targets,
                          const int* flags, int N, int mode) {
  if (mode == 0 || N <= 0) return;
  const bool lin = (mode & DM_SQ_LINEAR) != 0, fixed = (mode & DM_SQ_FIXED_TRACE) != 0;
  for_each_block(flags, N, [&](int a, int o, bool flagged) {
    if (!flagged) {
      if (!fixed) out[o] += 2.0 * X[o] * P[o] - (lin ? 2.0 * P[o] : 0.0);
      return;
    }
    double M[10], R[10];
    shifted(M, X + o, targets, a, mode);
    anticommutator(R, P + o, M);
    if (lin)
      for (int m = 0; m < 10; ++m) R[m] -= 2.0 * P[o + m];
    // The chain rule through the trace shift removes the mean of the diagonal; it has to follow
    // the linear term, which carries a trace as well.
    if (fixed) traceless(R);
    add_result(out + o, R, mode);
  });
}

// Change of dm_block_square_grad along B. The gradient is linear in M, so D takes its place and
// the constant 2 P term drops out.
void dm_block_square_grad_dir(const double* P, double* out, const double* B,
                              const double* /*unused*/, const int* flags, int N, int mode) {
  if (mode == 0 || N <= 0) return;
  const bool fixed = (mode & DM_SQ_FIXED_TRACE) != 0;
  for_each_block(flags, N, [&](int, int o, bool flagged) {
    if (!flagged) {
      if (!fixed) out[o] += 2.0 * B[o] * P[o];
      return;
    }
    double D[10], R[10];
    for (int m = 0; m < 10; ++m) D[m] = B[o + m];
    if (fixed) traceless(D);
    anticommutator(R, P + o, D);
    if (fixed) traceless(R);
    add_result(out + o, R, mode);
  });
}

// Adds b Tr((X + s I)^2) per atom, with params holding (b, s) pairs. energy may be null, grad may
// not. For a plain atom with b = 2, s = -1 and X = 0.5, the energy grows by 0.5 and the gradient
// by -2.
void dm_atom_quad(double* energy, double* grad, const double* X, const double* params,
                  const int* flags, int N) {
  for_each_block(flags, N, [&](int a, int o, bool flagged) {
    const double b = params[2 * a], s = params[2 * a + 1];
    if (!flagged) {
      const double x = X[o] + s;
      if (energy) *energy += b * x * x;
      grad[o] += 2.0 * b * x;
      return;
    }
    double Y[10];
    for (int m = 0; m < 10; ++m) Y[m] = X[o + m];
    add_diag(Y, s);
    double tr = 0;
    for (int m = 0; m < 10; ++m) {
      const bool diag = m == 0 || m == 2 || m == 5 || m == 9;
      tr += (diag ? 1.0 : 2.0) * Y[m] * Y[m];
      // Left unfolded: off-diagonal entries are derivatives per matrix entry, although the trace
      // counts them twice.
      grad[o + m] += 2.0 * b * Y[m];
    }
    if (energy) *energy += b * tr;
  });
}

// Applies the constant second derivative 2 b to each of the 3 N columns of block derivatives; the
// shift s drops out.
void dm_atom_quad_dgeom(double* out, const double* in, const double* params, const int* flags,
                        int N) {
  if (N <= 0) return;
  int L = 0;
  for (int a = 0; a < N; ++a) L += flags[a] ? 10 : 1;
  for (int col = 0; col < 3 * N; ++col)
    for_each_block(flags, N, [&](int a, int o, bool flagged) {
      const double f = 2.0 * params[2 * a];
      // Columns are stored one after another with length L: flags {0, 1} give L = 11, and atom 1
      // in column 2 starts at 23. The product is formed in long rather than int.
      const long base = static_cast<long>(col) * L + o;
      for (int m = 0; m < (flagged ? 10 : 1); ++m) out[base + m] += f * in[base + m];
    });
}

} // namespace talvero
