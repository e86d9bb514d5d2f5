/*
 * Takes one minimal-basis analysis from records to matrices over a function set. The driver state
 * fills in steps: the load sets K and the shell classes, the reference read supplies S and C[0],
 * and the Fock step builds F from S, C and eps and reads X. The transforms, the Fock output and
 * the valence alignment then work from these. Matrices live on the master and are empty elsewhere,
 * yet the other processes must still enter each product, so their early returns come after the
 * last one.
 */
#include "analysis/mbf/mbf_driver_common.hpp"

#include "analysis/mbf/mbf_index.hpp"
#include "analysis/mbf/mbf_printers.hpp"
#include "analysis/mbf/orthonormalize.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace talvero {

void mbf_driver_load(mbf_driver_state& s, record_name<molecule_rec> molecule,
                     record_name<basis_rec> basis, record_name<ecp_atom_rec> ecp) {
  mbf_atom_inputs in;
  mbf_load_atom_inputs(in, molecule, basis, ecp);
  // K is set here, before the shell-set pointers, Z and Zd are sized by it.
  s.mol = in.mol, s.basis = in.basis, s.K = in.K, s.ecp = std::move(in.ecp);
  // Every process holds the tables: the collective kernels take their counts.
  std::vector<const shell_set_rec*> sets(s.basis->sets, s.basis->sets + s.K);
  mbf_build_shell_classes(s.cls, sets.data(), s.K);
  s.Z.assign(s.mol->z, s.mol->z + s.K);
  s.Zd.resize(static_cast<std::size_t>(s.K));
  for (int A = 0; A < s.K; ++A) s.Zd[A] = s.mol->charge[A];
}

void mbf_driver_print_classes(const mbf_driver_state& s, const char* label, int na, int nb) {
  std::printf("\n %s: Nc=%d No=%d Na=%d Nb=%d N=%d\n", label, s.Nc, s.No, na, nb, s.N);
  // The Z entries serve as line labels, so the trailing first index has no effect here.
  mbf_print_atom_classes(s.cls.n.data(), s.cls.c.data(), s.cls.o.data(), s.Z.data(),
                         s.cls.lmax.data(), s.K, 1);
}

// The result only borrows from s: s must outlive it, and its vectors must not be resized
// meanwhile. Build it after the Fock step, which sizes F.
mbf_contract_args mbf_driver_contract_args(const mbf_driver_state& s) {
  mbf_contract_args c;
  c.X = &s.Cat;
  c.e = &s.e;
  c.Fa = s.F[0].data();
  c.Fb = s.F[1].data();
  c.S = s.S.data();
  c.oa = s.occ[0].data();
  c.ob = s.occ[1].data();
  c.A = &s.HA;
  c.n_l = s.cls.n.data();
  c.c = s.cls.c.data();
  c.o = s.cls.o.data();
  c.lmax = s.cls.lmax.data();
  c.count = s.K;
  c.na = s.nocc[0];
  c.nb = s.nocc[1];
  c.two_spin = s.closed ? 0 : 1;
  return c;
}

std::vector<double> mbf_driver_transform(const mbf_driver_state& s, const double* A,
                                         const double* B, int m) {
  std::vector<double> T = s.work(mbf_sz(s.N, m)), R = s.work(mbf_packed(m));
  // The last three flags give the form of left factor, right factor and result: 0 packed, 1 full,
  // -1 transposed.
  mat_mult(A, B, T.data(), s.N, s.N, m, 1.0, 0.0, 0, 1, 1);
  mat_mult(B, T.data(), R.data(), m, s.N, m, 1.0, 0.0, -1, 1, 0);
  return R;
}

std::vector<double> mbf_driver_transform_moments(const mbf_driver_state& s, const double* B,
                                                 int m, int nq) {
  std::vector<double> out = s.work(mbf_packed(m) * static_cast<std::size_t>(nq));
  for (int c = 0; c < nq; ++c) {
    // off() avoids offsetting the null pointer of an empty X. With m = 3 a packed block has 6
    // elements, so matrix c = 2 lands at 12..17.
    std::vector<double> t =
        mbf_driver_transform(s, s.X.data() + s.off(mbf_packed(s.N) * static_cast<std::size_t>(c)), B, m);
    if (s.master)
      std::copy(t.begin(), t.end(), out.begin() + static_cast<std::ptrdiff_t>(mbf_packed(m) * c));
  }
  return out;
}

