// QM energy driver: the one-electron model and the DIIS SCF.
#include "models/qm_model/qm_energy.hpp"

#include "models/qm_derivs/qm_one_electron_derivs.hpp"
#include "models/qm_kernels/qm_core_matrix.hpp"
#include "models/qm_kernels/qm_two_centre.hpp"
#include "models/qm_kernels/qm_block_tensor.hpp"
#include "models/qm_kernels/qm_fock_builds.hpp"
#include "models/qm_kernels/qm_onecentre_tensors.hpp"
#include "models/qm_model/qm_blocks.hpp"
#include "models/qm_model/qm_diis_scf.hpp"
#include "models/qm_model/qm_one_electron.hpp"
#include "models/qm_model/qm_reference.hpp"
#include "models/qm_model/qm_setup.hpp"
#include "models/qm_scf/qm_density_models.hpp"
#include "models/qm_scf/qm_scf_models.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

// Largest function count of one atom that the stack buffer in qm_core_gradient has room for. An
// atom with highest angular momentum l has (l + 1)^2 functions, so l = 3 gives 16, and l must not
// go beyond 3.
constexpr int MAXF = 16;

// The lower triangle is stored row by row and (r, c) and (c, r) share a slot: (2, 1) and (1, 2)
// both give 2 * 3 / 2 + 1 = 4. The index does not depend on the matrix size, so the leading block
// of a larger matrix is the start of its packed array.
std::size_t packed_index(int r, int c) {
  const int hi = std::max(r, c), lo = std::min(r, c);
  return static_cast<std::size_t>(hi) * (hi + 1) / 2 + static_cast<std::size_t>(lo);
}

// sum over the block (rows r0.., columns c0.., column-major) of D(r, c) X(r, c).
double contract(const double* D, const double* X, int r0, int nr, int c0, int nc) {
  // The whole rectangle is summed. For a diagonal block (r0 == c0) both mirror elements are
  // therefore counted already, while an off-diagonal block is counted once and the caller must
  // double it.
  double s = 0.0;
  for (int j = 0; j < nc; ++j)
    for (int i = 0; i < nr; ++i) s += D[packed_index(r0 + i, c0 + j)] * X[i + nr * j];
  return s;
}

// X X^T X of every atom-pair block of the packed densities per spin.
void transform_densities(const qm_energy_args& a, const int* offsets, std::size_t np) {
  // Works in place and is the last step of a path, after everything else has been written. np is
  // the packed length of one spin, so the beta density starts np values in; a closed shell has
  // only one density to transform.
  if (a.density_transform != 3 || !a.density_out) return;
  for (int sp = 0; sp < (a.closed ? 1 : 2); ++sp)
    qm_block_cube(a.density_out + sp * np, a.density_out + sp * np, offsets, a.natoms);
}

// The flush comes before the abort, as buffered text could otherwise be lost. Callers rely on this
// not returning: they use the checked values straight afterwards, and qm_export_second_set_flag
// ends in it without a return value.
[[noreturn]] void bad_input(const char* text) {
  std::printf("\n QM model: %s\n", text);
  std::fflush(stdout);
  run_abort();
}

