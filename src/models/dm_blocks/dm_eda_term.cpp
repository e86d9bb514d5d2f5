/*
 * Evaluates the Eda energy, a quadratic function per atom of S = D + Y^2 - 2Y, and its
 * derivatives. Y itself depends on W, G and X, so the work is split: the inner routines
 * differentiate at fixed Y and also return the derivative with respect to Y, and the outer
 * routines solve for Y and carry that derivative on by the chain rule. Each inner routine rebuilds
 * the blocks in an EdaCore. Outputs are added to, so scratch arrays have to start at zero and the
 * Y derivative must be complete before it is passed on.
 */
#include "models/dm_blocks/dm_eda_term.hpp"
#include "models/dm_blocks/dm_block_derivatives.hpp"
#include "models/dm_blocks/dm_density_blocks.hpp"

#include "models/dm_pair/dm_block_square.hpp"
#include "models/dm_pair/dm_blocks.hpp"
#include "models/dm_pair/dm_objective.hpp"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace talvero {

namespace {

// Matrix convention means that an off-diagonal entry is not doubled for its mirror image. A plain
// dot product of packed vectors therefore needs one factor passed through dm_blocks_offdiag_double
// first.
constexpr int kSquareGrad = DM_SQ_LINEAR | DM_SQ_MATRIX_CONVENTION;

// Widening before the product keeps large offsets out of int overflow. at(i, i + 1) / 2 is the
// start of packed row i, for example 6 for i = 3.
std::size_t at(int row, int stride) {
  return static_cast<std::size_t>(row) * static_cast<std::size_t>(stride);
}

// Counts one angle per flagged atom, one amplitude per pair and three more per flagged pair. Flags
// 1, 1, 0 give 2 + 3 + 3 = 8.
int coord_count(const int* flags, int N) {
  int b = 0;
  for (int a = 0; a < N; ++a) b += flags[a] != 0;
  return b + N * (N - 1) / 2 + 3 * b * (b - 1) / 2;
}

// The blocks of one evaluation at fixed occupation blocks Y: D, S = D + Y^2
// - 2Y, P = dEda/dS (symmetric-matrix convention) and the energy E.
struct EdaCore {
  // lb has to be declared before the vectors, since members are initialised in declaration order
  // and the vectors take their length from it.
  int lb, P;
  std::vector<double> D, S, Pw;
  double E = 0;
  EdaCore(const double* W, const double* Y, const double* X, const double* da, const int* flags,
          int N)
      : lb(dm_block_vector_length(flags, N)), P(coord_count(flags, N)), D(lb), S(lb),
        Pw(lb, 0.0) {
    dm_blocks(D.data(), W, X, flags, N);
    // S starts as a copy of D because the next call adds Y^2 - 2Y onto it.
    S = D;
    dm_block_square(S.data(), Y, nullptr, flags, N, DM_SQ_LINEAR);
    dm_atom_quad(&E, Pw.data(), S.data(), da, flags, N);
  }
};

// out = 2 b_A in, atom by atom (the second derivative of b Tr((S + aI)^2)
// applied to a step of S).
void twice_b(double* out, const double* in, const double* da, const int* flags, int N) {
  for (int a = 0, o = 0; a < N; o += flags[a] ? 10 : 1, ++a)
    for (int e = 0; e < (flags[a] ? 10 : 1); ++e) out[o + e] = 2 * da[2 * a] * in[o + e];
}

double dot(const double* a, const double* b, int n) {
  double s = 0;
  for (int k = 0; k < n; ++k) s += a[k] * b[k];
  return s;
}

// The occupation blocks Y (hard traces G) of the pair coordinates.
std::vector<double> occupation_blocks(const double* W, const double* G, const double* X,
                                      const int* flags, int N) {
  std::vector<double> Y(dm_block_vector_length(flags, N)), w(N, 1.0);
  // The population target of each atom is imposed exactly through x = 0, in which case the unit
  // weights are not read.
  dm_density_blocks(Y.data(), W, G, X, w.data(), flags, 0.0, N);
  return Y;
}

} // namespace

