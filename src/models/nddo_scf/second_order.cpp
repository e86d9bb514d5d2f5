/*
 * Adds second-order perturbation energies to an SCF energy, builds their response densities and
 * orbital derivatives, and solves the response equations that relax the SCF densities. The energy
 * routines rebuild Fock matrices from the SCF orbitals, diagonalise them inside the occupied and
 * empty subspaces, divide couplings by level gaps and transform the resulting densities back,
 * overwriting the derivatives by C (Lc) and X (Wx). The zvector routines instead add to the
 * densities they are given, so those must be filled beforehand, and they use V as integrals until
 * their last step hands it to the pair density. A finite-difference routine compares the
 * open-shell derivatives with numerical ones.
 */
#include "models/nddo_scf/second_order.hpp"

#include "models/nddo_integrals/dense_helpers.hpp"
#include "models/nddo_scf/fock_builds.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "report/matrix_printers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;
using Vec = std::vector<double>;
using nddo_dense::mm;

// Index into a row-wise packed lower triangle, the same for (i, j) and (j, i): (2, 1) and (1, 2)
// both give 2*3/2 + 1 = 4. It does not depend on the matrix order, so a leading block of a larger
// packed matrix is a prefix of it.
inline i64 pk_second_order(i64 i, i64 j) { return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i; }
// Column-major index with rows as the stride: at(1, 2, 3) = 1 + 3*2 = 7.
inline std::size_t at(i64 i, i64 j, i64 rows) { return static_cast<std::size_t>(i + rows * j); }
// Never returns less than 1, so an empty subspace still gets a one-element buffer with a valid
// data pointer. A vector's size therefore does not tell whether its subspace is empty; the loops
// rely on the integer counts instead.
std::size_t sz(i64 n) { return static_cast<std::size_t>(std::max<i64>(n, 1)); }

// Both triangles are read from the same packed element, so the result is exactly symmetric.
Vec dense_of(const double* P, int n) {
  Vec D(sz(i64{n} * n));
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) D[at(i, j, n)] = P[pk_second_order(i, j)];
  return D;
}

void pack_into(double* P, const Vec& D, int n) {
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) P[pk_second_order(i, j)] = 0.5 * (D[at(i, j, n)] + D[at(j, i, n)]);
}

// G_s = J[Da + Db] - K[Ds] (Coulomb-only: J for both), packed over n.
void two_electron_second_order(Vec& Ga, Vec& Gb, const double* Da, const double* Db, const double* V,
                               const nddo_eri_blocks* blocks, int n, bool coulomb_only) {
  const i64 np = i64{n} * (n + 1) / 2;
  // The outputs are sized and zeroed before the early return, so callers may pass empty vectors
  // and get defined contents even for n = 0.
  Ga.assign(sz(np), 0.0);
  Gb.assign(sz(np), 0.0);
  if (n < 1) return;
  if (coulomb_only) {
    Vec T(sz(np));
    // Coulomb interaction sees just the total density, so one build on the spin sum serves both
    // spins and the result is copied.
    for (i64 p = 0; p < np; ++p) T[static_cast<std::size_t>(p)] = Da[p] + Db[p];
    nddo_fock_j_supermatrix(Ga.data(), T.data(), V, n, blocks);
    Gb = Ga;
    return;
  }
  Vec J(sz(np));
  // J comes back on its own, while Ga and Gb receive the exchange parts with their sign already
  // included; that is why the loop below adds J to both instead of subtracting anything.
  nddo_fock_jk_supermatrix(J.data(), Ga.data(), Gb.data(), Da, Db, V, n, blocks);
  for (i64 p = 0; p < np; ++p) {
    Ga[static_cast<std::size_t>(p)] += J[static_cast<std::size_t>(p)];
    Gb[static_cast<std::size_t>(p)] += J[static_cast<std::size_t>(p)];
  }
}

// C_occ C_occ^T (packed n) over the first m columns of the n x n C.
void occupied_density(double* P, const double* C, int n, int ld, int m) {
  // ld is the column stride of C, which may differ from n. Only the leading n(n+1)/2 packed
  // elements are written, so P may belong to a larger basis if the caller has zeroed the rest:
  // with n = 2 inside an order of 3, three of six elements are set. m = 0 writes zeros.
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      double s = 0.0;
      for (int k = 0; k < m; ++k) s += C[i64{k} * ld + i] * C[i64{k} * ld + j];
      P[pk_second_order(i, j)] = s;
    }
}

// Y := Y V with the eigenvectors of Y^T F Y (F dense n x n, Y n x m);
// eigenvalues ascending into e, V (m x m) kept.
void semicanonical(Vec& Y, Vec& e, Vec& Vm, const Vec& F, int n, int m) {
  // Sized before the early return so that an empty subspace leaves defined one-element vectors
  // behind.
  e.assign(sz(m), 0.0);
  Vm.assign(sz(i64{m} * m), 0.0);
  if (m < 1) return;
  Vec FY(sz(i64{n} * m)), M(sz(i64{m} * m)), Mp(sz(i64{m} * (m + 1) / 2));
  mm(FY.data(), F.data(), false, Y.data(), false, n, n, m, 1.0, 0.0);
  mm(M.data(), Y.data(), true, FY.data(), false, m, n, m, 1.0, 0.0);
  // Packing takes the symmetric part of Y^T F Y, which the packed eigenvalue solver needs; the two
  // triangles can differ by rounding after the products.
  pack_into(Mp.data(), M, m);
  eig_jacobi(Mp.data(), Vm.data(), e.data(), m, 0);
  // The rotated columns go to a separate buffer because the product still reads the old columns of
  // Y while it is being formed. Callers depend on the ascending order of e: the last level of an
  // occupied space is its highest, the first level of an empty space its lowest.
  Vec Ynew(sz(i64{n} * m));
  mm(Ynew.data(), Y.data(), false, Vm.data(), false, n, m, m, 1.0, 0.0);
  Y = Ynew;
}

// out (rows x cols) = A^T F B with A n x rows, B n x cols, F dense n x n.
Vec coupling(const Vec& A, const Vec& F, const Vec& B, int n, int rows, int cols) {
  Vec FB(sz(i64{n} * cols)), out(sz(i64{rows} * cols));
  // An empty side returns the one-element zero vector without calling the matrix product.
  // Amplitudes sized from it are then never read, since their loops run over the same zero count.
  if (rows < 1 || cols < 1) return out;
  mm(FB.data(), F.data(), false, B.data(), false, n, n, cols, 1.0, 0.0);
  mm(out.data(), A.data(), true, FB.data(), false, rows, n, cols, 1.0, 0.0);
  return out;
}

// F' = X^T F X (all n x n dense).
Vec orthonormal_of(const Vec& Xd, const Vec& F, int n) {
  // The transpose is written out, so Xd need not be symmetric.
  Vec T(sz(i64{n} * n)), R(sz(i64{n} * n));
  mm(T.data(), F.data(), false, Xd.data(), false, n, n, n, 1.0, 0.0);
  mm(R.data(), Xd.data(), true, T.data(), false, n, n, n, 1.0, 0.0);
  return R;
}

// The SCF Fock matrices of a non-orthogonal basis (X orthonormalises it):
// dense in the atom functions (Fad, Fbd), in the orthonormal functions (Fpa,
// Fpb) and their spin average Fav.
struct x_basis_fock {
  // Each matrix is column-major n x n with n = n_o + n_v, and Fpa = X^T Fad X, Fpb = X^T Fbd X.
  Vec Xd, Fad, Fbd, Fpa, Fpb, Fav;
};

// Builds the Fock matrices from the full SCF densities: no reference density is subtracted and
// exchange is included whatever coulomb_only says. H must therefore be the one-electron matrix
// that belongs to full densities.
x_basis_fock scf_fock_over_x(const nddo_second_order_args& a) {
  const int n_o = a.n_o, n = n_o + a.n_v;
  const i64 np = i64{n} * (n + 1) / 2;
  x_basis_fock f;
  f.Xd.assign(a.X, a.X + i64{n} * n);
  // SCF densities in the atom-function basis: X_o C_s C_s^T X_o^T.
  auto scf_density = [&](int m) {
    // The orbitals have components on the first n_o orthonormal functions only, so the product
    // uses just the leading n_o columns of X, which are contiguous in column-major storage. With m
    // = 0 (no beta electrons, for example) the density stays zero.
    Vec XC(sz(i64{n} * m), 0.0), D(sz(i64{n} * n), 0.0);
    if (m > 0 && n_o > 0) {
      mm(XC.data(), f.Xd.data(), false, a.C, false, n, n_o, m, 1.0, 0.0);
      mm(D.data(), XC.data(), false, XC.data(), true, n, m, n, 1.0, 0.0);
    }
    Vec P(sz(np));
    pack_into(P.data(), D, n);
    return P;
  };
  const Vec Da0 = scf_density(a.na), Db0 = scf_density(a.nb);
  Vec Ga, Gb;
  two_electron_second_order(Ga, Gb, Da0.data(), Db0.data(), a.V, a.blocks, n, false);
  Vec Fa(sz(np)), Fb(sz(np));
  for (i64 p = 0; p < np; ++p) {
    Fa[static_cast<std::size_t>(p)] = a.H[p] + Ga[static_cast<std::size_t>(p)];
    Fb[static_cast<std::size_t>(p)] = a.H[p] + Gb[static_cast<std::size_t>(p)];
  }
  f.Fad = dense_of(Fa.data(), n);
  f.Fbd = dense_of(Fb.data(), n);
  f.Fpa = orthonormal_of(f.Xd, f.Fad, n);
  f.Fpb = orthonormal_of(f.Xd, f.Fbd, n);
  f.Fav.resize(sz(i64{n} * n));
  // The average acts as the operator for doubly occupied and empty orbitals, whose excitations
  // involve both spins equally.
  for (std::size_t k = 0; k < f.Fav.size(); ++k) f.Fav[k] = 0.5 * (f.Fpa[k] + f.Fpb[k]);
  return f;
}

