/*
 * Computes orbital energies with a second-order correction for a basis split into core, valence
 * and virtual classes. The metric is orthonormalised class by class, F is diagonalised inside each
 * class, and the elements of F left between classes enter as squared coupling over energy gap. The
 * same helpers run collectively, with data on the master, or serially on one process, as a small
 * table of kernels selects. In collective use every process must make each call with the same
 * class sizes, while results and printing belong to the master. A separate routine keeps the core
 * functions fixed and also returns the density.
 */
#include "analysis/mbf/class_energies.hpp"

#include "analysis/mbf/class_tables.hpp"
#include "analysis/mbf/mbf_index.hpp"
#include "analysis/mbf/mbf_transforms.hpp"
#include "analysis/mbf/orthonormalize.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/matrix_storage.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using dvec = std::vector<double>;

// The kernels of the class energies: collective (data on the master) or
// serial on the calling process (one training molecule).
struct class_energy_kernels {
  // As used here, the last three integers give the storage of the two factors and the result: 0
  // packed symmetric, 1 dense, -1 dense and transposed. The three before the scale factors are
  // rows, inner size and columns.
  void (*mult)(const double*, const double*, double*, int, int, int, double, double, int, int,
               int) = mat_mult;
  void (*eig)(double*, double*, double*, int) = eig_sym_mpi;
  bool serial = false;
  // True on a process that holds data; elsewhere the work arrays are empty and pointers into them
  // must not be offset.
  bool here() const { return serial || run_state.master; }
};

const class_energy_kernels class_energy_collective{};
// The serial set must not be mixed with collective kernels, since the other processes take no part
// in the call.
const class_energy_kernels class_energy_serial{mat_mult_blocked, eig_sym, true};

dvec master_work_class_energies(std::size_t n, const class_energy_kernels& k = class_energy_collective) {
  return k.here() ? dvec(n) : dvec();
}

// Dense copy (master) of the block rows r0.., columns c0.. of the packed n x n P.
dvec block_of(const double* P, int n, int r0, int c0, int nr, int nc,
              const class_energy_kernels& K = class_energy_collective) {
  dvec B = master_work_class_energies(mbf_sz(nr, nc), K);
  // An empty class gives an empty block and skips the copy.
  if (K.here() && nr > 0 && nc > 0)
    mat_block_copy(const_cast<double*>(P), B.data(), n, n, 0, r0, c0, nr, nc, 1);
  return B;
}

// Collective: dense |M|^(-1) (mode 1) or |M|^(-1/2) (mode 2) of the packed k x k M.
dvec inverse_power(const double* M, int k, int mode,
                   const class_energy_kernels& K = class_energy_collective) {
  dvec out = master_work_class_energies(mbf_sz(k, k), K);
  if (k < 1) return out;
  dvec A = master_work_class_energies(mbf_packed(k), K), V = master_work_class_energies(mbf_sz(k, k), K),
       w = master_work_class_energies(static_cast<std::size_t>(k), K);
  // The eigensolver gets a copy, because M is the caller's constant input.
  if (K.here()) std::copy(M, M + mbf_packed(k), A.begin());
  K.eig(A.data(), V.data(), w.data(), k);
  if (K.here()) {
    // The scaled V stands on both sides of the product, so each side carries half the power: an
    // eigenvalue 4 gives 1/2 * 1/2 = 1/4 in mode 1 and 4^(-1/4) squared = 1/2 in mode 2.
    mat_scale_rows_pow(V.data(), w.data(), k, k, mode);
    // Only a process with data gets here, so the product must be the serial one even in collective
    // use.
    mat_mult_blocked(V.data(), V.data(), out.data(), k, k, k, 1.0, 0.0, 1, -1, 1);
  }
  return out;
}

