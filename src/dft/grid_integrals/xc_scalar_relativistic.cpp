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
constexpr int kD2[3][3] = {{4, 7, 8}, {7, 5, 9}, {8, 9, 6}};

i64 packed(int p, int q) {
  if (p < q) std::swap(p, q);
  return static_cast<i64>(p) * (p + 1) / 2 + q;
}

// The functions of one point: values of the large components with their
// gradients (4 per function), the small components up to second
// derivatives (10 per function).
struct PointValues {
  std::vector<double> L, S;
  std::vector<int> nL, nS, offL, offS, list;
  int cL = 0, cS = 0;
  explicit PointValues(const basis_rec* b)
      : L(4 * static_cast<std::size_t>(b->nf)), S(10 * static_cast<std::size_t>(b->nf)),
        nL(b->nf), nS(b->nf), offL(b->natom + 1), offS(b->natom + 1), list(b->natom + 1) {}
};

void values_at(PointValues& v, const basis_rec* large, const basis_rec* small, const double* p) {
  v.cL = v.cS = 0;
  int K = grid_atoms_near_point(v.list.data(), nullptr, large->coords, large->atom_radius2, p, -1,
                                large->natom);
  if (K > 0) {
    v.list[K] = -1;
    v.cL = bfg_basis_values_d1(large, p, v.list.data(), v.L.data(), v.nL.data(), v.offL.data());
  }
  K = grid_atoms_near_point(v.list.data(), nullptr, small->coords, small->atom_radius2, p, -1,
                            small->natom);
  if (K > 0) {
    v.list[K] = -1;
    v.cS = bfg_basis_values_d2(small, p, v.list.data(), v.S.data(), v.nS.data(), v.offS.data());
  }
}

// Density and gradient (4 doubles) of the packed density D at the point;
// a (cL) and b (3 cS) are work: a = D L, b_k = D dS/dx_k.
void density_at(double* out, const double* D, const PointValues& v, double* a, double* b) {
  for (int i = 0; i < v.cL; ++i) {
    double s = 0.0;
    for (int j = 0; j < v.cL; ++j) s += D[packed(v.nL[i], v.nL[j])] * v.L[4 * j];
    a[i] = s;
  }
  for (int i = 0; i < v.cS; ++i)
    for (int k = 0; k < 3; ++k) {
      double s = 0.0;
      for (int j = 0; j < v.cS; ++j) s += D[packed(v.nS[i], v.nS[j])] * v.S[10 * j + 1 + k];
      b[3 * i + k] = s;
    }
  for (int c = 0; c < 4; ++c) out[c] = 0.0;
  for (int i = 0; i < v.cL; ++i) {
    out[0] += v.L[4 * i] * a[i];
    for (int d = 0; d < 3; ++d) out[1 + d] += 2.0 * v.L[4 * i + 1 + d] * a[i];
  }
  for (int i = 0; i < v.cS; ++i)
    for (int k = 0; k < 3; ++k) {
      out[0] += 0.25 * v.S[10 * i + 1 + k] * b[3 * i + k];
      for (int d = 0; d < 3; ++d) out[1 + d] += 0.5 * v.S[10 * i + kD2[k][d]] * b[3 * i + k];
    }
}

// F += w (v0 rho_mn + v_g . grad rho_mn) at the point; u (cL) and U (3 cS)
// are work.
void potential_at(double* F, double w, const double* va, const PointValues& v, double* u,
                  double* U) {
  for (int i = 0; i < v.cL; ++i) {
    double s = 0.5 * va[0] * v.L[4 * i];
    for (int d = 0; d < 3; ++d) s += va[1 + d] * v.L[4 * i + 1 + d];
    u[i] = w * s;
  }
  for (int i = 0; i < v.cL; ++i)
    for (int j = 0; j <= i; ++j) {
      const double x = v.L[4 * i] * u[j] + u[i] * v.L[4 * j];
      F[packed(v.nL[i], v.nL[j])] += x;
    }
  for (int i = 0; i < v.cS; ++i)
    for (int k = 0; k < 3; ++k) {
      double s = 0.125 * va[0] * v.S[10 * i + 1 + k];
      for (int d = 0; d < 3; ++d) s += 0.25 * va[1 + d] * v.S[10 * i + kD2[k][d]];
      U[3 * i + k] = w * s;
    }
  for (int i = 0; i < v.cS; ++i)
    for (int j = 0; j <= i; ++j) {
      double x = 0.0;
      for (int k = 0; k < 3; ++k)
        x += v.S[10 * i + 1 + k] * U[3 * j + k] + U[3 * i + k] * v.S[10 * j + 1 + k];
      F[packed(v.nS[i], v.nS[j])] += x;
    }
}

void bcast(std::vector<double>& x) {
  message(x.data(), static_cast<int>(x.size()), MSG_DOUBLE, 0, 'b');
}

} // namespace

void grid_small_component_basis(basis_rec* basis) {
  std::vector<shell_set_rec*> done;
  for (int a = 0; a < basis->natom; ++a) {
    shell_set_rec* set = basis->sets[a];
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
  if (f.xc_type < 0 || f.xc_type > 1 || f.poly_flag != 0)
    run_not_available("scalar-relativistic pair densities of this functional type on the grid"
                      " (grid_xc_energy_matrices)");
  const bool master = run_state.master != 0;
  const bool closed = restricted != 0;
  const int n = large->nf;
  const std::size_t np = static_cast<std::size_t>(n) * (n + 1) / 2;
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

  std::vector<double> fa(np, 0.0), fb(closed ? 0 : np, 0.0);
  std::vector<double> a(n), b(3 * static_cast<std::size_t>(n)), u(n), U(3 * static_cast<std::size_t>(n));
  PointValues v(large);
  double sums[2] = {0.0, 0.0};
  const bool gga = f.xc_type == 1;
  for (int p = run_state.rank; p < npts; p += run_state.nproc) {
    if (w[p] == 0.0) continue;
    values_at(v, large, small, &pts[3 * static_cast<std::size_t>(p)]);
    if (v.cL == 0 && v.cS == 0) continue;
    double ra[5] = {}, rb[5] = {}, va[5] = {}, vb[5] = {};
    density_at(ra, da.data(), v, a.data(), b.data());
    if (closed)
      std::copy(ra, ra + 4, rb);
    else
      density_at(rb, db.data(), v, a.data(), b.data());
    if (!gga)
      for (int d = 1; d < 4; ++d) ra[d] = rb[d] = 0.0;
    double ex = 0.0, ec = 0.0;
    xc_functional_eval(&ex, &ec, va, vb, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                       nullptr, ra, rb, functional, 1);
    if (!gga)
      for (int d = 1; d < 4; ++d) va[d] = vb[d] = 0.0;
    sums[0] += w[p] * ex;
    sums[1] += w[p] * ec;
    potential_at(fa.data(), w[p], va, v, u.data(), U.data());
    if (!closed) potential_at(fb.data(), w[p], vb, v, u.data(), U.data());
  }
  message(sums, 2, MSG_DOUBLE, 0, '+');
  message(fa.data(), static_cast<int>(np), MSG_DOUBLE, 0, '+');
  if (!closed) message(fb.data(), static_cast<int>(np), MSG_DOUBLE, 0, '+');
  if (!master) return;
  *Ex = sums[0];
  *Ec = sums[1];
  std::copy(fa.begin(), fa.end(), Fa);
  if (!closed) std::copy(fb.begin(), fb.end(), Fb);
}

} // namespace talvero