// The pair phase shared by the second-order energies over the v functions:
// doubly occupied (d), singly occupied (s) and v subspaces made semicanonical
// in their level operators, first-order amplitudes and energies of the pairs
// d->v and s->v added to *E, and the response densities A (both pairs) and B
// (d->v only) in the semicanonical basis (d, s, unoccupied o, v).
struct pt2_pair_inputs {
  // Holds references and copies nothing, so the matrices must outlive the call to pt2_pairs. The
  // same matrix may be passed for several roles.
  const nddo_second_order_args& a;
  const Vec& Ld; // level operators of the d, s and v subspaces
  const Vec& Ls;
  const Vec& Lv;
  const Vec& Fdv; // couplings d->v and s->v
  const Vec& Fsv;
};

// Callers unpack this by position with structured bindings, so the field order is part of the
// contract. Swapping two fields would still compile, because they share one type, and would
// silently mix up the subspaces.
struct pt2_pair_phase {
  Vec Vd, Vs, Vv; // semicanonical rotations of the subspaces
  Vec Tdv, Tsv;   // amplitudes (v x d, v x s)
  Vec A, B;
};

// A diagonal element is added once; without the test it would be counted twice.
void add_symmetric(Vec& M, int r, int c, double v, int n) {
  M[at(r, c, n)] += v;
  if (r != c) M[at(c, r, n)] += v;
}

// Handles excitations into the v functions alone. Occupied orbitals nb to na - 1 are the singly
// occupied ones, and any orbitals from na to n_o - 1 take no part, so their rows and columns in A
// and B stay zero.
pt2_pair_phase pt2_pairs(const pt2_pair_inputs& in) {
  const nddo_second_order_args& a = in.a;
  const int n_o = a.n_o, n_v = a.n_v, n = n_o + n_v, nb = a.nb, ns = a.na - a.nb;
  pt2_pair_phase ph;
  Vec Yd(sz(i64{n} * nb), 0.0), Ys(sz(i64{n} * ns), 0.0), Yv(sz(i64{n} * n_v), 0.0);
  for (int k = 0; k < nb; ++k)
    for (int i = 0; i < n_o; ++i) Yd[at(i, k, n)] = a.C[i64{k} * n_o + i];
  for (int k = 0; k < ns; ++k)
    for (int i = 0; i < n_o; ++i) Ys[at(i, k, n)] = a.C[i64{nb + k} * n_o + i];
  // The v functions start as unit vectors behind the n_o orbital functions, which keeps them
  // orthogonal to the zero-padded orbitals above.
  for (int k = 0; k < n_v; ++k) Yv[at(n_o + k, k, n)] = 1.0;
  Vec ed, es, ev;
  // Each subspace is rotated within itself. This leaves the densities of the spaces unchanged but
  // makes their level operators diagonal, so every amplitude below is a simple quotient instead of
  // the solution of a linear system.
  semicanonical(Yd, ed, ph.Vd, in.Ld, n, nb);
  semicanonical(Ys, es, ph.Vs, in.Ls, n, ns);
  semicanonical(Yv, ev, ph.Vv, in.Lv, n, n_v);
  if (a.print) {
    if (nb > 0) std::printf(" eo=%11.8lf\n", ed[static_cast<std::size_t>(nb - 1)]);
    if (ns > 0) std::printf(" es=%11.8lf\n", es[static_cast<std::size_t>(ns - 1)]);
    if (n_v > 0) std::printf(" ev=%11.8lf %11.8lf\n", ev[0], ev[static_cast<std::size_t>(n_v - 1)]);
  }
  // Flags a level order in which the lowest v level is not above the highest occupied one. For
  // example, ev[0] = -0.30 against a d level of -0.25 adds 2. The counter grows by 2 at most once
  // per call, even if both tests hold, and the calculation continues with the same levels.
  if (a.counter && n_v > 0 &&
      ((nb > 0 && ev[0] <= ed[static_cast<std::size_t>(nb - 1)]) ||
       (ns > 0 && ev[0] <= es[static_cast<std::size_t>(ns - 1)])))
    *a.counter += 2;
  // Taken after the semicanonical calls because Yd, Ys and Yv must already be rotated: amplitudes
  // and level differences have to refer to the same orbitals.
  const Vec Rdv = coupling(Yv, in.Fdv, Yd, n, n_v, nb), Rsv = coupling(Yv, in.Fsv, Ys, n, n_v, ns);
  ph.Tdv.assign(Rdv.size(), 0.0);
  ph.Tsv.assign(Rsv.size(), 0.0);
  double Evo = 0.0, Evs = 0.0;
  for (int i = 0; i < nb; ++i)
    for (int v = 0; v < n_v; ++v) {
      const std::size_t k = at(v, i, n_v);
      // First-order amplitude, minus the coupling over the gap. With R = 0.1 and a gap of 0.5, T =
      // -0.2 and the pair adds 2 * (-0.2) * 0.1 = -0.04; the factor 2 counts both spins of a
      // doubly occupied orbital.
      ph.Tdv[k] = -Rdv[k] / (ev[static_cast<std::size_t>(v)] - ed[static_cast<std::size_t>(i)]);
      Evo += 2.0 * ph.Tdv[k] * Rdv[k];
    }
  for (int i = 0; i < ns; ++i)
    for (int v = 0; v < n_v; ++v) {
      const std::size_t k = at(v, i, n_v);
      // The same quotient for a singly occupied orbital, counted for one spin: R = 0.1 and a gap
      // of 0.5 give -0.02.
      ph.Tsv[k] = -Rsv[k] / (ev[static_cast<std::size_t>(v)] - es[static_cast<std::size_t>(i)]);
      Evs += ph.Tsv[k] * Rsv[k];
    }
  *a.E += Evo + Evs;
  if (a.print) {
    std::printf(" Evo=%16.10lf\n Evs=%16.10lf\n E  =%16.10lf\n", Evo, Evs, *a.E);
    std::fflush(stdout);
  }
  ph.A.assign(sz(i64{n} * n), 0.0);
  ph.B.assign(sz(i64{n} * n), 0.0);
  // The energy -2 R^2 / gap has the derivative 4 T by the spin-averaged coupling, hence 2 T by the
  // coupling of each spin. Storing T in both triangles of A and of B reproduces this 2 T in the
  // trace with the Fock matrix.
  for (int i = 0; i < nb; ++i)
    for (int v = 0; v < n_v; ++v) {
      add_symmetric(ph.A, n_o + v, i, ph.Tdv[at(v, i, n_v)], n);
      add_symmetric(ph.B, n_o + v, i, ph.Tdv[at(v, i, n_v)], n);
    }
  // Singly occupied orbitals are alpha, so their excitations enter A and leave B alone.
  for (int i = 0; i < ns; ++i)
    for (int v = 0; v < n_v; ++v) add_symmetric(ph.A, n_o + v, nb + i, ph.Tsv[at(v, i, n_v)], n);
  return ph;
}

} // namespace