// Orbital relaxation of the one-electron model for one spin: its orbitals
// are eigenvectors of H, so element (x, y) of the Hessian gains
// -2 sum over occupied i and empty a of A_x(i,a) A_y(i,a) / (e_a - e_i),
// A_x = C_a^T (dH/dx) C_i. dH holds the packed derivative matrices one
// after another.
void one_electron_response(double* hessian, const double* dH, const double* C, const double* e, int nocc, int n,
                           int ncoord) {
  // Without an occupied or without an empty level there are no pairs to mix, so the relaxation is
  // zero. This is the case for the beta spin of a one-electron system.
  if (nocc <= 0 || nocc >= n) return;
  const int nv = n - nocc;
  const std::size_t np = static_cast<std::size_t>(n) * (n + 1) / 2;
  // All gaps are checked before any division or square root. The negated comparison also refuses a
  // NaN level energy and an occupied level lying above an empty one, not only a near-zero gap.
  for (int i = 0; i < nocc; ++i)
    for (int v = nocc; v < n; ++v)
      if (!(e[v] - e[i] > 1e-10))
        bad_input("an occupied and an empty level of the one-electron model are degenerate: no Hessian");
  std::vector<double> A(static_cast<std::size_t>(ncoord) * nocc * nv), full(static_cast<std::size_t>(n) * n),
      t(static_cast<std::size_t>(n));
  for (int x = 0; x < ncoord; ++x) {
    const double* h = dH + static_cast<std::size_t>(x) * np;
    // The packed derivative matrix is unfolded to a full square once per coordinate, so the
    // products below can run over plain rows and columns.
    for (int r = 0; r < n; ++r)
      for (int c = 0; c < n; ++c) full[static_cast<std::size_t>(c) * n + r] = h[packed_index(r, c)];
    for (int i = 0; i < nocc; ++i) {
      const double* ci = C + static_cast<std::size_t>(i) * n;
      // First half of the transformation, t = (dH/dx) C_i. It is formed once per occupied level
      // and reused for every empty level, which then costs only a dot product.
      for (int r = 0; r < n; ++r) {
        double s = 0.0;
        for (int c = 0; c < n; ++c) s += full[static_cast<std::size_t>(c) * n + r] * ci[c];
        t[static_cast<std::size_t>(r)] = s;
      }
      for (int v = nocc; v < n; ++v) {
        const double* cv = C + static_cast<std::size_t>(v) * n;
        double s = 0.0;
        for (int r = 0; r < n; ++r) s += cv[r] * t[static_cast<std::size_t>(r)];
        // Each element takes 1 / sqrt(gap), so the product of two of them carries the full 1 /
        // gap. With a gap of 0.5 and elements 0.1 and 0.2, the product is 0.02 / 0.5 = 0.04 and
        // the Hessian changes by -0.08.
        A[(static_cast<std::size_t>(x) * nocc + i) * nv + (v - nocc)] = s / std::sqrt(e[v] - e[i]);
      }
    }
  }
  const std::size_t len = static_cast<std::size_t>(nocc) * nv;
  // The Hessian is packed, so only y <= x is visited; running over both orders would subtract each
  // off-diagonal term twice. A holds one run of nocc * nv values per coordinate, which makes each
  // element a single dot product.
  for (int x = 0; x < ncoord; ++x)
    for (int y = 0; y <= x; ++y) {
      const double* ax = A.data() + static_cast<std::size_t>(x) * len;
      const double* ay = A.data() + static_cast<std::size_t>(y) * len;
      double s = 0.0;
      for (std::size_t k = 0; k < len; ++k) s += ax[k] * ay[k];
      hessian[packed_index(x, y)] -= 2.0 * s;
    }
}

} // namespace

void qm_core_gradient(double* gradient, const double* D, const double* pos, const int* z, const qmdata_rec* q,
                      int natoms) {
  // Both parts below depend only on the distance vectors between different atoms, so a single atom
  // has no contribution and the gradient is left as it came in.
  if (natoms < 2) return;
  std::vector<int> off(static_cast<std::size_t>(natoms) + 1);
  qm_first_set_offsets(q, z, natoms, off.data());
  auto entry = [&](int a) { return q->entry_of_z[z[a]]; };
  auto type = [&](int a) { return q->type_of_entry[entry(a)]; };
  const double* r0 = qm_doubles(q, QS_R0);
  double block[3 * MAXF * MAXF];
  for (int i = 1; i < natoms; ++i)
    for (int j = 0; j < i; ++j) {
      // The atom with the smaller z becomes A, whatever order the atoms are listed in; equal z
      // makes the lower index A. With z[1] = 1 and z[0] = 8, A is 1 and B is 0. The block's rows,
      // the offsets and the scales must all follow this order.
      const int A = z[i] < z[j] ? i : j, B = A == i ? j : i;
      const int eA = entry(A), eB = entry(B), la = q->l1[eA], lb = q->l1[eB];
      const int na = (la + 1) * (la + 1), nb = (lb + 1) * (lb + 1);
      qm_two_centre_args a;
      a.out = block;
      a.pos_a = pos + 3 * A;
      a.pos_b = pos + 3 * B;
      a.radial = qm_pair_blocks(q, QS_FB)[qm_packed(type(A), type(B))];
      a.scale_a = qm_entry_pairs(q, QS_AFB)[eA];
      a.scale_b = qm_entry_pairs(q, QS_AFB)[eB];
      a.rc = r0[eA] + r0[eB];
      a.la = la;
      a.lb = lb;
      a.full = 1;
      a.order = 1;
      qm_two_centre_element(a);
      // The block holds three na x nb derivative matrices, one per direction. Moving both atoms
      // together changes nothing, so B receives the exact opposite of A and the total over the
      // atoms stays zero.
      for (int k = 0; k < 3; ++k) {
        // Both mirror blocks of the symmetric sum.
        const double g = 2.0 * contract(D, block + k * na * nb, off[A], na, off[B], nb);
        gradient[3 * A + k] += g;
        gradient[3 * B + k] -= g;
      }
    }
  // Second part: the block of atom i with itself, as changed by each other atom j. The roles
  // differ, so both (i, j) and (j, i) are visited, unlike the pair loop above.
  for (int i = 0; i < natoms; ++i) {
    const int ei = entry(i), L = q->l1[ei], n = (L + 1) * (L + 1);
    for (int j = 0; j < natoms; ++j) {
      if (j == i) continue;
      const int ej = entry(j);
      const qm_value_pair probe = qm_pairs(q, QS_BUB)[ej];
      const double p[2] = {probe.a, probe.c};
      qm_two_centre_args a;
      a.out = block;
      a.pos_a = pos + 3 * i;
      a.pos_b = pos + 3 * j;
      // This table is indexed by ordered types, not packed: with 3 types, types 1 and 2 give 1 + 3
      // * 2 = 7, but 2 and 1 give 5. Both scales belong to atom i because the rows and columns of
      // the block are both its functions.
      a.radial = qm_pair_blocks(q, QS_UB)[type(i) + q->n_types * type(j)];
      a.scale_a = qm_entry_pairs(q, QS_AUB)[ei];
      a.scale_b = qm_entry_pairs(q, QS_AUB)[ei];
      a.probe = p;
      a.rc = r0[ei] + r0[ej];
      a.la = L;
      a.lb = L;
      a.full = 0;
      a.order = 1;
      qm_two_centre_element(a);
      // No factor of 2 here: contract runs over the full square of a diagonal block and so meets
      // both mirror elements itself.
      for (int k = 0; k < 3; ++k) {
        const double g = contract(D, block + k * n * n, off[i], n, off[i], n);
        gradient[3 * i + k] += g;
        gradient[3 * j + k] -= g;
      }
    }
  }
}