// Packed (master) of a dense symmetric k x k matrix.
dvec pack(const dvec& D, int k, const class_energy_kernels& K = class_energy_collective) {
  // Reads the lower triangle of D only; the upper one is taken to be equal.
  dvec P = master_work_class_energies(mbf_packed(k), K);
  if (K.here())
    for (int i = 0; i < k; ++i)
      for (int j = 0; j <= i; ++j) P[mbf_packed(i) + j] = D[i + mbf_sz(j, k)];
  return P;
}

// Collective: the class orthonormalisation X (dense n x n, master) of the
// packed metric S of a class-ordered basis.
dvec class_orthonormalize(const double* S, int nc, int no, int nv,
                          const class_energy_kernels& K = class_energy_collective) {
  // Block elimination: U leaves the core as it is, removes the core from the valence and both from
  // the virtuals. U^T S U then has no elements between classes, and its inverse square root mixes
  // functions only within a class. With one core and one valence function of overlap 0.6, Y_co =
  // -0.6 and K_o = 1 - 0.36 = 0.64, so the valence column of X is (-0.75, 1.25).
  const int n = nc + no + nv;
  dvec U = master_work_class_energies(mbf_sz(n, n), K);
  if (K.here())
    for (int i = 0; i < n; ++i) U[i + mbf_sz(i, n)] = 1.0;
  dvec Scc = block_of(S, n, 0, 0, nc, nc, K), Sco = block_of(S, n, 0, nc, nc, no, K),
       Scv = block_of(S, n, 0, nc + no, nc, nv, K), Soo = block_of(S, n, nc, nc, no, no, K),
       Sov = block_of(S, n, nc, nc + no, no, nv, K);
  dvec Scci = inverse_power(pack(Scc, nc, K).data(), nc, 1, K);
  // Ko and Rov start as copies of the overlap blocks because the products below add to them with
  // beta = 1.
  dvec Yco = master_work_class_energies(mbf_sz(nc, no), K), Zcv = master_work_class_energies(mbf_sz(nc, nv), K), Ko = Soo,
       Rov = Sov, Yov = master_work_class_energies(mbf_sz(no, nv), K), Ycv = master_work_class_energies(mbf_sz(nc, nv), K);
  // Y_co = -S_cc^-1 S_co; K_o = S_oo + S_oc Y_co; R_ov = S_ov - S_oc S_cc^-1 S_cv.
  K.mult(Scci.data(), Sco.data(), Yco.data(), nc, nc, no, -1.0, 0.0, 1, 1, 1);
  K.mult(Sco.data(), Yco.data(), Ko.data(), no, nc, no, 1.0, 1.0, -1, 1, 1);
  // Must come before the Y_cv step, which overwrites Scv with S_cv + S_co Y_ov.
  K.mult(Scci.data(), Scv.data(), Zcv.data(), nc, nc, nv, 1.0, 0.0, 1, 1, 1);
  K.mult(Sco.data(), Zcv.data(), Rov.data(), no, nc, nv, -1.0, 1.0, -1, 1, 1);
  dvec Koi = inverse_power(pack(Ko, no, K).data(), no, 1, K);
  K.mult(Koi.data(), Rov.data(), Yov.data(), no, no, nv, -1.0, 0.0, 1, 1, 1);
  // Y_cv = -S_cc^-1 (S_cv + S_co Y_ov).
  K.mult(Sco.data(), Yov.data(), Scv.data(), nc, no, nv, 1.0, 1.0, 1, 1, 1);
  K.mult(Scci.data(), Scv.data(), Ycv.data(), nc, nc, nv, -1.0, 0.0, 1, 1, 1);
  // The three Y blocks go above the unit diagonal, so U is unit upper triangular and hence
  // invertible.
  if (K.here()) {
    for (int j = 0; j < no; ++j)
      for (int i = 0; i < nc; ++i) U[i + mbf_sz(nc + j, n)] = Yco[i + mbf_sz(j, nc)];
    for (int j = 0; j < nv; ++j) {
      for (int i = 0; i < nc; ++i) U[i + mbf_sz(nc + no + j, n)] = Ycv[i + mbf_sz(j, nc)];
      for (int i = 0; i < no; ++i) U[nc + i + mbf_sz(nc + no + j, n)] = Yov[i + mbf_sz(j, no)];
    }
  }
  dvec T = master_work_class_energies(mbf_sz(n, n), K), G = master_work_class_energies(mbf_packed(n), K), X = master_work_class_energies(mbf_sz(n, n), K),
       Gi = master_work_class_energies(mbf_packed(n), K);
  K.mult(S, U.data(), T.data(), n, n, n, 1.0, 0.0, 0, 1, 1);
  K.mult(U.data(), T.data(), G.data(), n, n, n, 1.0, 0.0, -1, 1, 0);
  // The two branches differ in storage: inverse_power returns a dense root, the collective routine
  // a packed one, hence the different flag in the product.
  if (K.serial) {
    const dvec Gd = inverse_power(G.data(), n, 2, K);
    K.mult(U.data(), Gd.data(), X.data(), n, n, n, 1.0, 0.0, 1, 1, 1);
  } else {
    mbf_inverse_sqrt_collective(Gi.data(), G.data(), n);
    K.mult(U.data(), Gi.data(), X.data(), n, n, n, 1.0, 0.0, 1, 0, 1);
  }
  return X;
}