// The levels of all three subspaces come from H, while the couplings come from the Fock matrices.
// The derivative by the levels is therefore kept apart in D2, and Da and Db hold just the coupling
// part.
void nddo_pt2_extra_ortho(const nddo_second_order_args& a) {
  const int n_o = a.n_o, n_v = a.n_v, n = n_o + n_v, na = a.na, nb = a.nb, ns = na - nb;
  const i64 np = i64{n} * (n + 1) / 2;
  // SCF densities minus the reference, and their Fock matrices.
  Vec Da(sz(np), 0.0), Db(sz(np), 0.0);
  occupied_density(Da.data(), a.C, n_o, n_o, na);
  occupied_density(Db.data(), a.C, n_o, n_o, nb);
  // Runs over the v functions too, where the SCF density is zero and the difference is -P0. The
  // two-electron field felt by the v functions depends on these elements.
  for (i64 p = 0; p < np; ++p) {
    Da[static_cast<std::size_t>(p)] -= a.P0[p];
    Db[static_cast<std::size_t>(p)] -= a.P0[p];
  }
  Vec Ga, Gb;
  two_electron_second_order(Ga, Gb, Da.data(), Db.data(), a.V, a.blocks, n, a.coulomb_only);
  Vec Fa(sz(np)), Fb(sz(np));
  for (i64 p = 0; p < np; ++p) {
    Fa[static_cast<std::size_t>(p)] = a.H[p] + Ga[static_cast<std::size_t>(p)];
    Fb[static_cast<std::size_t>(p)] = a.H[p] + Gb[static_cast<std::size_t>(p)];
  }
  const Vec Fad = dense_of(Fa.data(), n), Fbd = dense_of(Fb.data(), n), Hd = dense_of(a.H, n);
  Vec Fav(sz(i64{n} * n));
  for (std::size_t k = 0; k < Fav.size(); ++k) Fav[k] = 0.5 * (Fad[k] + Fbd[k]);
  // Excitations from d couple through the average of both spins, those from s through the alpha
  // Fock matrix alone.
  auto [Vd, Vs, Vv, Tdv, Tsv, A, B] = pt2_pairs({a, Hd, Hd, Hd, Fav, Fad});
  // D2 collects the derivative by the level operator. For R = 0.1 and a gap of 0.5, T = -0.2 and
  // raising the v level changes the energy by 2 T^2 = 0.08 per unit; raising the d level changes
  // it by -0.08, which is why the occupied blocks below carry the opposite sign.
  Vec D2(sz(i64{n} * n), 0.0);
  for (int v = 0; v < n_v; ++v)
    for (int w = 0; w < n_v; ++w) {
      double s = 0.0;
      for (int i = 0; i < nb; ++i) s += 2.0 * Tdv[at(v, i, n_v)] * Tdv[at(w, i, n_v)];
      for (int i = 0; i < ns; ++i) s += Tsv[at(v, i, n_v)] * Tsv[at(w, i, n_v)];
      D2[at(n_o + v, n_o + w, n)] = s;
    }
  for (int i = 0; i < nb; ++i)
    for (int j = 0; j < nb; ++j) {
      double s = 0.0;
      for (int v = 0; v < n_v; ++v) s -= 2.0 * Tdv[at(v, i, n_v)] * Tdv[at(v, j, n_v)];
      D2[at(i, j, n)] = s;
    }
  for (int i = 0; i < ns; ++i)
    for (int j = 0; j < ns; ++j) {
      double s = 0.0;
      for (int v = 0; v < n_v; ++v) s -= Tsv[at(v, i, n_v)] * Tsv[at(v, j, n_v)];
      D2[at(nb + i, nb + j, n)] = s;
    }
  // Back to the orbital basis (U), then to the orthonormal functions (W),
  // collecting the orbital derivative 2 F W D.
  Vec U(sz(i64{n} * n), 0.0), W(sz(i64{n} * n), 0.0);
  // Copies an m x m rotation to the diagonal position off. Blocks never written stay zero in U;
  // this is harmless for unoccupied o orbitals, because the densities have no elements there
  // either.
  auto block = [&](Vec& M, const Vec& src, int off, int m) {
    for (int j = 0; j < m; ++j)
      for (int i = 0; i < m; ++i) M[at(off + i, off + j, n)] = src[at(i, j, m)];
  };
  block(U, Vd, 0, nb);
  block(U, Vs, nb, ns);
  block(U, Vv, n_o, n_v);
  // W = diag(C, 1) maps orbitals and v functions to the orthonormal basis, with C in the leading
  // n_o x n_o corner.
  for (int j = 0; j < n_o; ++j)
    for (int i = 0; i < n_o; ++i) W[at(i, j, n)] = a.C[i64{j} * n_o + i];
  for (int k = 0; k < n_v; ++k) W[at(n_o + k, n_o + k, n)] = 1.0;
  // Lc is an output that is summed over the three densities below, so it has to start from zero
  // here.
  std::fill(a.Lc, a.Lc + i64{n_o} * n_o, 0.0);
  Vec M(sz(i64{n} * n)), T(sz(i64{n} * n)), FM(sz(i64{n} * n));
  Vec* dens[3] = {&A, &B, &D2};
  const Vec* ops[3] = {&Fad, &Fbd, &Hd};
  double* outs[3] = {a.Da, a.Db, a.D2};
  for (int q = 0; q < 3; ++q) {
    Vec& D = *dens[q];
    // A, B and D2 are transformed in place, first out of the semicanonical basis and then through
    // W. They must not be read as semicanonical densities after this loop.
    mm(T.data(), U.data(), false, D.data(), false, n, n, n, 1.0, 0.0);
    mm(D.data(), T.data(), false, U.data(), true, n, n, n, 1.0, 0.0);
    mm(M.data(), W.data(), false, D.data(), false, n, n, n, 1.0, 0.0);
    mm(D.data(), M.data(), false, W.data(), true, n, n, n, 1.0, 0.0);
    // M is W D at this point. For symmetric F and D the derivative of tr(F W D W^T) by W is 2 F W
    // D, and the leading n_o x n_o corner of it is the part that belongs to C.
    mm(FM.data(), ops[q]->data(), false, M.data(), false, n, n, n, 2.0, 0.0);
    for (int j = 0; j < n_o; ++j)
      for (int i = 0; i < n_o; ++i) a.Lc[i64{j} * n_o + i] += FM[at(i, j, n)];
    pack_into(outs[q], D, n);
  }
  // The orbital terms through the SCF densities in the Fock matrices.
  two_electron_second_order(Ga, Gb, a.Da, a.Db, a.V, a.blocks, n, a.coulomb_only);
  // The coupling energy also depends on C through the SCF density inside the Fock matrices. By the
  // symmetry of the two-electron operator, tr(D G(dP)) = tr(G(D) dP), so one build from the
  // response densities replaces a build per orbital change. Only occupied columns of C form P,
  // hence nocc = na for alpha and nb for beta.
  for (int s = 0; s < 2; ++s) {
    const Vec& G = s == 0 ? Ga : Gb;
    const int nocc = s == 0 ? na : nb;
    for (int k = 0; k < nocc; ++k)
      for (int i = 0; i < n_o; ++i) {
        double v = 0.0;
        for (int j = 0; j < n_o; ++j) v += G[static_cast<std::size_t>(pk_second_order(i, j))] * a.C[i64{k} * n_o + j];
        a.Lc[i64{k} * n_o + i] += 2.0 * v;
      }
  }
}

