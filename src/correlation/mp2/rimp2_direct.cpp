// Integral-direct RI-MP2 energy from recomputed three-centre rows.
#include "correlation/mp2/rimp2_direct.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "integrals/coulomb_fit/coulomb3c_incore.hpp"
#include "integrals/coulomb_fit/ri_fit_integrals.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"

namespace talvero {

namespace {

using i64 = std::int64_t;
using Vec = std::vector<double>;

// Collective: the master alone reads the 8 n bytes, and the other processes get them from the
// broadcast. The message count is an int, so the array goes out in pieces of 2^27 doubles; n =
// 2^27 + 5 gives two messages, the second of 5 values.
void read_broadcast_rimp2_direct(const char* name, double* x, i64 n) {
  if (run_state.master) rec_read(name, 0, x, 8 * n);
  for (i64 s = 0; s < n; s += i64{1} << 27)
    message(x + s, static_cast<int>(std::min<i64>(i64{1} << 27, n - s)), MSG_DOUBLE, 0, 'b');
}

// One spin: its coefficients, counts and, per correlated occupied orbital,
// the half-transformed columns Z_i (M x L, P fastest) of this process's row
// functions until its slice is formed.
struct SpinRimp2Direct {
  // C holds N x N coefficients by columns, function index fastest: the core columns first, then
  // the o correlated ones, then the v virtuals.
  Vec C, e;
  int o = 0, v = 0, first_virtual = 0;
  std::vector<Vec> Z;
  // Holds a bare pointer into X, so X must keep its size once s is set.
  ri_ov_slices s;
  // One naux x v block per orbital owned here, Q fastest, in ascending orbital order.
  Vec X;
};

// The rows of the atoms this process owns, half-transformed for every spin.
void half_transform_own_rows(const lri_rimp2_direct_args& d, std::vector<SpinRimp2Direct>& spins,
                             std::vector<int>& local) {
  molecule_rec* mol = mol_load(1, d.molecule);
  basis_rec* orbital = bas_load(1, d.basis, mol);
  basis_rec* fit = bas_load(1, d.fit_basis, mol);
  const int natom = orbital->natom, N = orbital->nf, M = fit->nf, nc = d.base.ncore;
  // A partner list shorter than natom ends at its first negative entry.
  std::vector<int> owner(static_cast<std::size_t>(natom), -1),
      partners(static_cast<std::size_t>(natom) * natom, -1);
  if (run_state.master) {
    rec_read(d.owners, 0, owner.data(), 4 * i64{natom});
    rec_read(d.pairs, 0, partners.data(), 4 * i64{natom} * natom);
  }
  message(owner.data(), natom, MSG_INT, 0, 'b');
  message(partners.data(), natom * natom, MSG_INT, 0, 'b');
  // The order of local, atoms ascending and then their functions, fixes the column index of Z; the
  // integral loop below must walk the same order.
  for (int h = 0; h < natom; ++h)
    if (owner[h] == run_state.rank)
      for (int m = orbital->atom_first[h]; m < orbital->atom_first[h + 1]; ++m) local.push_back(m);
  const i64 L = static_cast<i64>(local.size());
  int omax = 0;
  for (SpinRimp2Direct& sp : spins) {
    sp.Z.assign(static_cast<std::size_t>(sp.o), Vec(static_cast<std::size_t>(i64{M} * L)));
    omax = std::max(omax, sp.o);
  }
  Vec R, T(static_cast<std::size_t>(std::max<i64>(i64{M} * omax, 1)));
  // l runs on across atoms and stays in step with local, since an atom skipped for having no
  // functions added none to it.
  i64 l = 0;
  for (int h = 0; h < natom; ++h) {
    if (owner[h] != run_state.rank) continue;
    const int nfh = orbital->sets[h]->nf;
    if (nfh == 0) continue;
    int count = 0;
    const int* list = partners.data() + static_cast<i64>(h) * natom;
    while (count < natom && list[count] >= 0) ++count;
    // Each function k of the atom takes one M x N block, P fastest, at offset k N M.
    R.resize(static_cast<std::size_t>(i64{nfh} * N * M));
    // The stored tensor's primitive screening, so that both agree to rounding.
    int2e_coulomb3c_atom_rows(orbital, fit, h, list, count, 1e-3 * d.threshold, R.data());
    // Both spins use the same row, so an unrestricted run computes the integrals once.
    for (int k = 0; k < nfh; ++k, ++l)
      for (SpinRimp2Direct& sp : spins) {
        if (sp.o == 0) continue;
        // T = R_k C over the correlated occupied columns; the offset N nc steps past the core.
        mat_mult_blocked(R.data() + i64{k} * N * M, sp.C.data() + i64{N} * nc, T.data(), M, N,
                         sp.o, 1.0, 0.0, 1, 1, 1);
        for (int i = 0; i < sp.o; ++i) vec_copy(sp.Z[i].data() + l * M, T.data() + i64{M} * i, M);
      }
  }
  mem(mol, 0, -1);
}

// The slices of one spin: each orbital's partial sum over this process's
// rows, (P|a i) as a row-major M x v block, summed onto its owner, which
// applies the factor (by blocks of the triangle when it is lower
// triangular).
void form_slices(SpinRimp2Direct& sp, const std::vector<int>& local, const ri_metric_factor_rec& f, int N) {
  const int P = run_state.nproc, M = f.M, naux = f.naux, v = sp.v;
  const i64 L = static_cast<i64>(local.size());
  Vec Cv(static_cast<std::size_t>(std::max<i64>(L * v, 1)));
  // Picks the virtual coefficients of the own functions in the order of local, to match the
  // columns of Z.
  for (int a = 0; a < v; ++a)
    for (i64 k = 0; k < L; ++k) Cv[k + L * a] = sp.C[local[k] + i64{N} * (sp.first_virtual + a)];
  const i64 size = i64{naux} * v;
  for (int i = 0; i < sp.o; ++i) {
    // Zero-filled, so a process without rows still adds a valid zero block to the sum.
    large_vector Y(static_cast<std::size_t>(std::max<i64>(i64{M} * v, 1)), 0.0);
    if (L > 0 && v > 0)
      mat_mult_blocked(Cv.data(), sp.Z[i].data(), Y.data(), v, static_cast<int>(L), M, 1.0, 0.0,
                       -1, -1, 1);
    // Y now carries this orbital's contribution, so its columns can go before the next orbital
    // allocates.
    Vec().swap(sp.Z[i]);
    // A collective sum: each process has to reach it for every i in the same order, so the skip
    // for non-owners comes after it.
    message(Y.data(), M * v, MSG_DOUBLE, i % P, '+');
    if (run_state.rank != i % P || size == 0) continue;
    const large_vector X = ri_apply_metric_factor(std::move(Y), f, v);
    // With P = 4, orbital 9 belongs to process 1 and fills its slot 2, after orbitals 1 and 5.
    double* out = sp.X.data() + (i / P) * size;
    // Transposes the row-major naux x v result into the Q-fastest layout of the slices.
    for (int Q = 0; Q < naux; ++Q)
      for (int a = 0; a < v; ++a) out[Q + i64{naux} * a] = X[i64{Q} * v + a];
  }
}

} // namespace

double lri_rimp2_direct(const lri_rimp2_direct_args& d) {
  const lri_rimp2_args& a = d.base;
  const ri_fit_tensor& t = *a.tensor;
  const int N = a.nbf, nc = a.ncore, P = run_state.nproc, r = run_state.rank;
  const bool closed = a.restrict_ != 0;
  timer_op("RI-MP2 Calculation", '0');
  timer_op("RI-MP2 Calculation", '-');
  std::vector<SpinRimp2Direct> spins(closed ? 1 : 2);
  for (std::size_t u = 0; u < spins.size(); ++u) {
    SpinRimp2Direct& sp = spins[u];
    sp.C.resize(static_cast<std::size_t>(i64{N} * N));
    sp.e.resize(static_cast<std::size_t>(N));
    read_broadcast_rimp2_direct(u == 0 ? a.Ca : a.Cb, sp.C.data(), i64{N} * N);
    read_broadcast_rimp2_direct(u == 0 ? a.ea : a.eb, sp.e.data(), N);
    sp.o = u == 0 ? a.oa : a.ob;
    sp.first_virtual = nc + sp.o;
    sp.v = N - sp.first_virtual;
    // Counts the i below o with i mod P = r. For o = 10 and P = 4, ranks 0 to 3 own 3, 3, 2 and 2
    // orbitals.
    const int nown = sp.o > r ? (sp.o - r + P - 1) / P : 0;
    sp.X.assign(static_cast<std::size_t>(std::max<i64>(i64{nown} * t.naux * sp.v, 1)), 0.0);
    sp.s = ri_ov_slices{sp.X.data(), t.naux, sp.o, sp.v, nown};
  }

  timer_op("Transformation (m|nn) -> (m|vo)", '0');
  timer_op("Transformation (m|nn) -> (m|vo)", '-');
  std::vector<int> local;
  half_transform_own_rows(d, spins, local);
  ri_metric_factor_rec f;
  f.M = t.nfit;
  f.naux = t.naux;
  f.lower = t.factor_lower;
  f.W = t.factor;
  // Runs the spins one after the other on all processes, which keeps the sums inside matched.
  for (SpinRimp2Direct& sp : spins) form_slices(sp, local, f, N);
  timer_op("Transformation (m|nn) -> (m|vo)", '+');
  timer_op("Transformation (m|nn) -> (m|vo)", 'r');

  timer_op("RI-MP2 Energy", '0');
  timer_op("RI-MP2 Energy", '-');
  const rimp2_energy_parts e =
      closed ? ri_mp2_amplitudes(spins[0].s, spins[0].e.data(), nc)
             : ri_mp2_amplitudes_uhf(spins[0].s, spins[1].s, spins[0].e.data(),
                                     spins[1].e.data(), nc);
  timer_op("RI-MP2 Energy", '+');
  timer_op("RI-MP2 Energy", 'r');
  ri_mp2_report(e, a.energy, closed);
  timer_op("RI-MP2 Calculation", '+');
  timer_op("RI-MP2 Calculation", 'r');
  return e.e2;
}

} // namespace talvero