// Class-canonical orbitals of F in the basis and their couplings.
struct class_orbitals {
  // X holds the orbitals as columns and eps their energies, both in the order core, valence,
  // virtual and ascending or not only within a class. Foc, Fvc and Fvo are no x nc, nv x nc and nv
  // x no, with the first letter as the row. All are empty where no data is held.
  dvec X, eps, Foc, Fvc, Fvo;
};

class_orbitals class_canonical(const double* F, const double* S, int nc, int no, int nv,
                               const class_energy_kernels& kern = class_energy_collective) {
  const int n = nc + no + nv;
  class_orbitals r;
  r.X = class_orthonormalize(S, nc, no, nv, kern);
  r.eps = master_work_class_energies(static_cast<std::size_t>(n), kern);
  const int first[3] = {0, nc, nc + no}, size[3] = {nc, no, nv};
  // Diagonalises F in each class by itself. Orbitals of different classes are not mixed, so X
  // stays orthonormal and the couplings between classes survive for the second-order sums.
  for (int K = 0; K < 3; ++K) {
    const int k = size[K];
    if (k < 1) continue;
    double* XK = r.X.data() + (kern.here() ? mbf_sz(n, first[K]) : 0);
    dvec T = master_work_class_energies(mbf_sz(n, k), kern), FK = master_work_class_energies(mbf_packed(k), kern), V = master_work_class_energies(mbf_sz(k, k), kern),
         XV = master_work_class_energies(mbf_sz(n, k), kern);
    kern.mult(F, XK, T.data(), n, n, k, 1.0, 0.0, 0, 1, 1);
    kern.mult(XK, T.data(), FK.data(), k, n, k, 1.0, 0.0, -1, 1, 0);
    kern.eig(FK.data(), V.data(), r.eps.data() + (kern.here() ? first[K] : 0), k);
    // The product needs its own target XV, since XK is still being read; the copy then replaces
    // the class columns in place.
    kern.mult(XK, V.data(), XV.data(), n, k, k, 1.0, 0.0, 1, 1, 1);
    if (kern.here()) std::copy(XV.begin(), XV.end(), XK);
  }
  // Runs after all classes are rotated, so both sides of each coupling are canonical orbitals that
  // match eps.
  auto coupling = [&](dvec& out, int Kr, int Kc) {
    out = master_work_class_energies(mbf_sz(size[Kr], size[Kc]), kern);
    if (size[Kr] < 1 || size[Kc] < 1) return;
    const std::size_t oc = kern.here() ? mbf_sz(n, first[Kc]) : 0,
                      orr = kern.here() ? mbf_sz(n, first[Kr]) : 0;
    dvec T = master_work_class_energies(mbf_sz(n, size[Kc]), kern);
    kern.mult(F, r.X.data() + oc, T.data(), n, n, size[Kc], 1.0, 0.0, 0, 1, 1);
    kern.mult(r.X.data() + orr, T.data(), out.data(), size[Kr], n, size[Kc], 1.0, 0.0, -1, 1, 1);
  };
  coupling(r.Foc, 1, 0);
  coupling(r.Fvc, 2, 0);
  coupling(r.Fvo, 2, 1);
  return r;
}