namespace {

// The response equations of the rotation SCF for the target derivative A
// (n x n, like C): preconditioned conjugate gradients over the s-d, v-d and
// v-s rotations with the orbital-basis Fock matrices Fa, Fb (dense n x n)
// and the two-electron response g2 of orbital-basis density changes;
// returns the relaxed densities over the orbitals (dense n x n, alpha then
// beta).
struct ResponseProblem {
  // The pointers are borrowed: the caller keeps the orbitals, levels, target and Fock matrices
  // alive while solve_response runs.
  int n = 0, na = 0, nb = 0, print = 0;
  const double* C = nullptr;
  const double* e = nullptr;
  const double* A = nullptr;
  const Vec* Fa = nullptr;
  const Vec* Fb = nullptr;
  // Takes packed alpha and beta density changes and returns their packed fields. It is called with
  // empty output vectors, so an implementation must size them itself.
  std::function<void(Vec&, Vec&, const double*, const double*)> g2;
};

// Minimises along successively conjugate directions in the space of non-redundant rotations.
// Rotations within the d, s or v space are left out because they do not change the SCF energy.
std::pair<Vec, Vec> solve_response(const ResponseProblem& a) {
  const int n = a.n, na = a.na, nb = a.nb, ns = na - nb, nv = n - na;
  const i64 np = i64{n} * (n + 1) / 2;
  Vec Cd(a.C, a.C + i64{n} * n);
  const Vec Fmo_a = [&] {
    const Vec& F = *a.Fa;
    Vec T(sz(i64{n} * n)), R(sz(i64{n} * n));
    mm(T.data(), F.data(), false, Cd.data(), false, n, n, n, 1.0, 0.0);
    mm(R.data(), Cd.data(), true, T.data(), false, n, n, n, 1.0, 0.0);
    return R;
  }();
  const Vec Fmo_b = [&] {
    const Vec& F = *a.Fb;
    Vec T(sz(i64{n} * n)), R(sz(i64{n} * n));
    mm(T.data(), F.data(), false, Cd.data(), false, n, n, n, 1.0, 0.0);
    mm(R.data(), Cd.data(), true, T.data(), false, n, n, n, 1.0, 0.0);
    return R;
  }();
  // MO blocks: F(p, q) with p, q orbital indices.
  auto fa = [&](int p, int q) { return Fmo_a[at(p, q, n)]; };
  auto fb = [&](int p, int q) { return Fmo_b[at(p, q, n)]; };
  // Length of the rotation vector: ns*nb + nv*nb + nv*ns. With n = 5, na = 3, nb = 2 there are ns
  // = 1 and nv = 2, so m = 8.
  const int m = nv * na + ns * nb;
  const std::size_t ms = sz(m);
  // The s-d block comes first, then v-d, then v-s. In the example above they start at 0, 2 and 6,
  // and the last element vs(1, 0) is 7.
  const int o_vd = ns * nb, o_vs = (ns + nv) * nb;
  auto sd = [&](int s, int d) { return static_cast<std::size_t>(d * ns + s); };
  auto vd = [&](int v, int d) { return static_cast<std::size_t>(o_vd + d * nv + v); };
  auto vs = [&](int v, int s) { return static_cast<std::size_t>(o_vs + s * nv + v); };
  // Right-hand side.
  Vec R(ms, 0.0);
  // Only the antisymmetric part of C^T A counts, since a rotation mixes p into q and q into p with
  // opposite signs. Exchanging p and q flips the sign, so the order higher, lower orbital must
  // agree with that of the operator below.
  auto ctA = [&](int p, int q) { // C_p^T A_q - A_p^T C_q
    double s = 0.0;
    for (int i = 0; i < n; ++i)
      s += a.C[i64{p} * n + i] * a.A[i64{q} * n + i] - a.A[i64{p} * n + i] * a.C[i64{q} * n + i];
    return s;
  };
  for (int d = 0; d < nb; ++d)
    for (int s = 0; s < ns; ++s) R[sd(s, d)] = ctA(nb + s, d);
  for (int d = 0; d < nb; ++d)
    for (int v = 0; v < nv; ++v) R[vd(v, d)] = ctA(na + v, d);
  for (int s = 0; s < ns; ++s)
    for (int v = 0; v < nv; ++v) R[vs(v, s)] = ctA(na + v, nb + s);
  // The response operator on a direction z.
  auto apply = [&](const Vec& z, Vec& Ap) {
    Ap.assign(ms, 0.0);
    for (int d = 0; d < nb; ++d)
      for (int s = 0; s < ns; ++s) {
        double t = 0.0;
        // An s-d rotation changes just the beta occupation, so its own block uses the beta Fock
        // matrix. The further terms connect it with v-d and v-s rotations, which share an orbital
        // with it.
        for (int u = 0; u < ns; ++u) t += fb(nb + s, nb + u) * z[sd(u, d)];
        for (int u = 0; u < nb; ++u) t -= z[sd(s, u)] * fb(u, d);
        for (int v = 0; v < nv; ++v)
          t += (fb(na + v, nb + s) + 0.5 * fa(na + v, nb + s)) * z[vd(v, d)] +
               0.5 * z[vs(v, s)] * (fb(na + v, d) - fa(na + v, d));
        Ap[sd(s, d)] = t;
      }
    for (int d = 0; d < nb; ++d)
      for (int v = 0; v < nv; ++v) {
        double t = 0.0;
        // A v-d rotation moves both spins, so its block has the sum of the two Fock matrices; its
        // diagonal is about twice the level gap, a factor the preconditioner has to undo.
        for (int w = 0; w < nv; ++w) t += (fa(na + v, na + w) + fb(na + v, na + w)) * z[vd(w, d)];
        for (int u = 0; u < nb; ++u) t -= z[vd(v, u)] * (fa(u, d) + fb(u, d));
        for (int s = 0; s < ns; ++s)
          t += (fb(na + v, nb + s) + 0.5 * fa(na + v, nb + s)) * z[sd(s, d)] -
               z[vs(v, s)] * (fa(nb + s, d) + 0.5 * fb(nb + s, d));
        Ap[vd(v, d)] = t;
      }
    for (int s = 0; s < ns; ++s)
      for (int v = 0; v < nv; ++v) {
        double t = 0.0;
        // A v-s rotation moves alpha alone, so its block uses the alpha Fock matrix. The cross
        // terms here mirror those of the other two blocks; conjugate gradients need this symmetry,
        // so a change in one block needs its partner changed too.
        for (int w = 0; w < nv; ++w) t += fa(na + v, na + w) * z[vs(w, s)];
        for (int u = 0; u < ns; ++u) t -= z[vs(v, u)] * fa(nb + u, nb + s);
        for (int d = 0; d < nb; ++d)
          t += 0.5 * (fb(na + v, d) - fa(na + v, d)) * z[sd(s, d)] -
               z[vd(v, d)] * (fa(nb + s, d) + 0.5 * fb(nb + s, d));
        Ap[vs(v, s)] = t;
      }
    // Two-electron terms through the density change of the rotation.
    Vec U(sz(i64{n} * na), 0.0);
    // Column d of U is the first-order change of orbital d: it gains s and v orbitals with the
    // rotation amplitudes as weights.
    for (int d = 0; d < nb; ++d)
      for (int i = 0; i < n; ++i) {
        double t = 0.0;
        for (int s = 0; s < ns; ++s) t += a.C[i64{nb + s} * n + i] * z[sd(s, d)];
        for (int v = 0; v < nv; ++v) t += a.C[i64{na + v} * n + i] * z[vd(v, d)];
        U[at(i, d, n)] = t;
      }
    for (int s = 0; s < ns; ++s)
      for (int i = 0; i < n; ++i) {
        double t = 0.0;
        // Minus sign because the rotation is antisymmetric: what orbital d gains from s, orbital s
        // loses towards d.
        for (int d = 0; d < nb; ++d) t -= a.C[i64{d} * n + i] * z[sd(s, d)];
        for (int v = 0; v < nv; ++v) t += a.C[i64{na + v} * n + i] * z[vs(v, s)];
        U[at(i, nb + s, n)] = t;
      }
    Vec dA(sz(np)), dB(sz(np));
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) {
        double ta = 0.0, tb = 0.0;
        // The density change is U C^T + C U^T over the occupied columns, na for alpha and the
        // first nb for beta. In the alpha sum the s-d contributions of columns d and s cancel,
        // since both orbitals are occupied there.
        for (int k = 0; k < na; ++k) {
          const double t = U[at(i, k, n)] * a.C[i64{k} * n + j] + a.C[i64{k} * n + i] * U[at(j, k, n)];
          ta += t;
          if (k < nb) tb += t;
        }
        dA[static_cast<std::size_t>(pk_second_order(i, j))] = ta;
        dB[static_cast<std::size_t>(pk_second_order(i, j))] = tb;
      }
    Vec Gx, Gy;
    a.g2(Gx, Gy, dA.data(), dB.data());
    // Matrix element of a packed field between two orbitals, a double loop over the n functions
    // for every rotation.
    auto cgc = [&](const Vec& G, int p, int q) {
      double t = 0.0;
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
          t += a.C[i64{p} * n + i] * G[static_cast<std::size_t>(pk_second_order(i, j))] * a.C[i64{q} * n + j];
      return t;
    };
    for (int d = 0; d < nb; ++d) {
      // Follows the spins that each rotation moves: beta for s-d, both for v-d, alpha for v-s.
      for (int s = 0; s < ns; ++s) Ap[sd(s, d)] += cgc(Gy, nb + s, d);
      for (int v = 0; v < nv; ++v) Ap[vd(v, d)] += cgc(Gx, na + v, d) + cgc(Gy, na + v, d);
    }
    for (int s = 0; s < ns; ++s)
      for (int v = 0; v < nv; ++v) Ap[vs(v, s)] += cgc(Gx, na + v, nb + s);
  };
  // Preconditioned conjugate gradients for A x = -R.
  Vec x(ms, 0.0), r = R, p_prev(ms), Ap_prev(ms), Ap;
  const double* e = a.e;
  // At most 64 steps; running out of them is not reported, and the last x is used. With no
  // rotations (m = 0) the loop is skipped and the densities below are plain occupations.
  for (int it = 0; it < 64 && m > 0; ++it) {
    Vec z(ms, 0.0);
    // Approximates the inverse operator by orbital level gaps, which must not be zero between the
    // spaces. The factor 0.5 for v-d answers the two spins in that block: a gap of 0.4 stands for
    // a diagonal of about 0.8.
    for (int d = 0; d < nb; ++d) {
      for (int s = 0; s < ns; ++s) z[sd(s, d)] = r[sd(s, d)] / (e[nb + s] - e[d]);
      for (int v = 0; v < nv; ++v) z[vd(v, d)] = 0.5 * r[vd(v, d)] / (e[na + v] - e[d]);
    }
    for (int s = 0; s < ns; ++s)
      for (int v = 0; v < nv; ++v) z[vs(v, s)] = r[vs(v, s)] / (e[na + v] - e[nb + s]);
    // Removes the component along the previous direction so that the new one is conjugate to it.
    // One stored direction is enough because the operator is symmetric.
    if (it > 0) {
      double za = 0.0, pa = 0.0;
      for (std::size_t k = 0; k < ms; ++k) {
        za += z[k] * Ap_prev[k];
        pa += p_prev[k] * Ap_prev[k];
      }
      for (std::size_t k = 0; k < ms; ++k) z[k] -= za / pa * p_prev[k];
    }
    double zn = 0.0;
    for (double v : z) zn += v * v;
    zn = std::sqrt(zn);
    // Tested before the division: a zero right-hand side gives a zero direction and leaves here
    // with x = 0, instead of dividing 0 by 0.
    if (zn < 1e-10) break;
    for (double& v : z) v /= zn;
    apply(z, Ap);
    double pr = 0.0, pAp = 0.0;
    for (std::size_t k = 0; k < ms; ++k) {
      pr += z[k] * r[k];
      pAp += z[k] * Ap[k];
    }
    // Step that makes the new residual orthogonal to z: with pr = 0.2 and pAp = 0.5 it is -0.4,
    // and 0.2 - 0.4 * 0.5 = 0.
    const double alpha = -pr / pAp;
    double g = 0.0;
    for (std::size_t k = 0; k < ms; ++k) {
      x[k] += alpha * z[k];
      // r stays equal to R + A x without a second application of the operator, as x started at
      // zero and both are updated with the same step.
      r[k] += alpha * Ap[k];
      g += r[k] * r[k];
    }
    g = std::sqrt(g);
    if (a.print) std::printf(" it=%2d: g=%12.10lf\n", it, g);
    if (g <= 1e-9) break;
    // Saved after the update because the next step needs the direction together with its image
    // under the operator.
    p_prev = z;
    Ap_prev = Ap;
  }
  // Relaxed densities.
  for (double& v : x) v *= 0.5;
  // Occupations on the diagonal plus the halved solution off it. The result thus contains the SCF
  // density itself and is not just a correction to it.
  Vec Ma(sz(i64{n} * n), 0.0), Mb(sz(i64{n} * n), 0.0);
  auto sym = [&](Vec& M, int p, int q, double v) {
    M[at(p, q, n)] = v;
    M[at(q, p, n)] = v;
  };
  for (int k = 0; k < na; ++k) Ma[at(k, k, n)] = 1.0;
  for (int k = 0; k < nb; ++k) Mb[at(k, k, n)] = 1.0;
  for (int d = 0; d < nb; ++d)
    for (int v = 0; v < nv; ++v) {
      // Placement follows the spins again: v-d in both matrices, v-s in alpha, s-d in beta. The
      // index ranges do not overlap, so sym may assign instead of adding.
      sym(Ma, na + v, d, x[vd(v, d)]);
      sym(Mb, na + v, d, x[vd(v, d)]);
    }
  for (int s = 0; s < ns; ++s)
    for (int v = 0; v < nv; ++v) sym(Ma, na + v, nb + s, x[vs(v, s)]);
  for (int d = 0; d < nb; ++d)
    for (int s = 0; s < ns; ++s) sym(Mb, nb + s, d, x[sd(s, d)]);
  return {Ma, Mb};
}

} // namespace

