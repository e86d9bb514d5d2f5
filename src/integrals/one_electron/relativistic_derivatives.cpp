// Nuclear derivatives of the scalar-relativistic overlap, kinetic-operator
// and dipole matrices. The blocks of an atom pair depend on R_j - R_i only,
// so one kernel call per pair (derivatives with respect to R_j) serves both
// atoms; traces are dot products over the pair block, no derivative matrix
// is formed for the gradient, Hessian and dipole-derivative builders.
#include "integrals/nuclear/hessian_accumulation.hpp"
#include "integrals/one_electron/relativistic_kernel.hpp"
#include "integrals/one_electron/relativistic_matrices.hpp"
#include "molecule/basis_record.hpp"
#include "numeric/linear_algebra/matrix_storage.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/timers.hpp"

#include <cstdint>
#include <cstring>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Differentiates the overlap, kinetic and dipole blocks of atom pairs and either contracts them
// with a density or stores them as packed matrices. Each builder takes a PairWork from the memory
// stack, has int1e_rel_block_kernel fill its four outputs for a pair j, i, and combines them with
// the weights of the value builders: B1 + B4/2 for the overlap, c (B2 + B3) - c^2 B4 for the
// one-matrix kinetic operator. The arithmetic runs on the master only, while the timer calls lie
// outside that test. The overlap and kinetic density builders add to their target; the matrix and
// dipole builders clear their output first.
constexpr const char* kGradTimerRelativisticDerivatives = "One-Electron Gradient";
constexpr const char* kDeriv1TimerRelativisticDerivatives = "One-Electron 1st Derivatives";
constexpr const char* kDeriv2TimerRelativisticDerivatives = "One-Electron 2nd Derivatives";

double* take_relativistic_derivatives(i64 n) { return static_cast<double*>(mem(nullptr, n * 8, 1)); }

inline const double* pos_relativistic_derivatives(const basis_rec* basis, int atom) { return basis->coords + 3 * atom; }

double dot_relativistic_derivatives(const double* x, const double* y, i64 n) {
  double s = 0.0;
  for (i64 k = 0; k < n; ++k) s += x[k] * y[k];
  return s;
}

// Pair work: four kernel outputs of nc components and three density blocks.
struct PairWork {
  // Components within B[k] follow one another with stride ne = nj ni, the size of the current
  // pair, and not with the stride m2 used for the allocation.
  double* B[4];
  double* D[3];
  double* base;
  // Sized for the largest pair, so one object serves a whole loop: nc = 3 and nf_max = 10 take (12
  // + 3) 100 = 1500 doubles, with B[1] at 300 and D[0] at 1200.
  PairWork(const basis_rec* basis, int nc) {
    const i64 m2 = static_cast<i64>(basis->nf_max) * basis->nf_max;
    base = take_relativistic_derivatives((4 * nc + 3) * m2);
    for (int k = 0; k < 4; ++k) B[k] = base + k * nc * m2;
    for (int k = 0; k < 3; ++k) D[k] = base + (4 * nc + k) * m2;
  }
  ~PairWork() { mem(base, 0, -1); }
  // A copy would release base a second time.
  PairWork(const PairWork&) = delete;
  PairWork& operator=(const PairWork&) = delete;
};

// Density blocks (j, i) of the overlap builders: D[0] = 2 D_LL, D[1] = D_SS.
void overlap_densities(PairWork& w, const double* density, const basis_rec* basis, int mode,
                       int i, int j) {
  const int n = basis->nf, nj = basis->sets[j]->nf, ni = basis->sets[i]->nf;
  const i64 U = static_cast<i64>(n) * (n + 1) / 2, ne = static_cast<i64>(nj) * ni;
  const int rj = basis->atom_first[j], ci = basis->atom_first[i];
  double* D = const_cast<double*>(density);
  // Storage code 0 is the packed triangle of n(n+1)/2 values, and the last argument 1 copies from
  // matrix to block. The cast is needed because the same routine also copies the other way;
  // density is the source here.
  mat_block_copy(D, w.D[0], n, n, 0, rj, ci, nj, ni, 1);
  // In mode 1 a single density weights both parts. It has to be duplicated before the doubling
  // below, since D[1] keeps the plain values.
  if (mode == 1)
    std::memcpy(w.D[1], w.D[0], static_cast<std::size_t>(ne) * sizeof(double));
  else
    mat_block_copy(D + U, w.D[1], n, n, 0, rj, ci, nj, ni, 1);
  // A pair j < i stands for both triangles, so the weights 1 and 1/2 of B1 and B4 become 2 and 1.
  // That is why D[1] is not scaled.
  for (i64 k = 0; k < ne; ++k) w.D[0][k] *= 2.0;
}