// Guarded second-order term: a zero gap is counted instead of summed.
double pt2_term(double f, double gap, int* skipped) {
  // f = 0.1 and gap = -0.5 give 0.01 / -0.5 = -0.02. A gap near zero would make the quotient
  // meaningless, so it adds 0 and is reported through the counter.
  if (std::fabs(gap) < mbf_zero_gap) {
    ++*skipped;
    return 0.0;
  }
  return f * f / gap;
}

void report_skipped(int skipped) {
  if (skipped > 0) std::printf(" E2: %d couplings of zero energy gap left out\n", skipped);
}

// E2oc, E2vc, E2vo of one occupied count (master).
void pt2_sums(double s[3], const class_orbitals& r, const double* w, int nc, int no, int nv,
              int nocc, int* skipped) {
  // Adds to s rather than setting it, so two spin counts can share one set of sums; the caller
  // must zero s first.
  if (nocc < 1) return;
  // Number of occupied valence orbitals. With nc = 1, no = 4 and nocc = 3, u = 2: the core couples
  // to the empty valence orbitals 2 and 3, and orbitals 0 and 1 couple to the virtuals. A negative
  // u leaves the whole valence class empty.
  const int u = nocc - nc;
  const double* e = r.eps.data();
  for (int i = 0; i < nc; ++i) {
    for (int a = std::max(u, 0); a < no; ++a)
      s[0] += pt2_term(r.Foc[a + mbf_sz(i, no)], e[i] - e[nc + a], skipped);
    for (int b = 0; b < nv; ++b) s[1] += pt2_term(r.Fvc[b + mbf_sz(i, nv)], e[i] - e[nc + no + b], skipped);
  }
  for (int j = 0; j < std::min(u, no); ++j) {
    double t = 0.0;
    for (int b = 0; b < nv; ++b) t += pt2_term(r.Fvo[b + mbf_sz(j, nv)], e[nc + j] - e[nc + no + b], skipped);
    // Only the valence-virtual sum carries the occupation; the core terms above count with weight
    // 1.
    s[2] += w[nc + j] * t;
  }
}

void print_pt2(double* E, const double s[3], int skipped) {
  const double e2 = s[0] + s[1] + s[2];
  std::printf(" E2oc = %13.10lf\n", s[0]);
  std::printf(" E2vc = %13.10lf\n", s[1]);
  std::printf(" E2vo = %13.10lf\n", s[2]);
  std::printf(" E2   = %13.10lf\n", e2);
  report_skipped(skipped);
  *E += e2;
}

} // namespace

void mbf_class_pt2_energy(double* E, const double* F, const double* S, const double* w, int nc,
                          int no, int nv, int nocc) {
  class_orbitals r = class_canonical(F, S, nc, no, nv);
  // The other processes may leave only after class_canonical, which contains collective products.
  if (!run_state.master) return;
  *E = 0.0;
  for (int i = 0; i < nocc; ++i) *E += w[i] * r.eps[i];
  double s[3] = {0.0, 0.0, 0.0};
  int skipped = 0;
  pt2_sums(s, r, w, nc, no, nv, nocc, &skipped);
  print_pt2(E, s, skipped);
}