// Works with n functions that carry the orbitals and ne further functions that carry none. The
// response is solved over the first n; the densities, fields and pair density written at the end
// cover all N = n + ne.
void nddo_zvector_orthonormal(const nddo_zvector_args& a) {
  const int n = a.n, N = a.n + a.ne, na = a.na, nb = a.nb;
  const i64 np = i64{n} * (n + 1) / 2, NP = i64{N} * (N + 1) / 2;
  const bool coulomb = a.coulomb_only != 0;
  // Reference quantities over the n orbital-basis functions.
  Vec dPa(sz(NP), 0.0), dPb(sz(NP), 0.0);
  occupied_density(dPa.data(), a.C, n, n, na);
  occupied_density(dPb.data(), a.C, n, n, nb);
  // The subtraction covers the further functions as well, where it leaves -P0. The Fock build over
  // n reads just the leading part, but the pair density at the end needs the rest.
  for (i64 p = 0; p < NP; ++p) {
    dPa[static_cast<std::size_t>(p)] -= a.P0[p];
    dPb[static_cast<std::size_t>(p)] -= a.P0[p];
  }
  Vec Ga, Gb;
  two_electron_second_order(Ga, Gb, dPa.data(), dPb.data(), a.V, a.blocks, n, coulomb);
  Vec Fa(sz(np)), Fb(sz(np));
  for (i64 p = 0; p < np; ++p) {
    Fa[static_cast<std::size_t>(p)] = a.H[p] + Ga[static_cast<std::size_t>(p)];
    Fb[static_cast<std::size_t>(p)] = a.H[p] + Gb[static_cast<std::size_t>(p)];
  }
  const Vec Fad = dense_of(Fa.data(), n), Fbd = dense_of(Fb.data(), n);
  ResponseProblem rp;
  rp.n = n;
  rp.na = na;
  rp.nb = nb;
  rp.print = a.print;
  rp.C = a.C;
  rp.e = a.e;
  rp.A = a.A;
  rp.Fa = &Fad;
  rp.Fb = &Fbd;
  rp.g2 = [&](Vec& Gx, Vec& Gy, const double* dA, const double* dB) {
    two_electron_second_order(Gx, Gy, dA, dB, a.V, a.blocks, n, coulomb);
  };
  const auto [Ma, Mb] = solve_response(rp);
  const Vec Cd(a.C, a.C + i64{n} * n);
  Vec T(sz(i64{n} * n)), Dm(sz(i64{n} * n)), Dp(sz(np));
  for (int spin = 0; spin < 2; ++spin) {
    mm(T.data(), Cd.data(), false, (spin == 0 ? Ma : Mb).data(), false, n, n, n, 1.0, 0.0);
    mm(Dm.data(), T.data(), false, Cd.data(), true, n, n, n, 1.0, 0.0);
    pack_into(Dp.data(), Dm, n);
    double* out = spin == 0 ? a.Da : a.Db;
    // Adds to what Da and Db hold on entry, such as a second-order response density. They must be
    // initialised over all N functions, because the loops below read them in full.
    for (i64 p = 0; p < np; ++p) out[p] += Dp[static_cast<std::size_t>(p)];
  }
  Vec dDa(sz(NP)), dDb(sz(NP));
  for (i64 p = 0; p < NP; ++p) {
    a.P_total[p] = a.Da[p] + a.Db[p];
    dDa[static_cast<std::size_t>(p)] = a.Da[p] - a.P0[p];
    dDb[static_cast<std::size_t>(p)] = a.Db[p] - a.P0[p];
  }
  // Uses the complete relaxed density, including the caller's contribution, over all N functions.
  two_electron_second_order(Ga, Gb, dDa.data(), dDb.data(), a.V, a.blocks, N, coulomb);
  for (i64 p = 0; p < NP; ++p)
    a.G_total[p] = Ga[static_cast<std::size_t>(p)] + Gb[static_cast<std::size_t>(p)];
  // dPs extended over N (zero in the further functions apart from -P0).
  Vec Xa(sz(NP)), Xb(sz(NP));
  // With D - P the change of density, 1/2 dP G dP + (D - P) G dP equals 1/2 dP G (2 dD - dP), so
  // the two-electron energy becomes one product. For dP = 0.5 and dD = 0.6 the factor is 0.7, and
  // 0.5 * 0.5 * 0.7 = 0.175 = 0.125 + 0.05.
  for (i64 p = 0; p < NP; ++p) {
    Xa[static_cast<std::size_t>(p)] = 2.0 * dDa[static_cast<std::size_t>(p)] - dPa[static_cast<std::size_t>(p)];
    Xb[static_cast<std::size_t>(p)] = 2.0 * dDb[static_cast<std::size_t>(p)] - dPb[static_cast<std::size_t>(p)];
  }
  // Without exchange the spins need not be kept apart, so the spin sums are sufficient.
  if (coulomb) {
    Vec S(sz(NP)), Q(sz(NP));
    for (i64 p = 0; p < NP; ++p) {
      S[static_cast<std::size_t>(p)] = dPa[static_cast<std::size_t>(p)] + dPb[static_cast<std::size_t>(p)];
      Q[static_cast<std::size_t>(p)] = Xa[static_cast<std::size_t>(p)] + Xb[static_cast<std::size_t>(p)];
    }
    nddo_pair_density_j(a.V, S.data(), Q.data(), N, a.blocks);
  } else {
    nddo_pair_density_jk(a.V, dPa.data(), dPb.data(), Xa.data(), Xb.data(), N, a.blocks);
  }
}


// Same scheme as for the orthonormal basis, but M carries the orbital basis to the atomic one. It
// works with full densities, so P0, G_total and coulomb_only are not read or written.
void nddo_zvector_overlap(const nddo_zvector_args& a) {
  const int n = a.n, N = a.n + a.ne, na = a.na, nb = a.nb;
  const i64 np = i64{n} * (n + 1) / 2, NP = i64{N} * (N + 1) / 2, nn = i64{n} * n;
  // The leading n x n block of M (leading dimension N).
  Vec Mn(sz(nn));
  // Copied to drop the stride N: with N = 5 and n = 3, element (0, 1) is at 5 in a.M and at 3 in
  // Mn.
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) Mn[at(i, j, n)] = a.M[i + i64{N} * j];
  // Densities transform this way and operators the other way in to_orbital, which keeps tr(P F)
  // equal in both bases. Only the leading n(n+1)/2 elements of out are written.
  auto to_atomic = [&](double* out, const double* Pp) { // M P' M^T, packed
    const Vec D = dense_of(Pp, n);
    Vec T(sz(nn)), R(sz(nn));
    mm(T.data(), Mn.data(), false, D.data(), false, n, n, n, 1.0, 0.0);
    mm(R.data(), T.data(), false, Mn.data(), true, n, n, n, 1.0, 0.0);
    pack_into(out, R, n);
  };
  auto to_orbital = [&](const double* F) { // M^T F M, dense
    const Vec D = dense_of(F, n);
    Vec T(sz(nn)), R(sz(nn));
    mm(T.data(), D.data(), false, Mn.data(), false, n, n, n, 1.0, 0.0);
    mm(R.data(), Mn.data(), true, T.data(), false, n, n, n, 1.0, 0.0);
    return R;
  };
  // SCF densities (orbital and atomic basis, the latter zero-extended to N)
  // and the atomic-basis Fock matrices.
  Vec Ppa(sz(np)), Ppb(sz(np)), Pa(sz(NP), 0.0), Pb(sz(NP), 0.0);
  // Ppa and Ppb are kept in the orbital basis as well, because the W terms further down need them
  // there.
  occupied_density(Ppa.data(), a.C, n, n, na);
  occupied_density(Ppb.data(), a.C, n, n, nb);
  to_atomic(Pa.data(), Ppa.data());
  to_atomic(Pb.data(), Ppb.data());
  Vec Ga, Gb;
  two_electron_second_order(Ga, Gb, Pa.data(), Pb.data(), a.V, a.blocks, n, false);
  Vec Fa(sz(np)), Fb(sz(np));
  for (i64 p = 0; p < np; ++p) {
    Fa[static_cast<std::size_t>(p)] = a.H[p] + Ga[static_cast<std::size_t>(p)];
    Fb[static_cast<std::size_t>(p)] = a.H[p] + Gb[static_cast<std::size_t>(p)];
  }
  const Vec Foa = to_orbital(Fa.data()), Fob = to_orbital(Fb.data());
  ResponseProblem rp;
  rp.n = n;
  rp.na = na;
  rp.nb = nb;
  rp.print = a.print;
  rp.C = a.C;
  rp.e = a.e;
  rp.A = a.A;
  rp.Fa = &Foa;
  rp.Fb = &Fob;
  // The solver works in the orbital basis but V is over atomic functions, so the density change
  // goes out through M and the field comes back through its transpose.
  rp.g2 = [&](Vec& Gx, Vec& Gy, const double* dA, const double* dB) {
    Vec dAa(sz(np)), dBa(sz(np)), Xa, Xb;
    to_atomic(dAa.data(), dA);
    to_atomic(dBa.data(), dB);
    two_electron_second_order(Xa, Xb, dAa.data(), dBa.data(), a.V, a.blocks, n, false);
    Gx.assign(sz(np), 0.0);
    Gy.assign(sz(np), 0.0);
    pack_into(Gx.data(), to_orbital(Xa.data()), n);
    pack_into(Gy.data(), to_orbital(Xb.data()), n);
  };
  const auto [Ma, Mb] = solve_response(rp);
  // Relaxed densities D' = C D C^T, D = M D' M^T; W gains 2 F M D' per spin.
  const Vec Cd(a.C, a.C + nn);
  // W gains the terms below on what the caller's leading block holds
  // (e.g. the derivative of a second-order energy with respect to M).
  Vec W(sz(nn)), Dpd[2], Dat[2];
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) W[at(i, j, n)] = a.W[i + i64{N} * j];
  for (int spin = 0; spin < 2; ++spin) {
    Vec T(sz(nn)), Dm(sz(nn)), FM(sz(nn));
    mm(T.data(), Cd.data(), false, (spin == 0 ? Ma : Mb).data(), false, n, n, n, 1.0, 0.0);
    mm(Dm.data(), T.data(), false, Cd.data(), true, n, n, n, 1.0, 0.0);
    Dpd[spin] = Dm;
    Vec Dp(sz(np));
    pack_into(Dp.data(), Dm, n);
    Dat[spin].assign(sz(np), 0.0);
    to_atomic(Dat[spin].data(), Dp.data());
    const Vec F = dense_of((spin == 0 ? Fa : Fb).data(), n);
    mm(FM.data(), F.data(), false, Mn.data(), false, n, n, n, 1.0, 0.0);
    // The trailing 1.0 accumulates onto W, so the caller's block and the terms of both spins add
    // up. The right factor is the orbital-basis density, because this is a derivative by M.
    mm(W.data(), FM.data(), false, Dm.data(), false, n, n, n, 2.0, 1.0);
    double* out = spin == 0 ? a.Da : a.Db;
    for (i64 p = 0; p < np; ++p) out[p] += Dat[spin][static_cast<std::size_t>(p)];
  }
  for (i64 p = 0; p < NP; ++p) a.P_total[p] = a.Da[p] + a.Db[p];
  // W gains 2 G'(D - P) M P' per spin.
  Vec dDa(sz(np)), dDb(sz(np));
  // Uses Dat and not a.Da, so the density the caller passed in does not enter this term. The
  // energy routines here already put the corresponding term for their response densities into Wx.
  for (i64 p = 0; p < np; ++p) {
    dDa[static_cast<std::size_t>(p)] = Dat[0][static_cast<std::size_t>(p)] - Pa[static_cast<std::size_t>(p)];
    dDb[static_cast<std::size_t>(p)] = Dat[1][static_cast<std::size_t>(p)] - Pb[static_cast<std::size_t>(p)];
  }
  two_electron_second_order(Ga, Gb, dDa.data(), dDb.data(), a.V, a.blocks, n, false);
  // M also enters through the SCF density M P' M^T inside the Fock matrices; the field of D - P
  // with P' on the right gives that part.
  for (int spin = 0; spin < 2; ++spin) {
    const Vec G = dense_of((spin == 0 ? Ga : Gb).data(), n), Pp = dense_of((spin == 0 ? Ppa : Ppb).data(), n);
    Vec GM(sz(nn));
    mm(GM.data(), G.data(), false, Mn.data(), false, n, n, n, 1.0, 0.0);
    mm(W.data(), GM.data(), false, Pp.data(), false, n, n, n, 2.0, 1.0);
  }
  // Only the leading n x n block is written back; the other elements of a.W keep what they held.
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) a.W[i + i64{N} * j] = W[at(i, j, n)];
  // The two-particle density of the gradient.
  Vec Xa(sz(NP)), Xb(sz(NP));
  // Here a.Da is right, with the caller's density included, since the pair density must cover the
  // whole energy. Pa is zero in the further functions, so X there is twice the density passed in.
  for (i64 p = 0; p < NP; ++p) {
    Xa[static_cast<std::size_t>(p)] = 2.0 * a.Da[p] - Pa[static_cast<std::size_t>(p)];
    Xb[static_cast<std::size_t>(p)] = 2.0 * a.Db[p] - Pb[static_cast<std::size_t>(p)];
  }
  // Comes last because a.V is handed over as the destination, after the solver and the field
  // builds have read it as integrals.
  nddo_pair_density_jk(a.V, Pa.data(), Pb.data(), Xa.data(), Xb.data(), N, a.blocks);
}