// Density blocks of the kinetic builders, weighting dB2, dB3 and dB4.
void kinetic_densities(PairWork& w, const double* density, const basis_rec* basis, int mode,
                       int i, int j) {
  const int n = basis->nf, nj = basis->sets[j]->nf, ni = basis->sets[i]->nf;
  const i64 ne = static_cast<i64>(nj) * ni;
  const int rj = basis->atom_first[j], ci = basis->atom_first[i];
  const double c = basis->c137;
  double* D = const_cast<double*>(density);
  if (mode == 1) {
    mat_block_copy(D, w.D[0], n, n, 0, rj, ci, nj, ni, 1);
    std::memcpy(w.D[1], w.D[0], static_cast<std::size_t>(ne) * sizeof(double));
    std::memcpy(w.D[2], w.D[0], static_cast<std::size_t>(ne) * sizeof(double));
  } else {
    mat_block_copy(D, w.D[0], n, n, -1, rj, ci, nj, ni, 1);
    mat_block_copy(D, w.D[1], n, n, 1, rj, ci, nj, ni, 1);
    // trace_kinetic reads D[2] in both modes, so it is cleared here and B4 drops out of the trace.
    std::memset(w.D[2], 0, static_cast<std::size_t>(ne) * sizeof(double));
  }
  // For c = 100 the three weights are 200, 200 and -20000. They must follow any change of the
  // factors in int1e_kinetic_rel.
  for (i64 k = 0; k < ne; ++k) {
    w.D[0][k] *= 2.0 * c;
    w.D[1][k] *= 2.0 * c;
    w.D[2][k] *= -2.0 * c * c;
  }
}

// Traces of one component of the overlap (B1, B4) or kinetic (B2..B4) pair.
double trace_overlap(const PairWork& w, int comp, i64 ne) {
  return dot_relativistic_derivatives(w.D[0], w.B[0] + comp * ne, ne) + dot_relativistic_derivatives(w.D[1], w.B[3] + comp * ne, ne);
}

// The density index runs one behind the block index, D[0] with B[1] up to D[2] with B[3], because
// the overlap-type block B1 has no part in the kinetic operator.
double trace_kinetic(const PairWork& w, int comp, i64 ne) {
  return dot_relativistic_derivatives(w.D[0], w.B[1] + comp * ne, ne) + dot_relativistic_derivatives(w.D[1], w.B[2] + comp * ne, ne) +
         dot_relativistic_derivatives(w.D[2], w.B[3] + comp * ne, ne);
}

// Gradient (kind deriv) or Hessian (kind second) of a density trace.
template <bool Kinetic>
void density_builder(double* target, const double* density, const basis_rec* basis, int mode,
                     double threshold, rel_kind kind) {
  const bool hess = kind == rel_kind::second;
  const char* timer = hess ? kDeriv2TimerRelativisticDerivatives : kGradTimerRelativisticDerivatives;
  timer_op(timer, '-');
  // A one-centre block does not change when its atom moves, so a single atom contributes nothing
  // and the loops below leave out i = j.
  if (run_state.master && basis->natom > 1) {
    const int nc = hess ? 6 : 3;
    PairWork w(basis, nc);
    for (int i = 1; i < basis->natom; ++i)
      for (int j = 0; j < i; ++j) {
        const i64 ne = static_cast<i64>(basis->sets[j]->nf) * basis->sets[i]->nf;
        if (ne == 0) continue;
        int1e_rel_block_kernel(kind, w.B[0], w.B[1], w.B[2], w.B[3], basis->sets[j],
                               basis->sets[i], threshold, pos_relativistic_derivatives(basis, j), pos_relativistic_derivatives(basis, i));
        if (Kinetic)
          kinetic_densities(w, density, basis, mode, i, j);
        else
          overlap_densities(w, density, basis, mode, i, j);
        double v[6];
        for (int q = 0; q < nc; ++q)
          v[q] = Kinetic ? trace_kinetic(w, q, ne) : trace_overlap(w, q, ne);
        if (hess) {
          // On a pair block d/dR_i = -d/dR_j, so the second derivatives for jj and ii equal v and
          // the mixed ones equal -v. Six numbers per pair are therefore enough.
          gint_hess_add_pair_sym(target, v, 3 * j, 3 * i);
        } else {
          for (int d = 0; d < 3; ++d) {
            // The two atoms get opposite shares, which keeps the sum over atoms unchanged: v[0] =
            // 0.3 adds 0.3 to x of atom j and takes 0.3 from x of atom i.
            target[3 * j + d] += v[d];
            target[3 * i + d] -= v[d];
          }
        }
      }
  }
  timer_op(timer, '+');
}

