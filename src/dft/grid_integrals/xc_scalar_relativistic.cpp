/*
 * Integrates energy and potential in one pass over a point list that the master broadcasts
 * together with the densities and weights. At each point values_at collects the contributing
 * functions, density_at contracts them with the square density matrices, the functional is
 * evaluated, and potential_at scatters its first derivatives into packed matrices; reductions then
 * leave the totals on the master. One PointValues object and one set of work vectors serve all
 * points, so the counts cL and cS decide which entries are current. The small basis has to be
 * prepared with grid_small_component_basis before the integration.
 */
#include "dft/grid_integrals/xc_scalar_relativistic.hpp"

#include "dft/basis_values/basis_on_grid.hpp"
#include "dft/basis_values/shell_cutoffs.hpp"
#include "dft/functionals/functional_names.hpp"
#include "dft/functionals/xc_evaluator.hpp"
#include "dft/grids/near_atoms.hpp"
#include "molecule/basis_record.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Entry of the second derivative d2/dx_i dx_j in a 10-entry function block.
constexpr int kXcScalarRelativisticD2[3][3] = {{4, 7, 8}, {7, 5, 9}, {8, 9, 6}};

// Takes the indices in either order: (1, 3) is swapped to (3, 1) and gives 3 * 4 / 2 + 1 = 7.
i64 packed(int p, int q) {
  if (p < q) std::swap(p, q);
  return static_cast<i64>(p) * (p + 1) / 2 + q;
}

// The functions of one point: values of the large components with their
// gradients (4 per function), the small components up to second
// derivatives (10 per function).
struct PointValues {
  std::vector<double> L, S;
  // nL and nS hold the basis-function number of each entry, valid up to cL and cS. list has room
  // for all atoms plus the closing -1.
  std::vector<int> nL, nS, offL, offS, list;
  int cL = 0, cS = 0;
  // Both components are sized from one basis, so the small basis must match the large one in nf
  // and natom, as a second copy of it does.
  explicit PointValues(const basis_rec* b)
      : L(4 * static_cast<std::size_t>(b->nf)), S(10 * static_cast<std::size_t>(b->nf)),
        nL(b->nf), nS(b->nf), offL(b->natom + 1), offS(b->natom + 1), list(b->natom + 1) {}
};

void values_at(PointValues& v, const basis_rec* large, const basis_rec* small, const double* p) {
  // Cleared first, so a component with no atom in reach is skipped by the later loops instead of
  // showing the previous point's functions.
  v.cL = v.cS = 0;
  int K = grid_atoms_near_point(v.list.data(), nullptr, large->coords, large->atom_radius2, p, -1,
                                large->natom);
  if (K > 0) {
    v.list[K] = -1;
    v.cL = bfg_basis_values_d1(large, p, v.list.data(), v.L.data(), v.nL.data(), v.offL.data());
  }
  // list can be reused here because the large functions have already been evaluated.
  K = grid_atoms_near_point(v.list.data(), nullptr, small->coords, small->atom_radius2, p, -1,
                            small->natom);
  if (K > 0) {
    v.list[K] = -1;
    v.cS = bfg_basis_values_d2(small, p, v.list.data(), v.S.data(), v.nS.data(), v.offS.data());
  }
}

// Density and gradient (4 doubles) of the density D at the point, D held
// as the full square of n functions (element (p, q) at p n + q); a (cL) and
// b (3 cS) are work: a = D L, b_k = D dS/dx_k.
void density_at(double* out, const double* D, int n, const PointValues& v, double* a, double* b) {
  for (int i = 0; i < v.cL; ++i) {
    const double* Di = D + static_cast<i64>(v.nL[i]) * n;
    double s = 0.0;
    for (int j = 0; j < v.cL; ++j) s += Di[v.nL[j]] * v.L[4 * j];
    a[i] = s;
  }
  for (int i = 0; i < v.cS; ++i) {
    const double* Di = D + static_cast<i64>(v.nS[i]) * n;
    double s0 = 0.0, s1 = 0.0, s2 = 0.0;
    for (int j = 0; j < v.cS; ++j) {
      const double d = Di[v.nS[j]];
      const double* S = v.S.data() + 10 * static_cast<i64>(j);
      // Entries 1 to 3 are the first derivatives; the value in entry 0 plays no part in the
      // small-component density.
      s0 += d * S[1];
      s1 += d * S[2];
      s2 += d * S[3];
    }
    b[3 * i] = s0;
    b[3 * i + 1] = s1;
    b[3 * i + 2] = s2;
  }
  for (int c = 0; c < 4; ++c) out[c] = 0.0;
  for (int i = 0; i < v.cL; ++i) {
    out[0] += v.L[4 * i] * a[i];
    // The factor 2 stands for differentiating either function of the pair and needs a symmetric D.
    // One function with D = 0.5, L = 2 and dL/dx = 0.3 has a = 1, density 2 and gradient 2 * 0.3 *
    // 1 = 0.6.
    for (int d = 0; d < 3; ++d) out[1 + d] += 2.0 * v.L[4 * i + 1 + d] * a[i];
  }
  for (int i = 0; i < v.cS; ++i)
    for (int k = 0; k < 3; ++k) {
      out[0] += 0.25 * v.S[10 * i + 1 + k] * b[3 * i + k];
      // The 1/4 of the pair density doubles to 1/2 for the same reason. The table picks the mixed
      // derivative: k = 0, d = 1 reads entry 7, the xy one.
      for (int d = 0; d < 3; ++d) out[1 + d] += 0.5 * v.S[10 * i + kXcScalarRelativisticD2[k][d]] * b[3 * i + k];
    }
}