void mbf_class_pt2_energy_spins(double* E, const double* F, const double* S, const double* w,
                                int nc, int no, int nv, int na, int nb) {
  class_orbitals r = class_canonical(F, S, nc, no, nv);
  if (!run_state.master) return;
  *E = 0.0;
  // One set of orbitals and weights serves both spins: with na = 3 and nb = 2, orbitals 0 and 1
  // count twice and orbital 2 once.
  for (int i = 0; i < na; ++i) *E += w[i] * r.eps[i];
  for (int i = 0; i < nb; ++i) *E += w[i] * r.eps[i];
  double s[3] = {0.0, 0.0, 0.0};
  int skipped = 0;
  // Both calls add into the same s and skipped, so one total is printed for the two spins.
  pt2_sums(s, r, w, nc, no, nv, na, &skipped);
  pt2_sums(s, r, w, nc, no, nv, nb, &skipped);
  print_pt2(E, s, skipped);
}

void mbf_class_pt2_analysis(double* E, const mbf_class_pt2_args& a) {
  int sizes[3] = {0, 0, 0};
  std::vector<int> zero_store, kept_store;
  std::vector<const int*> zero_rows, kept_rows;
  // Only pointers are stored in mol, so the tables of a, and the local ones made below, must
  // outlive its use.
  mbf_molecule mol;
  mol.tables.lmax = a.lmax;
  mol.tables.n = a.n_l;
  mol.tables.nc = a.c;
  mol.tables.no = a.o;
  mol.tables.nv = a.v;
  mol.tables.count = a.count;
  mol.atoms = a.order;
  mol.natom = a.count;
  if (!a.split) {
    // The core counted into the valence class: no core rows, valence c + o.
    std::size_t total = 0;
    for (int at = 0; at < a.count; ++at) total += static_cast<std::size_t>(std::max(a.lmax[at] + 1, 0));
    // Both stores get their final size before any row pointer is taken; growing them later would
    // leave the rows dangling.
    zero_store.assign(total, 0);
    kept_store.assign(total, 0);
    std::size_t p = 0;
    for (int at = 0; at < a.count; ++at) {
      zero_rows.push_back(zero_store.data() + p);
      kept_rows.push_back(kept_store.data() + p);
      // p runs on across atoms, so each row starts at its atom's l = 0. For lmax = 1 and 0 the
      // rows start at 0 and 2, and a shell with c = 1 and o = 2 is stored as 3.
      for (int l = 0; l <= a.lmax[at]; ++l) kept_store[p++] = a.c[at][l] + a.o[at][l];
    }
    mol.tables.nc = zero_rows.data();
    mol.tables.no = kept_rows.data();
  }
  dvec Sm, Fm, Fbm;
  if (run_state.master) {
    const mbf_class_sizes s = mbf_molecule_sizes(mol);
    sizes[0] = s.nc;
    sizes[1] = s.no;
    sizes[2] = s.nv;
    const std::size_t m = mbf_packed(s.total());
    Sm.assign(m, 0.0);
    Fm.assign(m, 0.0);
    mbf_transform_sym(Sm.data(), a.S, *a.X, nullptr, mol);
    mbf_transform_sym(Fm.data(), a.Fa, *a.X, nullptr, mol);
    if (a.two_spin) {
      Fbm.assign(m, 0.0);
      mbf_transform_sym(Fbm.data(), a.Fb, *a.X, nullptr, mol);
    }
  }
  // The sizes are known only to the master until here, and the collective steps below need them on
  // every process.
  message(sizes, 3, 1, 0, 'b');
  // With two spins each has its own F, weights and orbitals, and the correction is printed once
  // per spin. Otherwise Fa and wa serve both counts.
  if (a.two_spin) {
    double Ea = 0.0, Eb = 0.0;
    mbf_class_pt2_energy(&Ea, Fm.data(), Sm.data(), a.wa, sizes[0], sizes[1], sizes[2], a.na);
    mbf_class_pt2_energy(&Eb, Fbm.data(), Sm.data(), a.wb, sizes[0], sizes[1], sizes[2], a.nb);
    if (run_state.master) *E = Ea + Eb;
  } else {
    mbf_class_pt2_energy_spins(E, Fm.data(), Sm.data(), a.wa, sizes[0], sizes[1], sizes[2], a.na,
                               a.nb);
  }
}