void mbf_driver_fock_and_moments(mbf_driver_state& s, record_name<double> moments) {
  const int N = s.N;
  for (int sp = 0; sp < s.nspin(); ++sp) {
    std::vector<double> SC = s.work(mbf_sz(N, N)), SCe = s.work(mbf_sz(N, N));
    // F is formed as (S C e)(S C)^T, so S is applied once per spin. SCe is a separate copy because
    // the unscaled SC is still needed as the right factor.
    mat_mult(s.S.data(), s.C[sp].data(), SC.data(), N, N, N, 1.0, 0.0, 0, 1, 1);
    if (s.master) {
      SCe = SC;
      mat_scale_rows(SCe.data(), nullptr, s.eps[sp].data(), N, N);
      s.F[sp].resize(mbf_packed(N));
    }
    mat_mult(SCe.data(), SC.data(), s.F[sp].data(), N, N, N, 1.0, 0.0, 1, -1, 0);
  }
  if (!s.master) return;
  if (s.closed) s.F[1] = s.F[0];
  s.X.resize(mbf_packed(N) * static_cast<std::size_t>(s.q));
  rec_read(moments, 0, s.X.data(), static_cast<std::int64_t>(s.X.size()) * 8);
}

void mbf_driver_write_fock(const mbf_driver_state& s, const std::vector<double>* Bs,
                           record_name<double> fock_a, record_name<double> fock_b) {
  std::vector<double> HM[2];
  for (int sp = 0; sp < s.nspin(); ++sp)
    HM[sp] = mbf_driver_transform(s, s.F[sp].data(), Bs[sp].data(), s.M);
  if (!s.master) return;
  const std::int64_t bytes = static_cast<std::int64_t>(mbf_packed(s.M)) * 8;
  if (fock_a.text) rec_write(fock_a, 0, HM[0].data(), bytes);
  // With one set of orbitals HM[1] stays empty, so the beta record receives the alpha matrix.
  if (fock_b.text) rec_write(fock_b, 0, HM[s.closed ? 0 : 1].data(), bytes);
}

void mbf_driver_align_valence(const mbf_driver_state& s, double* Bv, const double* R,
                              const double* Ref, const int* counts) {
  const int N = s.N, No = s.No;
  std::vector<double> BR = s.work(mbf_sz(N, No)), T = s.work(mbf_sz(N, No)),
                      W = s.work(mbf_sz(No, No));
  mat_mult(Bv, R, BR.data(), N, No, No, 1.0, 0.0, 1, 1, 1);
  mat_mult(s.S.data(), BR.data(), T.data(), N, N, No, 1.0, 0.0, 0, 1, 1);
  mat_mult(Ref, T.data(), W.data(), No, N, No, 1.0, 0.0, -1, 1, 1);
  if (s.master) mbf_block_polar_rotation(W.data(), W.data(), counts, s.K);
  // Bv can be overwritten because its old content has already gone into BR.
  mat_mult(BR.data(), W.data(), Bv, N, No, No, 1.0, 0.0, 1, 1, 1);
}

// The object's scope is the timed phase; name is kept as a bare pointer and must outlive it.
mbf_phase_timer::mbf_phase_timer(const char* n) : name(n) { timer_op(name, '-'); }
mbf_phase_timer::~mbf_phase_timer() { timer_op(name, '+'); }

double mbf_driver_read_reference(mbf_driver_state& s, const mbf_scf_inputs& in) {
  const int N = s.N;
  s.S.resize(mbf_packed(N));
  rec_read(in.overlap, 0, s.S.data(), static_cast<std::int64_t>(s.S.size()) * 8);
  s.C[0].resize(mbf_sz_clamped(N, N));
  std::vector<double> eps(static_cast<std::size_t>(N));
  rec_read(in.Ca, 0, s.C[0].data(), static_cast<std::int64_t>(s.C[0].size()) * 8);
  rec_read(in.ea, 0, eps.data(), static_cast<std::int64_t>(N) * 8);
  double E0 = 0.0;
  // Energies -2, -1, 0.5 with na = 2 give -3, doubled to -6 when closed.
  for (int k = 0; k < std::clamp(in.na, 0, N); ++k) E0 += eps[k];
  if (in.closed) {
    E0 *= 2.0;
  } else {
    rec_read(in.eb, 0, eps.data(), static_cast<std::int64_t>(N) * 8);
    for (int k = 0; k < std::clamp(in.nb, 0, N); ++k) E0 += eps[k];
  }
  return E0;
}

} // namespace talvero