// gW gets the part that acts through D. wY gets the part for Y: with P = dE/dS it is P Y + Y P -
// 2P, which the callers still have to take through the dependence of Y on its arguments.
void dm_eda_energy_inner(double* E, double* gW, const double* W, double* wY, const double* Y,
                         const double* X, const double* da, const int* flags, int N) {
  const EdaCore s(W, Y, X, da, flags, N);
  *E += s.E;
  if (gW) dm_blocks_coord_grad(s.Pw.data(), gW, W, X, flags, N);
  dm_block_square_grad(s.Pw.data(), wY, Y, nullptr, flags, N, kSquareGrad);
}

void dm_eda_grad_inner(const double* W, double* wY, const double* Y, const double* X,
                       const double* da, const int* flags, int N) {
  const EdaCore s(W, Y, X, da, flags, N);
  dm_block_square_grad(s.Pw.data(), wY, Y, nullptr, flags, N, kSquareGrad);
}

// Gives the explicit coordinate dependence, through D at fixed Y; dm_eda_grad adds the part
// through Y.
void dm_eda_grad_inner2(double* grad, const double* W, const double* Y, const double* X,
                        const double* da, const int* flags, int N) {
  const EdaCore s(W, Y, X, da, flags, N);
  dm_blocks_grad(grad, s.Pw.data(), W, X, flags, N);
}

// Second coordinate derivative at fixed Y in two parts: the curvature of the quadratic form
// between two slopes J of D, and P contracted with the second derivative of D.
void dm_eda_hess_inner(double* Hess, const double* W, const double* Y, const double* X,
                       const double* da, const int* flags, int N) {
  const EdaCore s(W, Y, X, da, flags, N);
  const int nc = 3 * N, lb = s.lb;
  std::vector<double> J(at(nc, lb)), Jw(at(nc, lb), 0.0);
  dm_blocks_dgeom(J.data(), W, X, flags, N);
  dm_atom_quad_dgeom(Jw.data(), J.data(), da, flags, N);
  // J stays in matrix convention and Jw carries the doubled off-diagonals, so each counts twice in
  // the dot product below.
  dm_blocks_offdiag_double(Jw.data(), flags, N, nc);
  for (int i = 0; i < nc; ++i)
    for (int j = 0; j <= i; ++j)
      Hess[at(i, i + 1) / 2 + j] += dot(J.data() + at(i, lb), Jw.data() + at(j, lb), lb);
  dm_blocks_hess(Hess, s.Pw.data(), W, X, flags, N);
}

// C is the change of P per coordinate. It goes to W through D, and to wYc through the Y gradient,
// which is linear in P and so can be evaluated with C in its place. With CX null L is unused,
// which lets dm_eda_hess pass 0.
void dm_eda_cross_inner(double* CX, const double* W, double* wYc, const double* Y, const double* X,
                        const double* da, const int* flags, int L, int N) {
  const EdaCore s(W, Y, X, da, flags, N);
  const int nc = 3 * N, lb = s.lb;
  std::vector<double> J(at(nc, lb)), C(at(nc, lb), 0.0);
  dm_blocks_dgeom(J.data(), W, X, flags, N);
  dm_atom_quad_dgeom(C.data(), J.data(), da, flags, N);
  if (CX) {
    dm_blocks_cross(s.Pw.data(), CX, W, X, flags, L, N);
    for (int c = 0; c < nc; ++c) dm_blocks_coord_grad(C.data() + at(c, lb), CX + at(c, L), W, X, flags, N);
  }
  for (int c = 0; c < nc; ++c)
    dm_block_square_grad(C.data() + at(c, lb), wYc + at(c, lb), Y, nullptr, flags, N, kSquareGrad);
}

void dm_eda_coord_hess_inner(double* CX, const double* W, double* wYc, const double* B,
                             const double* Y, const double* X, const double* da, const int* flags,
                             int L, int N, int n) {
  dm_eda_coord_hess_inner2(CX, nullptr, W, wYc, B, Y, X, da, flags, L, N, n);
}