// The packed symmetric matrix P of n functions as its full square.
std::vector<double> unpacked_square(const std::vector<double>& P, int n) {
  std::vector<double> F(static_cast<std::size_t>(n) * n);
  for (int p = 0; p < n; ++p)
    for (int q = 0; q <= p; ++q)
      F[static_cast<std::size_t>(p) * n + q] = F[static_cast<std::size_t>(q) * n + p] =
          P[static_cast<std::size_t>(packed(p, q))];
  return F;
}

// F += w (v0 rho_mn + v_g . grad rho_mn) at the point; u (cL), U (3 cS)
// and g (3 cS, the small components' gradients gathered) are work.
void potential_at(double* F, double w, const double* va, const PointValues& v, double* u,
                  double* U, double* g) {
  // Half of the density term goes into u, because each pair below adds L_i u_j and u_i L_j. With w
  // = 1, va[0] = 0.8, no gradient part, L_i = 2 and L_j = 3, the sum is 2 * 1.2 + 0.8 * 3 = 4.8 =
  // 0.8 * 6. The gradient part is not halved, as the two products are the two terms of the product
  // rule.
  for (int i = 0; i < v.cL; ++i) {
    double s = 0.5 * va[0] * v.L[4 * i];
    for (int d = 0; d < 3; ++d) s += va[1 + d] * v.L[4 * i + 1 + d];
    u[i] = w * s;
  }
  for (int i = 0; i < v.cL; ++i) {
    const int p = v.nL[i];
    const i64 row = packed(p, 0);
    const double Li = v.L[4 * i], ui = u[i];
    for (int j = 0; j <= i; ++j) {
      const int q = v.nL[j];
      const double x = Li * u[j] + ui * v.L[4 * j];
      // j <= i visits each pair once, but the function numbers need not ascend along the list, so
      // the larger one is chosen as the row here.
      F[p >= q ? row + q : packed(q, p)] += x;
    }
  }
  for (int i = 0; i < v.cS; ++i)
    for (int k = 0; k < 3; ++k) {
      // The same split with the pair density's 1/4 included: 1/8 for the density term, 1/4 for the
      // gradient term.
      double s = 0.125 * va[0] * v.S[10 * i + 1 + k];
      for (int d = 0; d < 3; ++d) s += 0.25 * va[1 + d] * v.S[10 * i + kXcScalarRelativisticD2[k][d]];
      U[3 * i + k] = w * s;
      g[3 * i + k] = v.S[10 * i + 1 + k];
    }
  for (int i = 0; i < v.cS; ++i) {
    const int p = v.nS[i];
    const i64 row = packed(p, 0);
    const double *gi = g + 3 * i, *Ui = U + 3 * i;
    for (int j = 0; j <= i; ++j) {
      const int q = v.nS[j];
      const double *gj = g + 3 * j, *Uj = U + 3 * j;
      double x = 0.0;
      for (int k = 0; k < 3; ++k) x += gi[k] * Uj[k] + Ui[k] * gj[k];
      F[p >= q ? row + q : packed(q, p)] += x;
    }
  }
}

void bcast(std::vector<double>& x) {
  // The length comes from the local vector, so all processes must enter with equal npts, nf and
  // restricted.
  message(x.data(), static_cast<int>(x.size()), MSG_DOUBLE, 0, 'b');
}

} // namespace

void grid_small_component_basis(basis_rec* basis) {
  std::vector<shell_set_rec*> done;
  for (int a = 0; a < basis->natom; ++a) {
    shell_set_rec* set = basis->sets[a];
    // Atoms may share one shell set, and a second exchange would undo the first; the list of
    // finished sets prevents that. Calling the whole function twice on a basis restores it.
    if (!set || std::find(done.begin(), done.end(), set) != done.end()) continue;
    std::swap(set->c1, set->c2);
    done.push_back(set);
  }
}