namespace {

// Orbital tolerance of the SCF paths from the control record.
double orbital_tolerance(const qmctrl_rec* c) {
  // The result is held between 1e-12 and 1e-5: a request of 1e-3 becomes 1e-5, 1e-8 is kept and 0
  // becomes 1e-12. Without a control record the tightest value is used.
  if (!c) return 1e-12;
  return c->convergence[0] >= 1e-5 ? 1e-5 : std::max(c->convergence[0], 1e-12);
}

// Sizes worked out by qm_energy: first-set and second-set functions, then alpha and beta
// electrons. They are passed on only after the checks there, so nalpha >= nbeta >= 0 and nalpha <=
// nb hold.
struct qm_counts {
  int nb = 0, ns = 0, nalpha = 0, nbeta = 0;
};

// Model 1 with a non-zero driver mode, or driver mode -4: the DIIS SCF in
// one basis of both function sets (the primary set alone without a second
// one) with the Coulomb-type block tensor. The start orbitals are n x n per
// spin; the orbitals out are the primary block (all n x n in
// orbitals_out_all), the densities out their primary block.
void qm_energy_diis(const qm_energy_args& a, const qm_counts& k) {
  const qmdata_rec* q = a.q;
  const int N = a.natoms, nb = k.nb, n = k.nb + k.ns;
  if (a.gradient || a.hessian || a.dipole_derivs || a.polarizability)
    bad_input("the DIIS SCF (a driver mode of model 1) gives no nuclear gradient, Hessian or field derivatives");
  // The export lengths are checked before anything is built, so a wrong length stops the run at
  // once and not after the SCF.
  const int coulomb_flag = a.coulomb_export_len > 0
                               ? qm_export_second_set_flag(a.coulomb_export_len, nb, n, "two-centre tensor export")
                               : 0;
  const int onecentre_flag =
      a.onecentre_export_len > 0
          ? qm_export_second_set_flag(a.onecentre_export_len, nb, n, "one-centre tensor export")
          : 0;
  const int spins = a.closed ? 1 : 2;
  const std::size_t nn = static_cast<std::size_t>(n) * n, np = static_cast<std::size_t>(n) * (n + 1) / 2;
  const std::size_t nnb = static_cast<std::size_t>(nb) * nb, npb = static_cast<std::size_t>(nb) * (nb + 1) / 2;
  // Starting data: the given occupations on the primary levels, none on the
  // second set's.
  std::vector<double> C(nn, 0.0), e(static_cast<std::size_t>(n), 0.0), occ(static_cast<std::size_t>(spins) * n, 0.0);
  // The limit drops to 0, a single build of the given data, only when start occupations are
  // present and iterate is 0. In every other accepted case the SCF iterates.
  int limit = 32;
  if (a.start_occupations) {
    for (int s = 0; s < spins; ++s)
      for (int i = 0; i < nb; ++i) {
        const double o = a.start_occupations[static_cast<std::size_t>(s) * nb + i];
        // Written as a negated range test so that NaN is refused too. The values count electrons
        // per spin level, so a doubly occupied closed-shell level is given as 1, not 2.
        if (!(o >= 0.0 && o <= 1.0)) bad_input("start occupations must lie between 0 and 1");
        occ[static_cast<std::size_t>(s) * n + i] = o;
      }
    if (a.iterate == 0) limit = 0;
    // The start over the whole space is preferred. Only the first n x n values are read, even with
    // two spins, because one orbital set serves both.
    if (a.start_orbitals_all || a.start_orbitals) {
      const double* start = a.start_orbitals_all ? a.start_orbitals_all : a.start_orbitals;
      std::copy(start, start + nn, C.begin());
    } else if (a.driver_mode == -4 || limit > 0) {
      // With no start orbitals, the unit matrix makes level i the basis function i, so the given
      // occupations act directly as the diagonal of the first density.
      for (int i = 0; i < n; ++i) C[static_cast<std::size_t>(i) * n + i] = 1.0;
    } else {
      bad_input("the DIIS SCF without iterations needs start orbitals");
    }
  } else {
    // Without start occupations occ is all zero, so the electrons can only come from smearing over
    // computed levels. That needs at least one iteration and a positive driver mode.
    if (a.iterate == 0) bad_input("the DIIS SCF without iterations needs start occupations");
    if (a.driver_mode <= 0)
      bad_input("the DIIS SCF without start occupations needs smeared occupations (driver mode > 0)");
  }
  if (a.driver_mode > 0 && !(a.smear_width > 0.0)) bad_input("the smearing width must be positive");

  std::vector<int> pattern(2 * static_cast<std::size_t>(N) + 1);
  qm_function_layout layout;
  layout.off1 = pattern.data();
  qm_function_offsets(layout, a.z, q, N);
  std::vector<double> D0(static_cast<std::size_t>(n), 0.0);
  qm_reference_occupations(D0.data(), a.z, q, N);
  // Must run before qm_diis_scf, which reads the constant part of the energy from this same
  // location and replaces it with the total.
  qm_reference_energy(a.energy, a.coords, a.z, q, N, 0);
  // The core matrix of mode 0: this path reads no `d` option.
  std::vector<double> H(np), D(np), F(np);
  if (k.ns > 0) {
    qm_build_1e_matrix(H.data(), a.coords, a.z, q, N, 0);
  } else {
    qm_build_1e_first(H.data(), a.coords, a.z, q, N, 0);
  }
  std::int64_t size1 = 0, size2 = 0;
  qm_block_tensor_sizes(&size1, &size2, pattern.data(), N, 2);
  // Both parts of the tensor share one allocation, and the pointer to its start is what the SCF
  // and the export receive. The sizes depend on the pattern, which must be filled first.
  std::vector<double> tensor(static_cast<std::size_t>(size1 + size2), 0.0);
  qm_build_block_tensors(tensor.data(), a.coords, a.z, q, N, 2, 1);
  std::int64_t size3 = 0;
  // Without this option the size stays 0, nothing is built, and the SCF and the export both get a
  // null pointer, which leaves the third-order term out.
  if (q->options.ha_read) qm_cubic_tensor_size(&size3, pattern.data(), N);
  std::vector<double> cubic(static_cast<std::size_t>(size3));
  if (size3 > 0) qm_cubic_tensors(cubic.data(), a.coords, a.z, q, N);
  // The argument record only borrows these arrays, which must outlive the call. C, e and occ are
  // used in both directions: they carry the start in and hold the final levels afterwards, and
  // everything exported below reads them.
  qm_diis_args s;
  s.smear_width = a.smear_width;
  s.electron_offset = a.electron_offset;
  s.tolerance = orbital_tolerance(a.ctrl);
  s.energy = a.energy;
  s.orbitals = C.data();
  s.orbital_energies = e.data();
  s.occupations = occ.data();
  s.density = D.data();
  s.fock = F.data();
  s.core = H.data();
  s.coulomb = tensor.data();
  s.cubic = size3 > 0 ? cubic.data() : nullptr;
  s.reference = D0.data();
  s.pattern = pattern.data();
  s.status = a.status;
  s.electrons = k.nalpha + k.nbeta;
  s.alpha_electrons = k.nalpha;
  s.n = n;
  s.natoms = N;
  s.smear = a.driver_mode > 0 ? 1 : 0;
  s.history = 5;
  s.max_iter = limit;
  s.spins = spins;
  s.print = a.print;
  qm_diis_scf(s);
  // A single build has no convergence to judge, so it is reported as 0 whatever the SCF wrote.
  if (limit == 0 && a.status) *a.status = 0;

  // A shorter length is allowed and gives the leading values. With n = 4 there are 10 packed
  // values; a length of 6 returns the triangle of the first 3 functions.
  if (a.fock_out && a.fock_out_len > 0)
    std::copy(F.begin(), F.begin() + static_cast<std::ptrdiff_t>(std::min<long long>(a.fock_out_len, static_cast<long long>(np))),
              a.fock_out);
  if (a.coulomb_export && a.coulomb_export_len > 0) {
    // The density array holds the delta density of the last build; its
    // first-set atom blocks carry the cubic terms.
    qm_export_coulomb_blocks(a.coulomb_export, tensor.data(), pattern.data(), N, 4, coulomb_flag);
    qm_export_cubic_blocks(a.coulomb_export, D.data(), size3 > 0 ? cubic.data() : nullptr, pattern.data(), N);
  }
  // The SCF above does not use these one-centre tensors; they are built for the export alone. The
  // first-set part fills the first o1 values and the mixed part follows it.
  if (a.onecentre_export && a.onecentre_export_len > 0) {
    std::int64_t o1 = 0, o2 = 0;
    qm_onecentre_tensor_sizes(&o1, &o2, pattern.data(), N);
    std::vector<double> store(static_cast<std::size_t>(o1 + o2));
    qm_onecentre_tensors_first(store.data(), a.coords, a.z, q, N);
    qm_onecentre_tensors_mixed(store.data() + o1, a.coords, a.z, q, N);
    qm_export_onecentre_blocks(a.onecentre_export, store.data(), pattern.data(), N, onecentre_flag);
  }
  if (a.print >= 2) {
    std::printf("o:\n");
    out_print_matrix(occ.data(), 1, n, 0);
    std::printf("e:\n");
    out_print_matrix(e.data(), 1, n, 0);
    std::printf("C:\n");
    out_print_matrix(C.data(), n, n, 0);
  }
  // The spin densities of the final orbitals and occupations.
  std::vector<double> Ds(np, 0.0), Dt(np, 0.0), Da(np, 0.0), Db(np, 0.0);
  for (int i = 0; i < n; ++i) {
    const double oa = occ[static_cast<std::size_t>(i)];
    const double ob = spins == 1 ? oa : occ[static_cast<std::size_t>(n) + i];
    const double* v = C.data() + static_cast<std::size_t>(i) * n;
    for (int r = 0, at = 0; r < n; ++r)
      for (int c = 0; c <= r; ++c, ++at) {
        Da[static_cast<std::size_t>(at)] += oa * v[r] * v[c];
        Db[static_cast<std::size_t>(at)] += ob * v[r] * v[c];
      }
  }
  for (std::size_t x = 0; x < np; ++x) {
    Dt[x] = Da[x] + Db[x];
    Ds[x] = Da[x] - Db[x];
  }
  // One orbital set serves both spins. The primary block of a packed matrix
  // over both sets is its first npb values.
  for (int sp = 0; sp < spins; ++sp) {
    if (a.orbitals_out_all) std::copy(C.begin(), C.end(), a.orbitals_out_all + sp * nn);
    // Takes the first nb levels and the first nb rows of each. With n = 6 and nb = 4, column j
    // starts at 6j in C and at 4j in the output. With a second set these cut columns are in
    // general no longer orthonormal.
    if (a.orbitals_out)
      for (int j = 0; j < nb; ++j)
        std::copy_n(C.begin() + static_cast<std::ptrdiff_t>(j) * n, nb, a.orbitals_out + sp * nnb + static_cast<std::size_t>(j) * nb);
    if (a.orbital_energies) std::copy_n(e.begin(), nb, a.orbital_energies + static_cast<std::size_t>(sp) * nb);
  }
  if (a.density_out) {
    std::copy_n(Da.begin(), npb, a.density_out);
    if (!a.closed) std::copy_n(Db.begin(), npb, a.density_out + npb);
  }
  if (a.bond_orders) qm_block_pair_norms(a.bond_orders, Dt.data(), Ds.data(), pattern.data(), N);
  if (a.atom_values) qm_block_diag_sums(a.atom_values, Dt.data(), pattern.data(), N);
  // Comes last and touches only density_out; the bond orders and atom values were taken from the
  // untransformed Dt and Ds.
  transform_densities(a, pattern.data(), npb);
}

} // namespace