// Applies the second derivatives in (W, Y) to n given steps, A on W (null for none) and B on Y. CX
// gets the W part of the result and wYc the Y part, both on top of what the caller left there.
void dm_eda_coord_hess_inner2(double* CX, const double* A, const double* W, double* wYc,
                              const double* B, const double* Y, const double* X, const double* da,
                              const int* flags, int L, int N, int n) {
  const EdaCore s(W, Y, X, da, flags, N);
  const int lb = s.lb, P = s.P;
  // Only the first P entries of dc are filled from A; the last lb stay zero.
  std::vector<double> dS(lb), C(lb), dc(A ? P + lb : 0, 0.0);
  for (int c = 0; c < n; ++c) {
    const double* Bc = B + at(c, lb);
    // Both contributions to dS are added, so the previous direction has to be cleared.
    std::fill(dS.begin(), dS.end(), 0.0);
    if (A) {
      std::copy(A + at(c, L), A + at(c, L) + P, dc.begin());
      dm_blocks_dcoord(dS.data(), W, dc.data(), X, flags, N);
    }
    dm_block_square_dir(dS.data(), Y, Bc, nullptr, flags, N, DM_SQ_LINEAR);
    // C is now the change of P caused by the step of S.
    twice_b(C.data(), dS.data(), da, flags, N);
    double* wc = wYc + at(c, lb);
    if (CX) dm_blocks_coord_grad(C.data(), CX + at(c, L), W, X, flags, N);
    dm_block_square_grad(C.data(), wc, Y, nullptr, flags, N, kSquareGrad);
    // The Y gradient changes in two ways: through P, done in the line above, and through Y itself
    // at fixed P, done here.
    dm_block_square_grad_dir(s.Pw.data(), wc, Bc, nullptr, flags, N, kSquareGrad);
    if (CX && A) dm_blocks_coord_hessvec(s.Pw.data(), CX + at(c, L), W, A + at(c, L), X, flags, N);
  }
}

void dm_eda_energy(double* E, double* gW, const double* W, double* phi, const double* G,
                   const double* X, const double* da, const int* flags, int N) {
  const std::vector<double> Y = occupation_blocks(W, G, X, flags, N);
  std::vector<double> wY(Y.size(), 0.0);
  // This call must come first, as it fills the wY that the next one carries through Y to W and the
  // populations.
  dm_eda_energy_inner(E, gW, W, wY.data(), Y.data(), X, da, flags, N);
  dm_block_energy_grad_params(gW, W, phi, wY.data(), Y.data(), X, flags, N);
}

void dm_eda_grad(double* grad, const double* W, const double* G, const double* X,
                 const double* da, const int* flags, int N) {
  const std::vector<double> Y = occupation_blocks(W, G, X, flags, N);
  std::vector<double> wY(Y.size(), 0.0);
  dm_eda_grad_inner(W, wY.data(), Y.data(), X, da, flags, N);
  dm_eda_grad_inner2(grad, W, Y.data(), X, da, flags, N);
  // Adds the coordinate dependence of Y, weighted by wY, to the explicit part from
  // dm_eda_grad_inner2.
  dm_block_energy_grad_coord(grad, wY.data(), Y.data(), W, X, flags, N);
}

void dm_eda_hess(double* Hess, const double* W, const double* G, const double* X,
                 const double* da, const int* flags, int N) {
  const std::vector<double> Y = occupation_blocks(W, G, X, flags, N);
  const int nc = 3 * N, lb = static_cast<int>(Y.size());
  std::vector<double> B(at(nc, lb)), wY(lb, 0.0), wYc(at(nc, lb), 0.0);
  dm_density_blocks_dcoord(B.data(), W, Y.data(), X, flags, N);
  dm_eda_grad_inner(W, wY.data(), Y.data(), X, da, flags, N);
  dm_eda_cross_inner(nullptr, W, wYc.data(), Y.data(), X, da, flags, 0, N);
  // With B halved, B^T wYc + wYc^T B is the whole Y route of the Hessian:
  // B^T E_YX + E_XY B + B^T E_YY B.
  for (double& v : B) v *= 0.5;
  // Adds half of E_YY B to the E_YX already in wYc. As scalars with E_YX = 3, E_YY = 4 and B = 2,
  // wYc is 3 + 4 = 7 and the two products below give 28, equal to 2 * 2 * 3 + 2 * 4 * 2.
  dm_eda_coord_hess_inner(nullptr, W, wYc.data(), B.data(), Y.data(), X, da, flags, 0, N, nc);
  for (double& v : B) v *= 2;
  // The doubling has to wait until wYc is complete, because the routines that add to it work in
  // matrix convention.
  dm_blocks_offdiag_double(wYc.data(), flags, N, nc);
  for (int i = 0; i < nc; ++i)
    for (int j = 0; j <= i; ++j)
      Hess[at(i, i + 1) / 2 + j] += dot(B.data() + at(i, lb), wYc.data() + at(j, lb), lb) +
                                   dot(wYc.data() + at(i, lb), B.data() + at(j, lb), lb);
  dm_eda_hess_inner(Hess, W, Y.data(), X, da, flags, N);
  // The last part is the curvature of Y itself, weighted by the first derivative wY.
  dm_block_energy_hess_coord(Hess, wY.data(), Y.data(), W, X, flags, N);
}