namespace {

// The open-shell second-order energy over the o orbitals and the v
// functions of a non-orthogonal basis (X orthonormalises it); with_counter
// selects the level check.
void pt2_open(const nddo_second_order_args& a, bool with_counter) {
  // nu counts the unoccupied o orbitals together with the v functions, so unlike pt2_pairs this
  // also includes excitations within the o space.
  const int n_o = a.n_o, n_v = a.n_v, n = n_o + n_v, na = a.na, nb = a.nb, ns = na - nb,
            nu = n - na;
  const x_basis_fock xf = scf_fock_over_x(a);
  const Vec &Xd = xf.Xd, &Fad = xf.Fad, &Fbd = xf.Fbd, &Fpa = xf.Fpa, &Fpb = xf.Fpb, &Fav = xf.Fav;
  // Subspaces: d, s (twice) and u (unoccupied o orbitals, then v functions).
  Vec Yd(sz(i64{n} * nb), 0.0), Ysa(sz(i64{n} * ns), 0.0), Yu(sz(i64{n} * nu), 0.0);
  for (int k = 0; k < nb; ++k)
    for (int i = 0; i < n_o; ++i) Yd[at(i, k, n)] = a.C[i64{k} * n_o + i];
  for (int k = 0; k < ns; ++k)
    for (int i = 0; i < n_o; ++i) Ysa[at(i, k, n)] = a.C[i64{nb + k} * n_o + i];
  // The singly occupied orbitals play two roles: filled in alpha, from which electrons leave, and
  // empty in beta, to which d electrons go. Each role needs its own levels, so the copy is made
  // before the first rotation changes Ysa.
  Vec Ysb = Ysa;
  // With n_o = 4, na = 3 and n_v = 2, column 0 of Yu is orbital 3 and columns 1 and 2 are the v
  // functions.
  for (int k = 0; k < n_o - na; ++k)
    for (int i = 0; i < n_o; ++i) Yu[at(i, k, n)] = a.C[i64{na + k} * n_o + i];
  for (int k = 0; k < n_v; ++k) Yu[at(n_o + k, n_o - na + k, n)] = 1.0;
  Vec ed, esa, esb, eu, Vd, Vsa, Vsb, Vu;
  semicanonical(Yd, ed, Vd, Fav, n, nb);
  semicanonical(Ysa, esa, Vsa, Fpa, n, ns);
  semicanonical(Ysb, esb, Vsb, Fpb, n, ns);
  semicanonical(Yu, eu, Vu, Fav, n, nu);
  if (a.print) {
    if (nb > 0) std::printf(" eo=%11.8lf\n", ed[static_cast<std::size_t>(nb - 1)]);
    if (ns > 0) {
      std::printf(" eb=%11.8lf\n", esb[0]);
      std::printf(" ea=%11.8lf\n", esa[static_cast<std::size_t>(ns - 1)]);
    }
    if (nu > 0) std::printf(" ev=%11.8lf\n", eu[0]);
  }
  // Covers the three gaps that become denominators: u over d, beta s over d, and u over alpha s.
  // The counts are tested first because an empty space has just a placeholder zero as its level.
  // One call adds 2 at most.
  if (with_counter && a.counter &&
      ((nb > 0 && nu > 0 && eu[0] <= ed[static_cast<std::size_t>(nb - 1)]) ||
       (nb > 0 && ns > 0 && esb[0] <= ed[static_cast<std::size_t>(nb - 1)]) ||
       (nu > 0 && ns > 0 && eu[0] <= esa[static_cast<std::size_t>(ns - 1)])))
    *a.counter += 2;
  // Couplings, amplitudes and the energy.
  const Vec Rds = coupling(Ysb, Fpb, Yd, n, ns, nb), Rdu = coupling(Yu, Fav, Yd, n, nu, nb),
            Rsu = coupling(Yu, Fpa, Ysa, n, nu, ns);
  // Quotients and energy for one type of pair; w is the number of spins involved. The energy is
  // added to *E, so the caller starts it at zero.
  auto amplitudes = [&](const Vec& R, const Vec& ea, const Vec& ei, int na_, int ni, double w,
                        double* E) {
    Vec T(R.size(), 0.0);
    for (int i = 0; i < ni; ++i)
      for (int x = 0; x < na_; ++x) {
        const std::size_t k = at(x, i, na_);
        T[k] = -R[k] / (ea[static_cast<std::size_t>(x)] - ei[static_cast<std::size_t>(i)]);
        *E += w * T[k] * R[k];
      }
    return T;
  };
  double Eso = 0.0, Evo = 0.0, Evs = 0.0;
  // Weights 1, 2 and 1: d to s moves a beta electron, d to u either spin, s to u an alpha
  // electron.
  const Vec Tds = amplitudes(Rds, esb, ed, ns, nb, 1.0, &Eso);
  const Vec Tdu = amplitudes(Rdu, eu, ed, nu, nb, 2.0, &Evo);
  const Vec Tsu = amplitudes(Rsu, eu, esa, nu, ns, 1.0, &Evs);
  *a.E += Eso + Evo + Evs;
  if (a.print) {
    std::printf(" Eso=%16.10lf\n Evo=%16.10lf\n Evs=%16.10lf\n E  =%16.10lf\n", Eso, Evo, Evs,
                *a.E);
    std::fflush(stdout);
  }
  // Response densities in the semicanonical basis (d from 0, s from nb, u
  // from na).
  Vec A(sz(i64{n} * n), 0.0), B(sz(i64{n} * n), 0.0);
  auto put = [&](Vec& M, int r, int c, double v) {
    M[at(r, c, n)] += v;
    if (r != c) M[at(c, r, n)] += v;
  };
  for (int i = 0; i < nb; ++i)
    for (int x = 0; x < nu; ++x) {
      put(A, na + x, i, Tdu[at(x, i, nu)]);
      put(B, na + x, i, Tdu[at(x, i, nu)]);
    }
  for (int i = 0; i < ns; ++i)
    for (int x = 0; x < nu; ++x) put(A, na + x, nb + i, Tsu[at(x, i, nu)]);
  // Beta only, since the alpha s orbitals are already filled.
  for (int i = 0; i < nb; ++i)
    for (int x = 0; x < ns; ++x) put(B, nb + x, i, Tds[at(x, i, ns)]);
  // (u,u) = T_du T_du^T + T_su T_su^T / 2 in both.
  for (int x = 0; x < nu; ++x)
    for (int y = 0; y < nu; ++y) {
      double s = 0.0;
      for (int i = 0; i < nb; ++i) s += Tdu[at(x, i, nu)] * Tdu[at(y, i, nu)];
      // The u levels belong to the averaged Fock matrix, so their derivative is split evenly
      // between the spins: T^2 each for a d pair (2 T^2 in total) and T^2 / 2 each for an s pair.
      // T = -0.2 gives 0.04 and 0.02.
      for (int i = 0; i < ns; ++i) s += 0.5 * Tsu[at(x, i, nu)] * Tsu[at(y, i, nu)];
      A[at(na + x, na + y, n)] = B[at(na + x, na + y, n)] = s;
    }
  // (d,d) = -T_du^T T_du - T_ds^T T_ds / 2 in both.
  for (int i = 0; i < nb; ++i)
    for (int j = 0; j < nb; ++j) {
      double s = 0.0;
      for (int x = 0; x < nu; ++x) s -= Tdu[at(x, i, nu)] * Tdu[at(x, j, nu)];
      for (int x = 0; x < ns; ++x) s -= 0.5 * Tds[at(x, i, ns)] * Tds[at(x, j, ns)];
      A[at(i, j, n)] = B[at(i, j, n)] = s;
    }
  // (s,s): -T_su^T T_su in Da, +T_ds T_ds^T in Db.
  for (int x = 0; x < ns; ++x)
    for (int y = 0; y < ns; ++y) {
      // The s levels belong to one spin each, so nothing is halved here. Alpha s loses electrons
      // and beta s gains them. Taken over A and B together, the traces of the diagonal blocks
      // cancel, so the response moves electrons without changing their number.
      double sa = 0.0, sb = 0.0;
      for (int v = 0; v < nu; ++v) sa -= Tsu[at(v, x, nu)] * Tsu[at(v, y, nu)];
      for (int i = 0; i < nb; ++i) sb += Tds[at(x, i, ns)] * Tds[at(y, i, ns)];
      A[at(nb + x, nb + y, n)] = sa;
      B[at(nb + x, nb + y, n)] = sb;
    }
  // Back to the orthonormal basis (U, with the s rotation of each spin),
  // then through W = diag(C, 1) and X to the atom functions, collecting the
  // derivatives with respect to C (2 F' W D) and X (2 F X D).
  auto block = [&](Vec& M, const Vec& src, int off, int m) {
    for (int j = 0; j < m; ++j)
      for (int i = 0; i < m; ++i) M[at(off + i, off + j, n)] = src[at(i, j, m)];
  };
  Vec Ua(sz(i64{n} * n), 0.0), Ub, W(sz(i64{n} * n), 0.0);
  block(Ua, Vd, 0, nb);
  block(Ua, Vu, na, nu);
  // Copied once the d and u rotations are in place and before the s block, so the two matrices
  // differ in the s rotation alone.
  Ub = Ua;
  block(Ua, Vsa, nb, ns);
  block(Ub, Vsb, nb, ns);
  for (int j = 0; j < n_o; ++j)
    for (int i = 0; i < n_o; ++i) W[at(i, j, n)] = a.C[i64{j} * n_o + i];
  for (int k = 0; k < n_v; ++k) W[at(n_o + k, n_o + k, n)] = 1.0;
  std::fill(a.Lc, a.Lc + i64{n_o} * n_o, 0.0);
  std::fill(a.Wx, a.Wx + i64{n} * n, 0.0);
  Vec M(sz(i64{n} * n)), T(sz(i64{n} * n)), FM(sz(i64{n} * n));
  Vec* dens[2] = {&A, &B};
  const Vec* U[2] = {&Ua, &Ub};
  const Vec* Fp[2] = {&Fpa, &Fpb};
  const Vec* F[2] = {&Fad, &Fbd};
  double* outs[2] = {a.Da, a.Db};
  for (int q = 0; q < 2; ++q) {
    Vec& D = *dens[q];
    mm(T.data(), U[q]->data(), false, D.data(), false, n, n, n, 1.0, 0.0);
    mm(D.data(), T.data(), false, U[q]->data(), true, n, n, n, 1.0, 0.0);
    mm(M.data(), W.data(), false, D.data(), false, n, n, n, 1.0, 0.0);
    mm(D.data(), M.data(), false, W.data(), true, n, n, n, 1.0, 0.0);
    // Must come before the next product, which reuses M for X D; here M still holds W D in the
    // orthonormal basis.
    mm(FM.data(), Fp[q]->data(), false, M.data(), false, n, n, n, 2.0, 0.0);
    for (int j = 0; j < n_o; ++j)
      for (int i = 0; i < n_o; ++i) a.Lc[i64{j} * n_o + i] += FM[at(i, j, n)];
    mm(M.data(), Xd.data(), false, D.data(), false, n, n, n, 1.0, 0.0);
    mm(D.data(), M.data(), false, Xd.data(), true, n, n, n, 1.0, 0.0);
    // Adds up over both spins, with the atomic-basis Fock matrix because X acts on the atom
    // functions from that side.
    mm(a.Wx, F[q]->data(), false, M.data(), false, n, n, n, 2.0, 1.0);
    pack_into(outs[q], D, n);
  }
  // The orbital terms through the SCF densities in the Fock matrices.
  Vec Ga, Gb;
  two_electron_second_order(Ga, Gb, a.Da, a.Db, a.V, a.blocks, n, false);
  for (int s = 0; s < 2; ++s) {
    const int nocc = s == 0 ? na : nb;
    // A spin without electrons contributes nothing, and the products are not called with an empty
    // dimension.
    if (nocc < 1 || n_o < 1) continue;
    const Vec G = dense_of((s == 0 ? Ga : Gb).data(), n);
    Vec GX(sz(i64{n} * n_o)), Mo(sz(i64{n} * nocc));
    // Just the first n_o columns of X enter, as the SCF density has no part in the v functions;
    // columns of Wx beyond n_o are therefore not touched by this term.
    mm(GX.data(), G.data(), false, Xd.data(), false, n, n, n_o, 1.0, 0.0);
    mm(Mo.data(), GX.data(), false, a.C, false, n, n_o, nocc, 1.0, 0.0);
    // Wx[:, 0..n_o-1] += 2 M C_occ^T; Lc[:, 0..nocc-1] += 2 X_o^T M.
    mm(a.Wx, Mo.data(), false, a.C, true, n, nocc, n_o, 2.0, 1.0);
    mm(a.Lc, Xd.data(), true, Mo.data(), false, n_o, n, nocc, 2.0, 1.0);
  }
}

// The second-order energy of the v functions alone over a non-orthogonal
// basis: levels semicanonical in the operator P' = X^T P X (nonorth) or in
// the spin-averaged Fock matrix with the alpha one for the singly occupied
// orbitals (spin); pairs d->v and s->v.
void pt2_extra_with_x(const nddo_second_order_args& a, bool spin) {
  const int n_o = a.n_o, n_v = a.n_v, n = n_o + n_v, na = a.na, nb = a.nb, ns = na - nb;
  const x_basis_fock xf = scf_fock_over_x(a);
  const Vec &Xd = xf.Xd, &Fad = xf.Fad, &Fbd = xf.Fbd, &Fpa = xf.Fpa, &Fpb = xf.Fpb, &Fav = xf.Fav;
  // The spin variant leaves these empty and never reads a.P.
  const Vec Pd = spin ? Vec() : dense_of(a.P, n);
  const Vec Pp = spin ? Vec() : orthonormal_of(Xd, Pd, n);
  // Both arms of each conditional are const vectors of the same type, so the expression refers to
  // the matrix itself. A mismatch would create a temporary copy.
  auto [Vd, Vs, Vv, Tdv, Tsv, A, B] =
      pt2_pairs({a, spin ? Fav : Pp, spin ? Fpa : Pp, spin ? Fav : Pp, Fav, Fpa});
  Vec D2(sz(i64{n} * n), 0.0);
  // The level terms: in D2 (nonorth, the derivative by P) or in both spin
  // densities (spin, the levels being Fock matrix levels).
  const double wd = spin ? 1.0 : 2.0, ws = spin ? 0.5 : 1.0;
  // In the spin variant the level terms join the coupling terms in A, and are copied to B where
  // the level is spin averaged; otherwise they go to D2. The weights halve accordingly, so that A
  // and B together give the same 2 T^2 for d pairs and T^2 for s pairs.
  Vec& Lvv = spin ? A : D2;
  Vec& Ldd = spin ? A : D2;
  for (int v = 0; v < n_v; ++v)
    for (int w = 0; w < n_v; ++w) {
      double t = 0.0;
      for (int i = 0; i < nb; ++i) t += wd * Tdv[at(v, i, n_v)] * Tdv[at(w, i, n_v)];
      for (int i = 0; i < ns; ++i) t += ws * Tsv[at(v, i, n_v)] * Tsv[at(w, i, n_v)];
      Lvv[at(n_o + v, n_o + w, n)] = t;
      if (spin) B[at(n_o + v, n_o + w, n)] = t;
    }
  for (int i = 0; i < nb; ++i)
    for (int j = 0; j < nb; ++j) {
      double t = 0.0;
      for (int v = 0; v < n_v; ++v) t -= wd * Tdv[at(v, i, n_v)] * Tdv[at(v, j, n_v)];
      Ldd[at(i, j, n)] = t;
      if (spin) B[at(i, j, n)] = t;
    }
  for (int i = 0; i < ns; ++i)
    for (int j = 0; j < ns; ++j) {
      // Full weight in both variants: with spin, the s level is an alpha level, so the term goes
      // to A and has no beta counterpart.
      double t = 0.0;
      for (int v = 0; v < n_v; ++v) t -= Tsv[at(v, i, n_v)] * Tsv[at(v, j, n_v)];
      (spin ? A : D2)[at(nb + i, nb + j, n)] = t;
    }
  auto block = [&](Vec& M, const Vec& src, int off, int m) {
    for (int j = 0; j < m; ++j)
      for (int i = 0; i < m; ++i) M[at(off + i, off + j, n)] = src[at(i, j, m)];
  };
  Vec U(sz(i64{n} * n), 0.0), W(sz(i64{n} * n), 0.0);
  block(U, Vd, 0, nb);
  block(U, Vs, nb, ns);
  block(U, Vv, n_o, n_v);
  for (int j = 0; j < n_o; ++j)
    for (int i = 0; i < n_o; ++i) W[at(i, j, n)] = a.C[i64{j} * n_o + i];
  for (int k = 0; k < n_v; ++k) W[at(n_o + k, n_o + k, n)] = 1.0;
  std::fill(a.Lc, a.Lc + i64{n_o} * n_o, 0.0);
  std::fill(a.Wx, a.Wx + i64{n} * n, 0.0);
  Vec M(sz(i64{n} * n)), T(sz(i64{n} * n)), FM(sz(i64{n} * n));
  // The spin variant stops after A and B, so a.D2 is neither written nor needed there, and the
  // empty Pp and Pd are never used.
  const int count = spin ? 2 : 3;
  Vec* dens[3] = {&A, &B, &D2};
  const Vec* Fp[3] = {&Fpa, &Fpb, &Pp};
  const Vec* F[3] = {&Fad, &Fbd, &Pd};
  double* outs[3] = {a.Da, a.Db, a.D2};
  for (int q = 0; q < count; ++q) {
    Vec& D = *dens[q];
    mm(T.data(), U.data(), false, D.data(), false, n, n, n, 1.0, 0.0);
    mm(D.data(), T.data(), false, U.data(), true, n, n, n, 1.0, 0.0);
    mm(M.data(), W.data(), false, D.data(), false, n, n, n, 1.0, 0.0);
    mm(D.data(), M.data(), false, W.data(), true, n, n, n, 1.0, 0.0);
    // The first use of M, as W D, gives the derivative by C; the product after it turns M into X D
    // for the derivative by X, so the two steps cannot be exchanged.
    mm(FM.data(), Fp[q]->data(), false, M.data(), false, n, n, n, 2.0, 0.0);
    for (int j = 0; j < n_o; ++j)
      for (int i = 0; i < n_o; ++i) a.Lc[i64{j} * n_o + i] += FM[at(i, j, n)];
    mm(M.data(), Xd.data(), false, D.data(), false, n, n, n, 1.0, 0.0);
    mm(D.data(), M.data(), false, Xd.data(), true, n, n, n, 1.0, 0.0);
    mm(a.Wx, F[q]->data(), false, M.data(), false, n, n, n, 2.0, 1.0);
    pack_into(outs[q], D, n);
  }
  Vec Ga, Gb;
  two_electron_second_order(Ga, Gb, a.Da, a.Db, a.V, a.blocks, n, false);
  for (int s2 = 0; s2 < 2; ++s2) {
    const int nocc = s2 == 0 ? na : nb;
    if (nocc < 1 || n_o < 1) continue;
    const Vec G = dense_of((s2 == 0 ? Ga : Gb).data(), n);
    Vec GX(sz(i64{n} * n_o)), Mo(sz(i64{n} * nocc));
    mm(GX.data(), G.data(), false, Xd.data(), false, n, n, n_o, 1.0, 0.0);
    mm(Mo.data(), GX.data(), false, a.C, false, n, n_o, nocc, 1.0, 0.0);
    mm(a.Wx, Mo.data(), false, a.C, true, n, nocc, n_o, 2.0, 1.0);
    mm(a.Lc, Xd.data(), true, Mo.data(), false, n_o, n, nocc, 2.0, 1.0);
  }
}

} // namespace

