/*
 * Computes overlap, kinetic and moment integrals over the Gaussian atom functions, and contracts
 * them with packed matrices into gradients and density moments. Data flow from shell to half-atom
 * pair to molecule: shell_block fills one shell pair, pair_block assembles the shells of two
 * half-atoms, and the molecular walks visit pairs j <= i and address a packed lower triangle
 * through nddo_gauss_layout. Matrices passed in must therefore have been laid out with the same
 * atoms, n and with_v. Scratch blocks come from the memory stack, so an inner buffer is released
 * before the outer one.
 */
#include "models/nddo_gaussian/gauss_one_electron.hpp"

#include "integrals/one_electron/explicit_primitives.hpp"
#include "models/nddo_gaussian/gauss_sets.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cstdio>

namespace talvero {
namespace {

using i64 = std::int64_t;
// Handed unchanged to the overlap, kinetic and moment kernels, so matrices and their gradients are
// screened with the same value.
constexpr double kThresholdOneElectron = 1e-20;

// Selects the kernel and the slice count: overlap and kinetic give derivative slices by order,
// moments gives ten slices and ignores order.
enum class OneElectron { overlap, kinetic, moments };

// Contracted integrals of two shells into the pair block at their offsets.
void shell_block(double* out, int nA, int nB, int ncomp, const double* posA, const double* posB,
                 const nddo_gauss_set& a, const double* ca, int lA, const double* cb, int npb,
                 const double* eb, int lB, int offB, OneElectron kind, int order) {
  // B arrives as bare coefficients, exponents and offset rather than as a set, so that core
  // functions, which belong to no o or v set, can take its place.
  const int wa = 2 * lA + 1, wb = 2 * lB + 1;
  MemDoubles buf(static_cast<i64>(ncomp) * wa * wb);
  const int na = a.np(lA);
  switch (kind) {
  case OneElectron::overlap:
    int1e_overlap_lderiv(buf.data(), posA, posB, a.exps(lA), eb, ca, kThresholdOneElectron, cb, na, npb, lA,
                         lB, order);
    break;
  case OneElectron::kinetic:
    int1e_kinetic_lderiv(buf.data(), posA, posB, a.exps(lA), eb, ca, kThresholdOneElectron, cb, na, npb, lA,
                         lB, order);
    break;
  case OneElectron::moments:
    int1e_pair_block_screened(buf.data(), posA, posB, a.exps(lA), eb, ca, kThresholdOneElectron, cb, na, npb,
                              lA, lB);
    break;
  }
  // Shells of lower l occupy 1 + 3 + ... + (2 lA - 1) = lA * lA places, so s starts at 0, p at 1
  // and d at 4.
  const int offA = lA * lA;
  // Elements are assigned, not added, so a shell pair may be computed only once per block. The
  // kernel buffer is dense in wa x wb, while out strides by the full nA and nB.
  for (int c = 0; c < ncomp; ++c)
    for (int j = 0; j < wb; ++j)
      for (int i = 0; i < wa; ++i)
        out[static_cast<i64>(c) * nA * nB + static_cast<i64>(offB + j) * nA + offA + i] =
            buf[(static_cast<i64>(c) * wb + j) * wa + i];
}

void pair_block(double* out, const double* posA, const double* posB, const nddo_gauss_set& a,
                const nddo_gauss_set& b, OneElectron kind, int order) {
  // Orders 0, 1 and 2 give 1, 3 and 6 slices. The ten moment slices are the overlap, three first
  // moments and six second moments, taken about posA; out must hold ncomp * nA * nB doubles.
  const int ncomp = kind == OneElectron::moments ? 10 : (order + 1) * (order + 2) / 2;
  const int nA = a.count(), nB = b.count();
  std::fill(out, out + static_cast<i64>(ncomp) * nA * nB, 0.0);
  for (int lB = 0; lB <= b.lmax(); ++lB)
    for (int lA = 0; lA <= a.lmax(); ++lA)
      shell_block(out, nA, nB, ncomp, posA, posB, a, a.coef(lA), lA, b.coef(lB), b.np(lB),
                  b.exps(lB), lB, lB * lB, kind, order);
}

// Half-atom pairs (row j <= column i) of the molecular walks.
template <class F>
void for_half_atom_pairs(const nddo_gauss_layout& g, F&& f) {
  for (int i = 0; i < g.H; ++i)
    for (int j = 0; j <= i; ++j) f(j, i);
}

// Writes the packed triangle of one matrix, or for moments three triangles one after another, each
// of g.total (g.total + 1) / 2 elements. S is not cleared beforehand.
void molecular_matrix(double* S, const double* coords, const nddo_atom_type_rec* const* atoms,
                      int n, int with_v, OneElectron kind) {
  const nddo_gauss_layout g(atoms, n, with_v != 0);
  const i64 packed = static_cast<i64>(g.total) * (g.total + 1) / 2;
  // Only the three first moments are stored, although the kernel delivers all ten slices.
  const int nmat = kind == OneElectron::moments ? 3 : 1;
  const int ncomp = kind == OneElectron::moments ? 10 : 1;
  for_half_atom_pairs(g, [&](int j, int i) {
    const int nj = g.size(j), ni = g.size(i);
    if (nj == 0 || ni == 0) return;
    const int aj = g.atom(j), ai = g.atom(i);
    const double* X = coords + 3 * aj;
    MemDoubles block(static_cast<i64>(ncomp) * nj * ni);
    pair_block(block.data(), X, coords + 3 * ai, {atoms[aj], g.set(j)}, {atoms[ai], g.set(i)},
               kind, 0);
    const i64 slice = static_cast<i64>(nj) * ni;
    for (int b = 0; b < ni; ++b)
      for (int a = 0; a < nj; ++a) {
        const int p = g.start[i] + b, q = g.start[j] + a;
        // A half-atom paired with itself yields both triangles of a symmetric block; the upper one
        // is dropped so that each packed element is written once.
        if (q > p) continue;
        const i64 at = static_cast<i64>(b) * nj + a, k = nddo_gauss_packed(p, q);
        if (kind != OneElectron::moments) {
          S[k] = block[at];
          continue;
        }
        // Moves the first moment from centre X to the coordinate origin: <r> = <r - X> + X s. With
        // X = 2, s = 0.5 and a local moment of 0.1 the stored value is 1.1.
        const double s = block[at];
        for (int c = 0; c < nmat; ++c) S[c * packed + k] = block[(1 + c) * slice + at] + X[c] * s;
      }
  });
}

// Adds to grad the derivative of the full double sum of W times the integrals, W held fixed. grad
// is not cleared, so several terms can be accumulated.
void gradient_one_electron(const double* W, double* grad, const double* coords,
              const nddo_atom_type_rec* const* atoms, int n, int with_v, OneElectron kind) {
  const nddo_gauss_layout g(atoms, n, with_v != 0);
  for_half_atom_pairs(g, [&](int j, int i) {
    const int nj = g.size(j), ni = g.size(i), aj = g.atom(j), ai = g.atom(i);
    // Two half-atoms on the same atom move together, so their integrals do not change and
    // contribute nothing.
    if (nj == 0 || ni == 0 || aj == ai) return;
    const i64 slice = static_cast<i64>(nj) * ni;
    MemDoubles block(3 * slice);
    pair_block(block.data(), coords + 3 * aj, coords + 3 * ai, {atoms[aj], g.set(j)},
               {atoms[ai], g.set(i)}, kind, 1);
    double d[3] = {0.0, 0.0, 0.0};
    for (int b = 0; b < ni; ++b)
      for (int a = 0; a < nj; ++a) {
        const double w = W[nddo_gauss_packed(g.start[i] + b, g.start[j] + a)];
        const i64 at = static_cast<i64>(b) * nj + a;
        for (int c = 0; c < 3; ++c) d[c] += w * block[c * slice + at];
      }
    // The factor 2 covers the mirrored element that packed storage omits. The block holds
    // derivatives for the first centre, and translational invariance gives the second the opposite
    // sign: d = 0.1 adds 0.2 to atom aj and -0.2 to atom ai.
    for (int c = 0; c < 3; ++c) {
      grad[3 * aj + c] += 2.0 * d[c];
      grad[3 * ai + c] -= 2.0 * d[c];
    }
  });
}

} // namespace

// A negative order requests the ten moment slices about posA; otherwise order is the derivative
// order of the overlap.
void nddo_gauss_pair_block(double* out, const double* posA, const double* posB,
                           const nddo_atom_type_rec* atomA, const nddo_atom_type_rec* atomB,
                           int setA, int setB, int order) {
  pair_block(out, posA, posB, {atomA, setA}, {atomB, setB},
             order < 0 ? OneElectron::moments : OneElectron::overlap, order < 0 ? 0 : order);
}

void nddo_gauss_kinetic_pair_block(double* out, const double* posA, const double* posB,
                                   const nddo_atom_type_rec* atomA,
                                   const nddo_atom_type_rec* atomB, int setA, int setB,
                                   int order) {
  pair_block(out, posA, posB, {atomA, setA}, {atomB, setB}, OneElectron::kinetic, order);
}

void nddo_gauss_overlap_matrix(double* S, const double* coords,
                               const nddo_atom_type_rec* const* atoms, int n, int with_v) {
  molecular_matrix(S, coords, atoms, n, with_v, OneElectron::overlap);
}

void nddo_gauss_kinetic_matrix(double* T, const double* coords,
                               const nddo_atom_type_rec* const* atoms, int n, int with_v) {
  molecular_matrix(T, coords, atoms, n, with_v, OneElectron::kinetic);
}

// M receives the x, y and z matrices in that order, relative to the coordinate origin, without the
// sign of the electron charge.
void nddo_gauss_dipole_matrices(double* M, const double* coords,
                                const nddo_atom_type_rec* const* atoms, int n, int with_v) {
  molecular_matrix(M, coords, atoms, n, with_v, OneElectron::moments);
}

void nddo_gauss_density_moments(const double* P, double* moments, const double* coords,
                                const nddo_atom_type_rec* const* atoms, int n, int with_v,
                                int all_pairs) {
  const nddo_gauss_layout g(atoms, n, with_v != 0);
  for_half_atom_pairs(g, [&](int j, int i) {
    const int nj = g.size(j), ni = g.size(i), aj = g.atom(j), ai = g.atom(i);
    if (nj == 0 || ni == 0) return;
    if (all_pairs == 0 && aj < ai) return;
    const i64 slice = static_cast<i64>(nj) * ni;
    MemDoubles block(10 * slice);
    const double* X = coords + 3 * aj;
    pair_block(block.data(), X, coords + 3 * ai, {atoms[aj], g.set(j)}, {atoms[ai], g.set(i)},
               OneElectron::moments, 0);
    // Different half-atoms are visited once and count twice. A half-atom with itself counts once,
    // because its loop below already runs over both (a, b) and (b, a).
    const double f = i != j ? 2.0 : 1.0;
    double m[10] = {};
    for (int b = 0; b < ni; ++b)
      for (int a = 0; a < nj; ++a) {
        const int p = g.start[i] + b, q = g.start[j] + a;
        const double d = f * P[nddo_gauss_packed(p, q)];
        const i64 at = static_cast<i64>(b) * nj + a;
        for (int c = 0; c < 10; ++c) m[c] += d * block[c * slice + at];
      }
    const double o = m[0], x = m[1], y = m[2], z = m[3];
    const double Xx = X[0], Yy = X[1], Zz = X[2];
    // Moments are subtracted from what the caller passes in, which gives electrons their negative
    // charge and lets a nuclear part be accumulated in the same array.
    moments[0] -= Xx * o + x;
    moments[1] -= Yy * o + y;
    moments[2] -= Zz * o + z;
    // Second moments about the origin follow from expanding (x + X)^2, in the order xx, yy, zz,
    // xy, xz, yz. With o = 1, x = 0.5, m[4] = 1 and X = 2 the amount subtracted is 1 + 2 + 4 = 7.
    moments[3] -= m[4] + 2.0 * Xx * x + Xx * Xx * o;
    moments[4] -= m[5] + 2.0 * Yy * y + Yy * Yy * o;
    moments[5] -= m[6] + 2.0 * Zz * z + Zz * Zz * o;
    moments[6] -= m[7] + Xx * y + Yy * x + Xx * Yy * o;
    moments[7] -= m[8] + Xx * z + Zz * x + Xx * Zz * o;
    moments[8] -= m[9] + Yy * z + Zz * y + Yy * Zz * o;
  });
}

void nddo_gauss_overlap_gradient(const double* W, double* grad, const double* coords,
                                 const nddo_atom_type_rec* const* atoms, int n, int with_v) {
  gradient_one_electron(W, grad, coords, atoms, n, with_v, OneElectron::overlap);
}

void nddo_gauss_kinetic_gradient(const double* P, double* grad, const double* coords,
                                 const nddo_atom_type_rec* const* atoms, int n, int with_v) {
  gradient_one_electron(P, grad, coords, atoms, n, with_v, OneElectron::kinetic);
}

void nddo_gauss_core_overlap_block(double* out, const double* posA, const double* posC,
                                   const nddo_atom_type_rec* atomA,
                                   const nddo_atom_type_rec* atomC, int setA, int order) {
  // Without core functions out is left untouched, not cleared.
  if (atomC->lcore < 0 || atomC->ncore <= 0) return;
  const nddo_gauss_set a{atomA, setA};
  const int nA = a.count(), nC = atomC->ncore;
  // Only order 1 yields derivatives, with respect to posA; other values give the plain overlap.
  const int ncomp = order == 1 ? 3 : 1;
  int col = 0;
  for (int lC = 0; lC <= atomC->lcore; ++lC)
    for (int k = 0; k < atomC->nc[lC]; ++k) {
      // Multiplying two such blocks over the core columns gives -ec times the product of overlaps,
      // the root entering once from each side: ec = -4 scales by 2, the product by 4. The core
      // energy must not be positive.
      const double scale = std::sqrt(-atomC->ec[lC][k]);
      const int w = 2 * lC + 1;
      MemDoubles block(static_cast<i64>(ncomp) * nA * w);
      std::fill(block.data(), block.data() + static_cast<i64>(ncomp) * nA * w, 0.0);
      // Core functions of one lC share exponents and differ in coefficients. Each is computed
      // alone at column offset 0 and moved to its place below.
      for (int lA = 0; lA <= a.lmax(); ++lA)
        shell_block(block.data(), nA, w, ncomp, posA, posC, a, a.coef(lA), lA, atomC->cc[lC][k],
                    atomC->np[lC], atomC->alpha[lC], lC, 0, OneElectron::overlap,
                    order == 1 ? 1 : 0);
      for (int q = 0; q < ncomp; ++q)
        for (int m = 0; m < w; ++m)
          for (int r = 0; r < nA; ++r)
            out[static_cast<i64>(q) * nA * nC + static_cast<i64>(col + m) * nA + r] =
                scale * block[(static_cast<i64>(q) * w + m) * nA + r];
      // Columns run by lC, then k, then component: two s cores and one p core take columns 0, 1
      // and 2 to 4, so ncore must count components, here 5.
      col += w;
    }
}

void nddo_pair_size_estimate(double*, const double*, const double*, const nddo_atom_type_rec*,
                             const nddo_atom_type_rec*) {
  run_not_available_alone(
      "the size estimate of an NDDO atom pair for the neighbour lists: no theory word of this"
      " version reaches it; theory=nddo1 runs the NDDO models");
}

} // namespace talvero