// Control runs from checks to a choice of path: electrons are counted and split by spin, optional
// outputs are zeroed, impossible requests are refused, and then each non-zero model is handed to
// its own routine. What remains below the dispatch is model 0, solved here.
void qm_energy(const qm_energy_args& a) {
  const qmdata_rec* q = a.q;
  const int N = a.natoms;
  int nb = 0, ns = 0, nel = 0;
  qm_function_layout layout;
  layout.nfirst = &nb;
  layout.nsecond = &ns;
  layout.nel = &nel;
  qm_function_offsets(layout, a.z, q, N);
  const int ne = nel - a.charge;
  if (ne <= 0) {
    char text[160];
    std::snprintf(text, sizeof text, "charge %d leaves no electrons (the neutral molecule has %d in the model)",
                  a.charge, nel);
    bad_input(text);
  }
  // The alpha excess is multiplicity - 1, and the rest must split into pairs. With 9 electrons and
  // multiplicity 2, 8 remain, giving nbeta = 4 and nalpha = 5; 8 electrons with multiplicity 2
  // leave 7 and are refused.
  if (a.multiplicity < 1 || (ne - a.multiplicity + 1) % 2 != 0 || ne - a.multiplicity + 1 < 0) {
    char text[160];
    std::snprintf(text, sizeof text, "%d electrons (charge %d) cannot have multiplicity %d", ne, a.charge,
                  a.multiplicity);
    bad_input(text);
  }
  const int nbeta = (ne - a.multiplicity + 1) / 2, nalpha = nbeta + a.multiplicity - 1;
  // Since nalpha >= nbeta, testing alpha covers both spins. The limit is the first set alone, even
  // for models that also use a second one.
  if (nalpha > nb) {
    char text[160];
    std::snprintf(text, sizeof text, "%d alpha electrons do not fit into %d functions", nalpha, nb);
    bad_input(text);
  }
  if (a.print != 0) {
    // The two-electron store sizes of the model (two-centre, one-centre and
    // third-order), printed for every model.
    std::vector<int> pattern(2 * static_cast<std::size_t>(N) + 1);
    qm_function_layout l2;
    l2.off1 = pattern.data();
    qm_function_offsets(l2, a.z, q, N);
    std::int64_t t1 = 0, t2 = 0, o1 = 0, o2 = 0, c3 = 0;
    qm_block_tensor_sizes(&t1, &t2, pattern.data(), N, 2);
    qm_onecentre_tensor_sizes(&o1, &o2, pattern.data(), N);
    if (q->options.ha_read) qm_cubic_tensor_size(&c3, pattern.data(), N);
    std::printf(" N=%d Ne=%d,%d\n", nb + ns, nalpha, nbeta);
    std::printf(" NR=%lld+%lld,%lld+%lld,%lld\n", static_cast<long long>(t1), static_cast<long long>(t2),
                static_cast<long long>(o1), static_cast<long long>(o2), static_cast<long long>(c3));
    std::fflush(stdout);
  }
  const std::size_t nn = static_cast<std::size_t>(nb) * nb, np = static_cast<std::size_t>(nb) * (nb + 1) / 2;
  const int sets = a.closed ? 1 : 2;
  const double* start = a.start_orbitals;
  // An array of zeros counts as no start at all, since zero vectors cannot serve as orbitals. The
  // decision rests on the first nb x nb values.
  if (start && std::all_of(start, start + nn, [](double v) { return v == 0.0; })) start = nullptr;
  // Zeroed here once for all paths. The one-electron model and the DIIS path write no dipole, so a
  // caller who asks for one gets zeros from them.
  if (a.dipole) std::fill(a.dipole, a.dipole + 3, 0.0);
  if (a.gradient) std::fill(a.gradient, a.gradient + 3 * N, 0.0);
  if (a.dipole_derivs) std::fill(a.dipole_derivs, a.dipole_derivs + 9 * N, 0.0);
  if (a.polarizability) std::fill(a.polarizability, a.polarizability + 6, 0.0);
  const int model = q->options.model;
  {
    // The tensor exports come from the paths that build them: the
    // reference-energy mode (two-centre), the DIIS mode and model 1's SCF.
    const bool reference = model != 0 && model != -1 && a.driver_mode == -5;
    // These flags repeat the conditions of the dispatch further down, in the same order of
    // precedence. The two must be changed together, or an export could be accepted on a path that
    // never fills it.
    const bool density = !reference && model >= -128 && model <= -2;
    const bool diis = model != 0 && model != -1 && !reference && !density &&
                      ((model == 1 && a.driver_mode != 0) || a.driver_mode == -4);
    const bool scf1 = model == 1 && !reference && !diis;
    if (a.coulomb_export && a.coulomb_export_len > 0 && !(reference || diis || scf1))
      bad_input("the two-centre tensor export comes from model 1, its DIIS mode and the reference-energy mode");
    if (a.onecentre_export && a.onecentre_export_len > 0 && !(diis || scf1))
      bad_input("the one-centre tensor export comes from model 1 and its DIIS mode");
  }
  // The core matrices a model builds from the set: the plain core of models
  // -1 and -16 and of model 0 with the `d` option, the first-set core of
  // every other model from -1 to 4 and of -16 (not the reference-energy
  // mode, which builds none).
  if (a.driver_mode != -5 || model == -1) {
    const bool plain_only = model == 0 && q->options.d_flag;
    std::string fault;
    // An empty text means the records are complete. Models -1 and -16 go through both checks, the
    // plain core first; model 0 with the d option needs only the plain one, so the second is
    // skipped for it.
    if (model == -1 || model == -16 || plain_only) fault = qm_core_records_fault(q, a.z, N, true);
    if (fault.empty() && ((model >= -1 && model <= 4) || model == -16) && !plain_only)
      fault = qm_core_records_fault(q, a.z, N, false);
    if (!fault.empty()) bad_input(fault.c_str());
  }
  // The order of the branches matters: the reference mode wins over the density models, and these
  // over driver mode -4. Model 0 skips the whole block, so the driver mode does not change its
  // path.
  if (model != 0) {
    char text[120];
    if (a.driver_mode == -5 && model != -1) {
      qm_energy_reference_mode(a, qm_scf_counts{nb, ns, nalpha, nbeta});
      return;
    }
    if (model >= -128 && model <= -2) {
      qm_energy_density_models(a, qm_scf_counts{nb, ns, nalpha, nbeta});
      return;
    }
    if ((model == 1 && a.driver_mode != 0) || a.driver_mode == -4) {
      // The arguments are const, so a copy of the record carries the start pointer that may have
      // been reset to null. The arrays themselves are still the caller's, and results go straight
      // to them.
      qm_energy_args b = a;
      b.start_orbitals = start;
      qm_energy_diis(b, qm_counts{nb, ns, nalpha, nbeta});
      return;
    }
    // Model 1 in the normal mode, models 2 and 3 (two function sets) and
    // model 4 run the orbital optimiser; model -1 takes the orbitals of the
    // plain core matrix.
    if ((model >= 1 && model <= 4) || model == -1) {
      qm_energy_args b = a;
      b.start_orbitals = start;
      qm_energy_self_consistent(b, qm_scf_counts{nb, ns, nalpha, nbeta});
      return;
    }
    std::snprintf(text, sizeof text, "QM model number %d is not known", model);
    bad_input(text);
  }
  if (a.hessian && q->options.d_flag)
    bad_input("the plain core (d option) of the one-electron model has no analytic Hessian");

  qm_reference_energy(a.energy, a.coords, a.z, q, N, 0);
  // Over the first set only. For an open shell the beta orbitals start nn values into C and the
  // beta levels nb values into e; the response calls below depend on this layout.
  std::vector<double> H(np), C(sets * nn), e(static_cast<std::size_t>(sets) * nb), D(np), Ds(np);
  if (q->options.d_flag) {
    qm_build_1e_plain(H.data(), a.coords, a.z, q, N);
  } else {
    qm_build_1e_first(H.data(), a.coords, a.z, q, N, 0);
  }
  if (a.print >= 3) {
    std::printf("H:\n");
    out_print_matrix(H.data(), nb, 0, 0);
  }
  qm_one_electron_args s;
  s.energy = a.energy;
  s.orbitals = C.data();
  s.orbital_energies = e.data();
  s.density = D.data();
  s.spin_density = Ds.data();
  s.core = H.data();
  s.start = start;
  s.na = nalpha;
  // nb_electrons is the number of beta electrons, whereas nb in the next line is the number of
  // basis functions.
  s.nb_electrons = nbeta;
  s.nb = nb;
  s.closed = a.closed;
  qm_one_electron_solution(s);
  if (a.print >= 2) {
    std::printf("e:\n");
    out_print_matrix(e.data(), 1, nb, 0);
    std::printf("C:\n");
    out_print_matrix(C.data(), nb, nb, 0);
  }
  // The Fock matrix of this model is H, for each spin.
  if (a.fock_out && a.fock_out_len == static_cast<long long>(np))
    for (int sp = 0; sp < sets; ++sp) std::copy(H.begin(), H.end(), a.fock_out + sp * np);
  if (a.orbitals_out) std::copy(C.begin(), C.end(), a.orbitals_out);
  if (a.orbital_energies) std::copy(e.begin(), e.end(), a.orbital_energies);
  // D is the sum of the spin densities and Ds their difference, so D = 1.5 and Ds = 0.5 give alpha
  // 1.0 and beta 0.5. A closed shell returns only one spin's half.
  if (a.density_out) {
    for (std::size_t k = 0; k < np; ++k) {
      if (a.closed) {
        a.density_out[k] = 0.5 * D[k];
      } else {
        a.density_out[k] = 0.5 * (D[k] + Ds[k]);
        a.density_out[np + k] = 0.5 * (D[k] - Ds[k]);
      }
    }
  }
  std::vector<int> off(static_cast<std::size_t>(N) + 1);
  qm_first_set_offsets(q, a.z, N, off.data());
  if (a.bond_orders) qm_block_pair_norms(a.bond_orders, D.data(), Ds.data(), off.data(), N);
  if (a.atom_values) qm_block_diag_sums(a.atom_values, D.data(), off.data(), N);
  if (a.gradient) {
    qm_reference_gradient(a.gradient, a.coords, a.z, q, N);
    // This must select the same core as the one H was built from above; the derivative form holds
    // only if the orbitals are eigenvectors of the matrix being differentiated.
    if (q->options.d_flag) {
      qm_grad_1e_plain(a.gradient, D.data(), a.coords, a.z, q, N);
    } else {
      qm_core_gradient(a.gradient, D.data(), a.coords, a.z, q, N);
      qm_three_centre_core_gradient(a.gradient, D.data(), a.coords, a.z, q, N);
    }
  }
  if (a.hessian) {
    // Fixed-density terms, then the relaxation of each spin's orbitals (the
    // one set of a closed shell serves both spins).
    qm_reference_hessian(a.hessian, a.coords, a.z, q, N);
    const qm_1e_geometry geo{a.coords, a.z, q, N};
    qm_one_electron_hessian_first_set(a.hessian, D.data(), geo);
    // Holds one packed matrix per nuclear coordinate, 3N * np values in all. With 10 atoms and 40
    // functions that is 30 * 820 = 24600 doubles, so it grows quickly with the molecule.
    std::vector<double> dH(3 * static_cast<std::size_t>(N) * np, 0.0);
    qm_one_electron_deriv_matrices(dH.data(), geo, static_cast<std::int64_t>(np));
    // An offset of 0 makes the second response call read the alpha orbitals again for a closed
    // shell. Both calls are needed, as each one adds the relaxation of a single spin.
    const std::size_t beta = a.closed ? 0 : 1;
    one_electron_response(a.hessian, dH.data(), C.data(), e.data(), nalpha, nb, 3 * N);
    one_electron_response(a.hessian, dH.data(), C.data() + beta * nn, e.data() + beta * nb, nbeta, nb, 3 * N);
  }
  transform_densities(a, off.data(), np);
}