void nddo_pt2_open(const nddo_second_order_args& a) { pt2_open(a, true); }

void nddo_pt2_open_check(const nddo_second_order_args& a) { pt2_open(a, false); }

void nddo_pt2_extra_nonorth(const nddo_second_order_args& a) { pt2_extra_with_x(a, false); }

void nddo_pt2_extra_spin(const nddo_second_order_args& a) { pt2_extra_with_x(a, true); }

// Compares Da + Db, Wx and Lc of the open-shell energy with central differences, prints both the
// numerical values and the deviations, and returns the largest absolute deviation. H is changed in
// place during the run and each element is restored from its saved value.
double nddo_pt2_numeric_check(double* H, const double* V, const double* X, const double* C,
                              int na, int nb, int n_o, int n_v) {
  const int n = n_o + n_v;
  const i64 np = i64{n} * (n + 1) / 2, nn = i64{n} * n, noo = i64{n_o} * n_o;
  Vec Dnum(sz(np), 0.0), Ynum(sz(nn), 0.0), Znum(sz(noo), 0.0), Da(sz(np)), Db(sz(np)),
      Wx(sz(nn)), Lc(sz(noo)), Xp(X, X + nn), Cp(C, C + noo);
  // Every call overwrites the shared Da, Db, Wx and Lc. After a series of displaced calls they
  // belong to the last displacement, so an undisplaced call must come before they are compared.
  auto energy = [&](const double* h, const double* x, const double* c, int print) {
    double E = 0.0;
    nddo_second_order_args a;
    a.V = V;
    a.H = h;
    a.X = x;
    a.C = c;
    a.Da = Da.data();
    a.Db = Db.data();
    a.Wx = Wx.data();
    a.Lc = Lc.data();
    a.E = &E;
    a.na = na;
    a.nb = nb;
    a.n_o = n_o;
    a.n_v = n_v;
    a.print = print;
    nddo_pt2_open_check(a);
    return E;
  };
  double worst = 0.0;
  // With respect to H (a packed off-diagonal element stands for two).
  for (i64 p = 0, i = 0; i < n; ++i)
    for (i64 j = 0; j <= i; ++j, ++p) {
      const double h = H[p];
      H[p] = h + 1e-5;
      const double Ep = energy(H, X, C, 0);
      H[p] = h - 1e-5;
      const double Em = energy(H, X, C, 0);
      H[p] = h;
      // Changing one packed off-diagonal element moves both (i, j) and (j, i), so the energy
      // responds with twice the density element and the quotient is halved; diagonal elements are
      // taken as they are.
      Dnum[static_cast<std::size_t>(p)] = (0.5 * Ep / 1e-5 - 0.5 * Em / 1e-5) * (i != j ? 0.5 : 1.0);
    }
  // Refreshes the analytic densities at the undisplaced H before the comparison below.
  energy(H, X, C, 1);
  std::puts("D(num):");
  out_print_matrix(Dnum.data(), n, 0, 0);
  for (i64 p = 0; p < np; ++p) {
    Dnum[static_cast<std::size_t>(p)] -= Da[static_cast<std::size_t>(p)] + Db[static_cast<std::size_t>(p)];
    worst = std::max(worst, std::fabs(Dnum[static_cast<std::size_t>(p)]));
  }
  std::puts("D(diff):");
  out_print_matrix(Dnum.data(), n, 0, 0);
  std::fflush(stdout);
  // With respect to X and to C, element by element in storage order.
  auto by_element = [&](Vec& copy, const double* original, i64 count, Vec& num, bool is_x) {
    // The copy is reset from the original for every element, so one displacement is active at a
    // time and the caller's array is not modified. X and C are treated as general matrices,
    // without using any symmetry.
    for (i64 k = 0; k < count; ++k) {
      std::copy(original, original + count, copy.begin());
      copy[static_cast<std::size_t>(k)] = original[k] + 1e-4;
      const double Ep = is_x ? energy(H, copy.data(), C, 0) : energy(H, X, copy.data(), 0);
      copy[static_cast<std::size_t>(k)] = original[k] - 1e-4;
      const double Em = is_x ? energy(H, copy.data(), C, 0) : energy(H, X, copy.data(), 0);
      num[static_cast<std::size_t>(k)] = 0.5 * Ep / 1e-4 - 0.5 * Em / 1e-4;
    }
  };
  by_element(Xp, X, nn, Ynum, true);
  energy(H, X, C, 1);
  std::puts("Y(num):");
  out_print_matrix(Ynum.data(), n, n, 0);
  for (i64 k = 0; k < nn; ++k) {
    Ynum[static_cast<std::size_t>(k)] -= Wx[static_cast<std::size_t>(k)];
    worst = std::max(worst, std::fabs(Ynum[static_cast<std::size_t>(k)]));
  }
  std::puts("Y(diff):");
  out_print_matrix(Ynum.data(), n, n, 0);
  std::fflush(stdout);
  // Xp still holds the last displaced X, which does not matter because these calls take the
  // original X.
  by_element(Cp, C, noo, Znum, false);
  energy(H, X, C, 1);
  std::puts("Z(num):");
  out_print_matrix(Znum.data(), n_o, n_o, 0);
  for (i64 k = 0; k < noo; ++k) {
    Znum[static_cast<std::size_t>(k)] -= Lc[static_cast<std::size_t>(k)];
    worst = std::max(worst, std::fabs(Znum[static_cast<std::size_t>(k)]));
  }
  std::puts("Z(diff):");
  out_print_matrix(Znum.data(), n_o, n_o, 0);
  std::fflush(stdout);
  return worst;
}

} // namespace talvero