// First-derivative matrices of a window of m atoms from a; form(E, w, ne)
// writes the three derivative blocks of the pair with respect to R_j.
template <class Form>
void deriv1_builder(double* matrices, const basis_rec* basis, int a, int m, double threshold,
                    Form&& form) {
  timer_op(kDeriv1TimerRelativisticDerivatives, '-');
  if (run_state.master) {
    const int N = basis->natom, n = basis->nf;
    const i64 U = static_cast<i64>(n) * (n + 1) / 2;
    // These zeros are the final values of the one-centre blocks and of the blocks that do not
    // involve the atom of a matrix, because the loops do not write them.
    if (m > 0) std::memset(matrices, 0, static_cast<std::size_t>(3 * m * U) * sizeof(double));
    // For a = 2 and m = 3 the window is atoms 2, 3 and 4, and the y derivative for atom 3 is
    // matrix 3 (3 - 2) + 1 = 4.
    const auto inside = [&](int k) { return k >= a && k < a + m; };
    PairWork w(basis, 3);
    double* E = take_relativistic_derivatives(3 * static_cast<i64>(basis->nf_max) * basis->nf_max);
    for (int i = 1; i < N; ++i)
      for (int j = 0; j < i; ++j) {
        if (!inside(i) && !inside(j)) continue;
        const int nj = basis->sets[j]->nf, ni = basis->sets[i]->nf;
        const i64 ne = static_cast<i64>(nj) * ni;
        if (ne == 0) continue;
        int1e_rel_block_kernel(rel_kind::deriv, w.B[0], w.B[1], w.B[2], w.B[3], basis->sets[j],
                               basis->sets[i], threshold, pos_relativistic_derivatives(basis, j), pos_relativistic_derivatives(basis, i));
        form(E, w, ne);
        const int rj = basis->atom_first[j], ci = basis->atom_first[i];
        // The blocks for j have to be stored before those for i, because E is negated in place
        // further down.
        if (inside(j))
          for (int d = 0; d < 3; ++d)
            mat_block_copy(matrices + (3 * (j - a) + d) * U, E + d * ne, n, n, 0, rj, ci, nj, ni,
                           0);
        if (inside(i)) {
          for (i64 k = 0; k < 3 * ne; ++k) E[k] = -E[k];
          for (int d = 0; d < 3; ++d)
            mat_block_copy(matrices + (3 * (i - a) + d) * U, E + d * ne, n, n, 0, rj, ci, nj, ni,
                           0);
        }
      }
    // E was taken after w and is given back before the destructor of w runs, which keeps the stack
    // order.
    mem(E, 0, -1);
  }
  timer_op(kDeriv1TimerRelativisticDerivatives, '+');
}

} // namespace

void int1e_overlap_rel_grad(double* gradient, const double* density, const basis_rec* basis,
                            int mode, double threshold) {
  density_builder<false>(gradient, density, basis, mode, threshold, rel_kind::deriv);
}

void int1e_kinetic_rel_grad(double* gradient, const double* density, const basis_rec* basis,
                            int mode, double threshold) {
  density_builder<true>(gradient, density, basis, mode, threshold, rel_kind::deriv);
}