void dm_eda_cross(double* CX, const double* W, double* Z, const double* G, const double* X,
                  const double* da, const int* flags, int L, int N) {
  const std::vector<double> Y = occupation_blocks(W, G, X, flags, N);
  const int nc = 3 * N, lb = static_cast<int>(Y.size());
  std::vector<double> B(at(nc, lb)), wY(lb, 0.0), wYc(at(nc, lb), 0.0);
  dm_density_blocks_dcoord(B.data(), W, Y.data(), X, flags, N);
  dm_eda_grad_inner(W, wY.data(), Y.data(), X, da, flags, N);
  dm_eda_cross_inner(CX, W, wYc.data(), Y.data(), X, da, flags, L, N);
  // B enters in full here, unlike in dm_eda_hess, so wYc becomes the total change of the Y
  // gradient along each coordinate.
  dm_eda_coord_hess_inner(CX, W, wYc.data(), B.data(), Y.data(), X, da, flags, L, N, nc);
  // Scratch that takes the population part when the caller passes no Z.
  std::vector<double> Zs(Z ? 0 : at(nc, N), 0.0);
  dm_block_energy_hess_coord_param(CX, W, Z ? Z : Zs.data(), wY.data(), Y.data(), X, flags, L, N);
  // Runs last because it carries the finished wYc back through the dependence of Y on W.
  for (int c = 0; c < nc; ++c)
    dm_block_energy_grad_params(CX + at(c, L), W, Z ? Z + at(c, N) : nullptr, wYc.data() + at(c, lb),
                                Y.data(), X, flags, N);
}

// Adds half of the second derivatives applied to count steps, the same half as in dm_eb_hess. Rows
// of A and CX are L apart, those of O and Z are N apart. A count below 1 leaves the outputs
// untouched.
void dm_eda_coord_hess(double* CX, const double* A, const double* W, double* Z, const double* O,
                       const double* G, const double* X, const double* da, const int* flags,
                       int L, int N, int count) {
  if (count < 1) return;
  const std::vector<double> Y = occupation_blocks(W, G, X, flags, N);
  const int lb = static_cast<int>(Y.size()), P = coord_count(flags, N);
  // The steps of Y along the column steps (A[c] on the pair coordinates,
  // O[c] on the populations).
  std::vector<double> dirs(at(count, P + lb), 0.0), B(at(count, lb));
  for (int c = 0; c < count; ++c) std::copy(A + at(c, L), A + at(c, L) + P, dirs.begin() + at(c, P + lb));
  dm_density_blocks_dparam(B.data(), dirs.data(), W, Y.data(), O, X, flags, N, count);
  std::vector<double> wY(lb, 0.0), wYc(at(count, lb), 0.0);
  dm_eda_grad_inner(W, wY.data(), Y.data(), X, da, flags, N);
  // Full second derivatives are accumulated onto the doubled outputs, which
  // are halved at the end (exact for these powers of two).
  for (std::size_t k = 0; k < at(count, L); ++k) CX[k] *= 2;
  if (Z)
    for (std::size_t k = 0; k < at(count, N); ++k) Z[k] *= 2;
  dm_eda_coord_hess_inner2(CX, A, W, wYc.data(), B.data(), Y.data(), X, da, flags, L, N, count);
  std::vector<double> Zs(Z ? 0 : at(count, N), 0.0);
  dm_block_energy_hess_param(CX, A, W, Z ? Z : Zs.data(), O, wY.data(), Y.data(), X, flags, L, N,
                             count);
  for (int c = 0; c < count; ++c)
    dm_block_energy_grad_params(CX + at(c, L), W, Z ? Z + at(c, N) : nullptr,
                                wYc.data() + at(c, lb), Y.data(), X, flags, N);
  for (std::size_t k = 0; k < at(count, L); ++k) CX[k] *= 0.5;
  if (Z)
    for (std::size_t k = 0; k < at(count, N); ++k) Z[k] *= 0.5;
}

} // namespace talvero