void mbf_class_pt2_energy_molecule(double* E, const double* F, const double* S,
                                   const mbf_block_table& U, const mbf_molecule& mol, int nc, int no,
                                   int nv, int na, int nb, int print) {
  // Serial counterpart for one molecule: it calls no collective routine, uses unit occupations and
  // takes the couplings from the full F in the canonical orbitals.
  const int n = nc + no + nv;
  *E = 0.0;
  if (n < 1) return;
  dvec Fm(mbf_packed(n)), Sm(mbf_packed(n)), T(mbf_sz(n, n)), Fc(mbf_packed(n));
  mbf_transform_sym(Fm.data(), F, U, nullptr, mol);
  mbf_transform_sym(Sm.data(), S, U, nullptr, mol);
  const class_orbitals r = class_canonical(Fm.data(), Sm.data(), nc, no, nv, class_energy_serial);
  // F in the class-canonical orbitals.
  mat_mult_blocked(Fm.data(), r.X.data(), T.data(), n, n, n, 1.0, 0.0, 0, 1, 1);
  mat_mult_blocked(r.X.data(), T.data(), Fc.data(), n, n, n, 1.0, 0.0, -1, 1, 0);
  const double* e = r.eps.data();
  // The counts are clipped to n, so more electrons than orbitals cannot read past eps.
  for (int i = 0; i < std::min(na, n); ++i) *E += e[i];
  for (int i = 0; i < std::min(nb, n); ++i) *E += e[i];
  int skipped = 0;
  double e2c = 0.0, e2o = 0.0;
  for (const int occ : {na, nb}) {
    for (int j = 0; j < n; ++j) {
      // Core rows run for any occ, valence rows only while occupied. With nc = 1, occ = 2 and n =
      // 4, row 0 adds k = 2, 3 to e2c, row 1 adds the same k to e2o, and row 2 ends the loop.
      if (j >= nc && j >= occ) break;
      double& sum = j < nc ? e2c : e2o;
      // If occ is below nc, k can meet j itself, whose gap is zero; the test keeps it out of the
      // skipped count. Pairs within one class add nothing beyond rounding, as F is diagonal there.
      for (int k = std::max(occ, 0); k < n; ++k)
        if (k != j) sum += pt2_term(Fc[mbf_pk(j, k)], e[j] - e[k], &skipped);
    }
  }
  *E += e2c + e2o;
  if (print) {
    std::printf(" E2c = %11.8lf\n", e2c);
    std::printf(" E2o = %11.8lf\n", e2o);
    std::printf("e:\n");
    out_print_matrix(e, 1, n, 0);
    std::printf("C:\n");
    out_print_matrix(r.X.data(), n, n, 0);
    report_skipped(skipped);
  }
}