void int1e_overlap_rel_second_deriv(double* hessian, const double* density,
                                    const basis_rec* basis, int mode, double threshold) {
  density_builder<false>(hessian, density, basis, mode, threshold, rel_kind::second);
}

void int1e_kinetic_rel_hess(double* hessian, const double* density, const basis_rec* basis,
                            int mode, double threshold) {
  density_builder<true>(hessian, density, basis, mode, threshold, rel_kind::second);
}

void int1e_overlap_rel_deriv1(double* matrices, const basis_rec* basis, int a, int m,
                              double threshold) {
  // The result is the derivative of the mode 1 matrix of int1e_overlap_rel; the two parts are not
  // available separately here.
  deriv1_builder(matrices, basis, a, m, threshold, [](double* E, const PairWork& w, i64 ne) {
    for (i64 k = 0; k < 3 * ne; ++k) E[k] = w.B[0][k] + 0.5 * w.B[3][k];
  });
}

void int1e_kinetic_rel_deriv1(double* matrices, const basis_rec* basis, int a, int m,
                              double threshold) {
  const double c = basis->c137;
  deriv1_builder(matrices, basis, a, m, threshold, [c](double* E, const PairWork& w, i64 ne) {
    for (i64 k = 0; k < 3 * ne; ++k) E[k] = (w.B[1][k] + w.B[2][k] - c * w.B[3][k]) * c;
  });
}

void int1e_dipole_rel_grad(double* out, const double* density, const basis_rec* basis,
                           double threshold) {
  timer_op(kDeriv2TimerRelativisticDerivatives, '-');
  if (run_state.master) {
    const int N = basis->natom, n = basis->nf;
    const i64 N3 = 3 * static_cast<i64>(N);
    // out has 9N values: component k of the dipole, atom A and direction d are at k 3N + 3A + d.
    std::memset(out, 0, static_cast<std::size_t>(3 * N3) * sizeof(double));
    PairWork w(basis, 16);
    // The dipole refers to a fixed origin, so it changes even when a lone atom moves and i = j has
    // to be included. For such a pair g cancels between the two updates and only v[0] remains,
    // where d = k.
    for (int i = 0; i < N; ++i)
      for (int j = 0; j <= i; ++j) {
        const int nj = basis->sets[j]->nf, ni = basis->sets[i]->nf;
        const i64 ne = static_cast<i64>(nj) * ni;
        if (ne == 0) continue;
        mat_block_copy(const_cast<double*>(density), w.D[0], n, n, 0, basis->atom_first[j],
                       basis->atom_first[i], nj, ni, 1);
        // A diagonal block already holds both orders of its functions and must not be doubled.
        if (j != i)
          for (i64 k = 0; k < ne; ++k) w.D[0][k] *= 2.0;
        int1e_rel_block_kernel(rel_kind::moment_deriv, w.B[0], w.B[1], w.B[2], w.B[3],
                               basis->sets[j], basis->sets[i], threshold, pos_relativistic_derivatives(basis, j),
                               pos_relativistic_derivatives(basis, i));
        // v[0] belongs to the overlap and v[1] to v[3] to the moments about R_j; each later group
        // of four is the derivative of these along one axis. For d = 1 and k = 2 the loop below
        // uses v[8] and v[11].
        double v[16];
        for (int c = 0; c < 16; ++c)
          v[c] = dot_relativistic_derivatives(w.D[0], w.B[0] + c * ne, ne) + 0.5 * dot_relativistic_derivatives(w.D[0], w.B[3] + c * ne, ne);
        const double* Rj = pos_relativistic_derivatives(basis, j);
        for (int d = 0; d < 3; ++d)
          for (int k = 0; k < 3; ++k) {
            // The moment about the origin is R_j[k] S + m_k with m_k taken about R_j. Its
            // derivative for R_j has the two terms of g plus S itself when d = k; the explicit R_j
            // does not depend on R_i, so atom i receives -g alone.
            const double g = Rj[k] * v[4 * (d + 1)] + v[4 * (d + 1) + k + 1];
            out[k * N3 + 3 * j + d] += g + (d == k ? v[0] : 0.0);
            out[k * N3 + 3 * i + d] -= g;
          }
      }
  }
  timer_op(kDeriv2TimerRelativisticDerivatives, '+');
}

} // namespace talvero