void grid_xc_energy_matrices_rel(double* Ex, double* Ec, double* Fa, double* Fb,
                                 const double* Da, const double* Db, basis_rec* large,
                                 basis_rec* small, const double* W, const double* xyz, int npts,
                                 double cutoff, const functional_rec* functional, int restricted) {
  const functional_rec& f = *functional;
  // Any polynomial expansion is refused, including one of type 0.
  if (f.xc_type < 0 || f.xc_type > 1 || f.poly_flag != 0)
    run_not_available("this functional with the scalar-relativistic Hamiltonian (four=1): the"
                      " grid takes the local and gradient-corrected functionals, not the"
                      " polynomial expansions (VGGA, VT2); choose one of those, or four=0");
  const bool master = run_state.master != 0;
  const bool closed = restricted != 0;
  const int n = large->nf;
  const std::size_t np = static_cast<std::size_t>(n) * (n + 1) / 2;
  // For a closed shell the beta vectors stay empty, and each use of them is behind the same test.
  std::vector<double> da(np), db(closed ? 0 : np), w(static_cast<std::size_t>(npts)),
      pts(3 * static_cast<std::size_t>(npts));
  if (master) {
    std::copy(Da, Da + np, da.begin());
    if (!closed) std::copy(Db, Db + np, db.begin());
    std::copy(W, W + npts, w.begin());
    std::copy(xyz, xyz + 3 * static_cast<i64>(npts), pts.begin());
  }
  bcast(da);
  if (!closed) bcast(db);
  bcast(w);
  bcast(pts);
  bfg_shell_cutoff_radii(large, cutoff);
  bfg_shell_cutoff_radii(small, cutoff);

  // The densities as full squares: the per-point sums read rows of them.
  const std::vector<double> sa = unpacked_square(da, n);
  const std::vector<double> sb = closed ? std::vector<double>() : unpacked_square(db, n);
  std::vector<double> fa(np, 0.0), fb(closed ? 0 : np, 0.0);
  std::vector<double> a(n), b(3 * static_cast<std::size_t>(n)), u(n), U(3 * static_cast<std::size_t>(n)),
      g(3 * static_cast<std::size_t>(n));
  PointValues v(large);
  double sums[2] = {0.0, 0.0};
  const bool gga = f.xc_type == 1;
  // Points are dealt round-robin: rank 1 of 4 takes points 1, 5, 9 and so on.
  for (int p = run_state.rank; p < npts; p += run_state.nproc) {
    if (w[p] == 0.0) continue;
    values_at(v, large, small, &pts[3 * static_cast<std::size_t>(p)]);
    if (v.cL == 0 && v.cS == 0) continue;
    // Five slots per spin, of which density_at fills the first four; the last density slot stays
    // zero.
    double ra[5] = {}, rb[5] = {}, va[5] = {}, vb[5] = {};
    density_at(ra, sa.data(), n, v, a.data(), b.data());
    if (closed)
      std::copy(ra, ra + 4, rb);
    else
      density_at(rb, sb.data(), n, v, a.data(), b.data());
    // density_at computes the gradient in every case, so it is cleared for a local functional.
    if (!gga)
      for (int d = 1; d < 4; ++d) ra[d] = rb[d] = 0.0;
    double ex = 0.0, ec = 0.0;
    xc_functional_eval(&ex, &ec, va, vb, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                       nullptr, ra, rb, functional, 1);
    // potential_at adds the gradient terms unconditionally; zeros here keep them out of a local
    // potential.
    if (!gga)
      for (int d = 1; d < 4; ++d) va[d] = vb[d] = 0.0;
    sums[0] += w[p] * ex;
    sums[1] += w[p] * ec;
    potential_at(fa.data(), w[p], va, v, u.data(), U.data(), g.data());
    if (!closed) potential_at(fb.data(), w[p], vb, v, u.data(), U.data(), g.data());
  }
  message(sums, 2, MSG_DOUBLE, 0, '+');
  message(fa.data(), static_cast<int>(np), MSG_DOUBLE, 0, '+');
  if (!closed) message(fb.data(), static_cast<int>(np), MSG_DOUBLE, 0, '+');
  // The other processes hold only partial sums, and their result pointers are not written.
  if (!master) return;
  *Ex = sums[0];
  *Ec = sums[1];
  std::copy(fa.begin(), fa.end(), Fa);
  if (!closed) std::copy(fb.begin(), fb.end(), Fb);
}

} // namespace talvero