void mbf_frozen_core_energy(double* E, double* D, double* SD, const double* F, const double* S,
                            const double* occ, int n, int nc, int nocc, int print) {
  // F is taken to the symmetrically orthonormalised functions, where the first nc stay as they are
  // and only the trailing nt x nt block is diagonalised. The core must therefore come first in the
  // basis.
  const int nt = n - nc;
  dvec L = master_work_class_energies(mbf_packed(n)), T = master_work_class_energies(mbf_sz(n, n)), Fp = master_work_class_energies(mbf_packed(n));
  mbf_inverse_sqrt_collective(L.data(), S, n);
  mat_mult(F, L.data(), T.data(), n, n, n, 1.0, 0.0, 0, 0, 1);
  mat_mult(L.data(), T.data(), Fp.data(), n, n, n, 1.0, 0.0, 0, 1, 0);
  dvec Ft = master_work_class_energies(mbf_packed(nt)), Z = master_work_class_energies(mbf_sz(nt, nt)), e = master_work_class_energies(static_cast<std::size_t>(n));
  if (run_state.master) mat_packed_sub_block_copy(Fp.data(), Ft.data(), nc, nt, 1);
  eig_sym_mpi(Ft.data(), Z.data(), e.data() + (run_state.master ? nc : 0), nt);
  dvec Y = master_work_class_energies(mbf_sz(n, n)), Phi = master_work_class_energies(mbf_sz(n, n));
  if (run_state.master) {
    // Core functions are unit vectors with the diagonal of F as energy; together with Z below, Y
    // is block diagonal.
    for (int i = 0; i < nc; ++i) {
      e[i] = Fp[mbf_packed(i) + i];
      Y[i + mbf_sz(i, n)] = 1.0;
    }
    for (int j = 0; j < nt; ++j)
      for (int i = 0; i < nt; ++i) Y[(nc + i) + mbf_sz(nc + j, n)] = Z[i + mbf_sz(j, nt)];
  }
  mat_mult(L.data(), Y.data(), Phi.data(), n, n, n, 1.0, 0.0, 0, 1, 1);
  if (run_state.master) {
    double sum = 0.0;
    // On entry E holds an amount to subtract: a sum of -5 with E = 2 gives -7.
    for (int i = 0; i < nocc; ++i) sum += occ[i] * e[i];
    *E = sum - *E;
    std::printf(" E =%13.10lf\n", *E);
    if (print) {
      std::printf("e:\n");
      out_print_matrix(e.data(), 1, n, 0);
      std::printf("C:\n");
      out_print_matrix(Phi.data(), n, n, 0);
    }
  }
  // Density of the occupied orbitals and S D.
  dvec Po = master_work_class_energies(mbf_sz(n, std::max(nocc, 1)));
  // D = Phi occ Phi^T over the first nocc orbitals: one factor is scaled by the occupations, the
  // other is not. The second-order term added later does not enter D.
  if (run_state.master) {
    std::copy(Phi.begin(), Phi.begin() + static_cast<std::ptrdiff_t>(mbf_sz(n, nocc)), Po.begin());
    mat_scale_rows(Po.data(), nullptr, occ, n, nocc);
  }
  mat_mult(Po.data(), Phi.data(), D, n, nocc, n, 1.0, 0.0, 1, -1, 0);
  mat_mult(S, D, SD, n, n, n, 1.0, 0.0, 0, 0, 1);
  // Core-virtual coupling in the orthonormal functions.
  const int nvirt = n - nocc;
  dvec H = master_work_class_energies(mbf_sz(std::max(nvirt, 0), nc)), Fc = master_work_class_energies(mbf_sz(n, nc));
  if (nc > 0 && nvirt > 0) {
    // The core orbitals are unit vectors, so the first nc columns of F already hold F times the
    // core and one product with the virtual columns of Y gives H.
    if (run_state.master) mat_block_copy(Fp.data(), Fc.data(), n, n, 0, 0, 0, n, nc, 1);
    mat_mult(Y.data() + (run_state.master ? mbf_sz(n, nocc) : 0), Fc.data(), H.data(), nvirt, n, nc,
             1.0, 0.0, -1, 1, 1);
  }
  if (!run_state.master) return;
  if (print && nc > 0) {
    std::printf("Hvc:\n");
    out_print_matrix(H.data(), nvirt, nc, 0);
  }
  double e2 = 0.0;
  int skipped = 0;
  // Without core or virtual orbitals H was never filled, and these loops do not read it either; e2
  // is then 0.
  for (int i = 0; i < nc; ++i)
    for (int a = 0; a < nvirt; ++a) e2 += pt2_term(H[a + mbf_sz(i, nvirt)], e[i] - e[nocc + a], &skipped);
  *E += e2;
  std::printf(" E2=%13.10lf\n", e2);
  report_skipped(skipped);
  std::printf(" E =%13.10lf\n", *E);
}

} // namespace talvero