int qm_export_second_set_flag(long long len, int nb, int n, const char* what) {
  // Counts pairs of pairs: m = 2 gives 3 pairs and 6 values, m = 3 gives 6 and 21. It needs 64
  // bits, as m = 400 already gives about 3.2e9.
  auto packed4 = [](long long m) {
    const long long p = m * (m + 1) / 2;
    return p * (p + 1) / 2;
  };
  // The full length is tested first, so without a second set, where both lengths agree, the answer
  // is 1.
  if (len == packed4(n)) return 1;
  if (len == packed4(nb)) return 0;
  char text[200];
  std::snprintf(text, sizeof text, "a %s of %lld values: %lld over both function sets or %lld over the first", what,
                len, packed4(n), packed4(nb));
  bad_input(text);
}

int qm_orbital_space_size(const int* z, const qmdata_rec* q, int natoms) {
  int nb = 0, ns = 0;
  qm_function_layout layout;
  layout.nfirst = &nb;
  layout.nsecond = &ns;
  qm_function_offsets(layout, z, q, natoms);
  return q->options.model == 1 ? nb + ns : nb;
}

// The response of the self-consistent models covers the first set, model
// 1's combined set and the folded second set of models 2 and 3.
bool qm_has_analytic_hessian(const qmdata_rec* q) {
  // The condition on model 0 mirrors the refusal of a Hessian with the d option in qm_energy; the
  // two have to agree.
  const int model = q->options.model;
  return (model == 0 && !q->options.d_flag) || (model >= 1 && model <= 3);
}

bool qm_has_analytic_polarizability(const qmdata_rec* q) {
  // Model 0 is left out, unlike for the Hessian: qm_energy only zeroes the polarizability and
  // dipole derivatives there and never computes them.
  const int model = q->options.model;
  return model >= 1 && model <= 3;
}

} // namespace talvero
