// Set-up, first-order Fock quantities and response assembly of the analytic
// second derivatives of the fitted-density SCF/DFT energy.
//
// For perturbation p the first-order Fock matrix in the orbital basis is
// F^p = h^p + J[f1_p] + J^p[f] (h the one-electron operator, f the fitted
// Kohn-Sham potentials, f1_p their first-order change at fixed orbitals,
// J^p the derivative three-centre integrals), with the field operator -r.
// From it and the overlap derivative S^p:
//   S1_p = Co^T S^p Co,  W1_p = Co^T F^p Co - (e_i + e_j)/2 S1_p + 1/2 Co^T G_p Co,
//   Y_p  = Cv^T F^p Co - Cv^T S^p Co e + Cv^T G_p Co,
// G_p the Coulomb-plus-XC response to the density change -Co S1_p Co^T of
// each spin. The Hessian then gains -(W1_p . S1_q + W1_q . S1_p) here and
// f (X_p . Y_q + X_q . Y_p) after the response solve (f = 2 closed, 1 open).
#include "scf/response/hessian_chain.hpp"

#include "integrals/coulomb_fit/fit_coulomb_derivatives.hpp"
#include "integrals/coulomb_fit/fit_coulomb_matrix.hpp"
#include "integrals/coulomb_fit/fit_coulomb_rel.hpp"
#include "integrals/one_electron/ecp_integrals.hpp"
#include "integrals/one_electron/kinetic_matrices.hpp"
#include "integrals/one_electron/overlap_matrices.hpp"
#include "integrals/one_electron/potential_derivatives.hpp"
#include "integrals/one_electron/relativistic_matrices.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"
#include "scf/record_names.hpp"
#include "scf/response/hessian_c6.hpp"
#include "scf/response/hessian_exchange.hpp"
#include "scf/response/hessian_fit_xc.hpp"
#include "scf/response/hessian_one_electron.hpp"
#include "scf/ri/fit_solver.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

// scf_hessian_setup starts this timer and scf_hessian_assemble stops and reports it, so it spans
// the whole chain, solver included.
constexpr const char* kChainTimerChain = "ANALYTIC SECOND DERIVATIVES";

// Gives the length of a packed triangle of order n and also the start of row n in it:
// packed_chain(3) = 6, so element (3, 1) is at 7.
constexpr i64 packed_chain(i64 n) { return n * (n + 1) / 2; }

// Sizes shared by the passes.
struct DimsChain {
  int N = 0, n3 = 0, npert = 0, nbf = 0, nfit = 0;
  int nocc[2] = {0, 0};
  int nvir[2] = {0, 0};
  int closed = 1, nspin = 1;
  i64 np = 0;        // packed orbital-basis matrix
  i64 Lvo[2] = {0, 0}, Loo[2] = {0, 0};
  i64 Lvo_all = 0, Loo_all = 0;
};

DimsChain dims_of(const scf_data_rec& scf) {
  DimsChain d;
  d.N = scf.natom;
  d.n3 = 3 * d.N;
  // Perturbations are numbered with the nuclear coordinates first, 3 A + k for atom A, and the
  // three field components last, from n3 on.
  d.npert = d.n3 + 3;
  d.nbf = scf.nbasis;
  d.nfit = scf.nfit;
  d.closed = scf.restrict_ != 0 && scf.na == scf.nb ? 1 : 0;
  d.nspin = d.closed ? 1 : 2;
  d.nocc[0] = scf.na;
  d.nocc[1] = scf.nb;
  d.np = packed_chain(d.nbf);
  for (int s = 0; s < 2; ++s) {
    d.nvir[s] = d.nbf - d.nocc[s];
    d.Lvo[s] = static_cast<i64>(d.nvir[s]) * d.nocc[s];
    d.Loo[s] = packed_chain(d.nocc[s]);
  }
  // A closed shell stores one spin block per perturbation, so the beta lengths, though set, must
  // stay out of the totals that give the record strides.
  d.Lvo_all = d.Lvo[0] + (d.closed ? 0 : d.Lvo[1]);
  d.Loo_all = d.Loo[0] + (d.closed ? 0 : d.Loo[1]);
  return d;
}

// Master-side orbitals and energies of both spins.
struct Orbitals {
  // Index 1 stays empty for a closed shell, so loops over the orbitals have to run to nspin, not
  // to 2.
  std::vector<double> C[2], e[2];
  const double* occ(int s) const { return C[s].data(); }
  const double* vir(int s, const DimsChain& d) const {
    return C[s].data() + static_cast<i64>(d.nbf) * d.nocc[s];
  }
};

Orbitals read_orbitals(const scf_hessian_records& r, const DimsChain& d) {
  Orbitals o;
  const char* C[2] = {r.Ca, r.Cb};
  const char* e[2] = {r.ea, r.eb};
  const i64 n = d.nbf;
  for (int s = 0; s < d.nspin; ++s) {
    o.C[s].resize(n * n);
    o.e[s].resize(n);
    rec_read(C[s], 0, o.C[s].data(), 8 * n * n);
    rec_read(e[s], 0, o.e[s].data(), 8 * n);
  }
  return o;
}

// Offsets (in doubles) of the spin block s of perturbation p.
i64 vo_offset(const DimsChain& d, int p, int s) { return p * d.Lvo_all + (s ? d.Lvo[0] : 0); }
// The spin blocks of one perturbation are adjacent. With Loo = {6, 3} in an open shell, the beta
// block of perturbation 2 starts at 2 * 9 + 6 = 24.
i64 oo_offset(const DimsChain& d, int p, int s) { return p * d.Loo_all + (s ? d.Loo[0] : 0); }

// Zero lengths do occur, for example for the beta blocks when there are no beta electrons, and are
// skipped without touching the record.
void read_at(const char* rec, i64 offset, double* v, i64 n) {
  if (n > 0) rec_read(rec, 8 * offset, v, 8 * n);
}
void write_at(const char* rec, i64 offset, const double* v, i64 n) {
  if (n > 0) rec_write(rec, 8 * offset, v, 8 * n);
}

// Master: W1_p (packed) and Y_p of spin s from the packed matrix F.
void project_fock(const scf_hessian_records& r, const DimsChain& d, const Orbitals& o, const double* F,
                  int p, int s, double* FC, double* oo, double* vo) {
  const int n = d.nbf, no = d.nocc[s], nv = d.nvir[s];
  // F Co is formed once and then projected on the occupied orbitals for W1 and on the virtual ones
  // for Y.
  mat_mult_blocked(F, o.occ(s), FC, n, n, no, 1.0, 0.0, 0, 1, 1);
  mat_mult_blocked(o.occ(s), FC, oo, no, n, no, 1.0, 0.0, -1, 1, 0);
  mat_mult_blocked(o.vir(s, d), FC, vo, nv, n, no, 1.0, 0.0, -1, 1, 1);
  // W1 and Y are written outright here, whereas the later passes read them, add their terms and
  // write them back. This projection therefore has to come first.
  write_at(r.W1, oo_offset(d, p, s), oo, d.Loo[s]);
  write_at(r.Y, vo_offset(d, p, s), vo, d.Lvo[s]);
}

// Pass 1: the first-order Fock matrices of every perturbation, projected.
void first_order_fock(const scf_hessian_records& r, const DimsChain& d, const Orbitals& o,
                      molecule_rec* mol, basis_rec* basis, basis_rec* fit, double cut, int B,
                      const ecp_atom_rec* potentials, const std::vector<double>& c6x, bool rel) {
  const bool master = run_state.master != 0;
  // At least three matrices per spin are reserved, because the field batch has b = 3 whatever B
  // is.
  const i64 nmat = static_cast<i64>(d.nspin) * std::max(B, 3);
  const i64 nbo = static_cast<i64>(d.nbf) * std::max(d.nocc[0], d.nocc[1]);
  // One allocation is cut into M, the fit coefficients c1, both spins' f, F Co, and the oo and vo
  // blocks. A change to one length must be made in the pointer offsets below as well.
  double* M = mem_take_doubles_master(nmat * d.np + nmat * d.nfit + 2 * static_cast<i64>(d.nfit) +
                                      nbo + d.Loo[0] + d.Loo[1] + d.Lvo[0] + d.Lvo[1] + 1);
  double* c1 = master ? M + nmat * d.np : nullptr;
  double* f = master ? c1 + nmat * d.nfit : nullptr;
  double* FC = master ? f + 2 * d.nfit : nullptr;
  double* oo = master ? FC + nbo : nullptr;
  double* vo = master ? oo + d.Loo[0] + d.Loo[1] : nullptr;
  if (master && !r.hartree_fock) {
    read_at(r.fa, 0, f, d.nfit);
    read_at(r.fb, 0, f + d.nfit, d.nfit);
  }
  for (int p0 = 0; p0 < d.npert;) {
    // Nuclear batches never mix with the field one. Four atoms and B = 9 give batches of 9 and 3,
    // then n3 - p0 = 0 selects the field batch of 3, which ends the loop at npert = 15.
    int b = std::min(B, d.n3 - p0);
    const bool field = b <= 0;
    if (field) b = 3;
    const i64 mb = static_cast<i64>(b) * d.np;
    if (!field) {
      timer_op("One-Electron 1st Derivatives", '-');
      // The integral routines work on whole atoms. The divisions are exact because n3 and the
      // value from scf_hessian_batch are both multiples of 3.
      const int a0 = p0 / 3, na = b / 3;
      if (rel) {
        int1e_kinetic_rel_deriv1(M, basis, a0, na, cut);
        int1e_potential_deriv1_rel(M, basis, mol, a0, na, cut);
      } else {
        int1e_kinetic_deriv1(M, basis, a0, na, cut);
        int1e_potential_deriv1(M, basis, mol, a0, na, cut);
      }
      // The sign of the first entry's kind decides for the whole array: a negative one selects the
      // kinetic correction, otherwise the semilocal and local potential terms are added.
      if (potentials != nullptr && potentials[0].kind < 0) {
        int1e_kinetic_correction_deriv1(M, basis, potentials, a0, na, cut);
      } else if (potentials != nullptr) {
        ecp_semilocal_deriv1(M, basis, potentials, a0, na);
        ecp_local_deriv1(M, basis, potentials, a0, na);
      }
      // The one-electron part is the same for both spins. It has to be copied before the
      // two-electron terms, which differ between the spins, are added to M.
      if (master && !d.closed) vec_copy(M + mb, M, mb);
      timer_op("One-Electron 1st Derivatives", '+');
      if (r.hartree_fock) {
        // The two-electron derivative matrices, formed for all coordinates.
        if (master)
          for (int s = 0; s < d.nspin; ++s) {
            std::vector<double> F(static_cast<std::size_t>(mb));
            read_at(s == 0 ? r.Fax : r.Fbx, p0 * d.np, F.data(), mb);
            vec_axpy(M + s * mb, F.data(), mb, 1.0);
          }
      } else {
        timer_op("Coulomb-type 1st Derivatives", '-');
        if (master) {
          // Beta coefficients follow after b columns, the size of this batch and not of B, to
          // match the order of the nspin * b matrices in M.
          read_at(r.fa1, static_cast<i64>(p0) * d.nfit, c1, static_cast<i64>(b) * d.nfit);
          if (!d.closed)
            read_at(r.fb1, static_cast<i64>(p0) * d.nfit, c1 + static_cast<i64>(b) * d.nfit,
                    static_cast<i64>(b) * d.nfit);
        }
        if (rel) {
          int2e_coulomb_fit_jmat_rel(M, c1, basis, fit, d.nspin * b, 1, cut);
          int2e_coulomb_fit_jmat_deriv1_rel(M, f, basis, fit, a0, na, d.nspin, cut);
        } else {
          int2e_coulomb_fit_jmat(M, c1, basis, fit, d.nspin * b, 0.0, cut);
          int2e_coulomb_fit_jmat_deriv1(M, f, basis, fit, a0, na, cut, d.nspin);
        }
        timer_op("Coulomb-type 1st Derivatives", '+');
        // The C6 matrices exist on the master only, and in the Hartree-Fock branch c6x is empty
        // and not used.
        if (master) scf_hess_c6_deriv_add(M, c6x, p0, b, d.nspin, d.np);
      }
    } else {
      if (rel)
        int1e_moments_rel(M, basis, 1, cut);
      else
        int1e_dipole(M, basis, cut);
      if (master) {
        // The field operator is -r, so the dipole matrices change sign. This branch adds no
        // two-electron term, as the basis does not move with the field.
        vec_scale(M, mb, -1.0);
        if (!d.closed) vec_copy(M + mb, M, mb);
      }
    }
    if (master)
      for (int s = 0; s < d.nspin; ++s)
        for (int j = 0; j < b; ++j)
          project_fock(r, d, o, M + (static_cast<i64>(s) * b + j) * d.np, p0 + j, s, FC, oo, vo);
    p0 += b;
  }
  mem_give_master(M);
}

// Pass 2: overlap terms of every nuclear perturbation; zero S1 blocks of the
// field ones.
void overlap_terms(const scf_hessian_records& r, const DimsChain& d, const Orbitals& o,
                   basis_rec* basis, double cut, bool rel) {
  const bool master = run_state.master != 0;
  const i64 nbo = static_cast<i64>(d.nbf) * std::max(d.nocc[0], d.nocc[1]);
  const i64 loo = std::max(d.Loo[0], d.Loo[1]), lvo = std::max(d.Lvo[0], d.Lvo[1]);
  double* Sd = mem_take_doubles_master(3 * d.np + nbo + 2 * loo + lvo + 1);
  double* T = master ? Sd + 3 * d.np : nullptr;
  double* S1 = master ? T + nbo : nullptr;
  double* W1 = master ? S1 + loo : nullptr;
  double* Y = master ? W1 + loo : nullptr;
  for (int A = 0; A < d.N; ++A) {
    if (rel)
      int1e_overlap_rel_deriv1(Sd, basis, A, 1, cut);
    else
      int1e_overlap_deriv1(Sd, basis, A, 1, cut);
    // The other processes are needed for the integrals only; the projections and records are left
    // to the master.
    if (!master) continue;
    for (int s = 0; s < d.nspin; ++s) {
      const int n = d.nbf, no = d.nocc[s], nv = d.nvir[s];
      const double* e = o.e[s].data();
      for (int k = 0; k < 3; ++k) {
        const int p = 3 * A + k;
        mat_mult_blocked(Sd + k * d.np, o.occ(s), T, n, n, no, 1.0, 0.0, 0, 1, 1);
        // S1 must be formed from T = S Co before the next line scales the columns of T by e_i,
        // which turns it into the S Co e needed for Y.
        mat_mult_blocked(o.occ(s), T, S1, no, n, no, 1.0, 0.0, -1, 1, 0);
        for (int i = 0; i < no; ++i) vec_scale(T + static_cast<i64>(i) * n, n, e[i]);
        read_at(r.Y, vo_offset(d, p, s), Y, d.Lvo[s]);
        read_at(r.W1, oo_offset(d, p, s), W1, d.Loo[s]);
        // The factors -1 and 1 subtract Cv^T S Co e from the Y block just read, which already
        // holds the Fock part of the first pass.
        mat_mult_blocked(o.vir(s, d), T, Y, nv, n, no, -1.0, 1.0, -1, 1, 1);
        // The energy mean keeps the block symmetric, so the lower triangle is enough. With e_i =
        // -1, e_j = -3 and S1 = 0.2 the element gains 0.4.
        for (int i = 0; i < no; ++i)
          for (int j = 0; j <= i; ++j) W1[packed_chain(i) + j] -= 0.5 * (e[i] + e[j]) * S1[packed_chain(i) + j];
        write_at(r.S1, oo_offset(d, p, s), S1, d.Loo[s]);
        write_at(r.Y, vo_offset(d, p, s), Y, d.Lvo[s]);
        write_at(r.W1, oo_offset(d, p, s), W1, d.Loo[s]);
      }
    }
  }
  if (master) {
    std::vector<double> zero(d.Loo_all, 0.0);
    // The basis does not depend on the field, so these blocks are exactly zero; they fill the last
    // three perturbations' places in S1.
    for (int k = 0; k < 3; ++k) write_at(r.S1, static_cast<i64>(d.n3 + k) * d.Loo_all, zero.data(), d.Loo_all);
  }
  mem_give_master(Sd);
}

// Pass 3: response of the occupied block to the orbital change -Co S1 / 2
// (zero for the field perturbations, which are skipped).
void occupied_response(const scf_hessian_records& r, const DimsChain& d, const Orbitals& o,
                       const scf_data_rec& scf, int four, int B) {
  const bool master = run_state.master != 0;
  const i64 nbo = static_cast<i64>(d.nbf) * std::max(d.nocc[0], d.nocc[1]);
  const i64 loo = std::max(d.Loo[0], d.Loo[1]), lvo = std::max(d.Lvo[0], d.Lvo[1]);
  double* buf = mem_take_doubles_master(nbo + 2 * loo + lvo + 1);
  double* GC = buf;
  double* S1 = master ? GC + nbo : nullptr;
  double* W1 = master ? S1 + loo : nullptr;
  double* Y = master ? W1 + loo : nullptr;
  const char* C1[2] = {r.Ca1, r.Cb1};
  const char* FC[2] = {r.F1Ca, r.F1Cb};
  for (int p0 = 0; p0 < d.n3;) {
    // A batch holds at most B perturbations, the number of slots Ca1 and F1Ca were allocated for.
    const int b = std::min(B, d.n3 - p0);
    if (master)
      for (int s = 0; s < d.nspin; ++s) {
        const int n = d.nbf, no = d.nocc[s];
        for (int j = 0; j < b; ++j) {
          read_at(r.S1, oo_offset(d, p0 + j, s), S1, d.Loo[s]);
          // The density change C C1^T + C1 C^T counts the orbital change twice, so half of -Co S1
          // yields the full -Co S1 Co^T. With C = 1 and S1 = 0.2, C1 = -0.1 and the density
          // changes by -0.2.
          mat_mult_blocked(o.occ(s), S1, GC, n, no, no, -0.5, 0.0, 1, 0, 1);
          write_at(C1[s], static_cast<i64>(j) * n * no, GC, static_cast<i64>(n) * no);
        }
      }
    timer_op("Coulomb-type Integrals", '-');
    // All processes take part in this call. It reads the slots of Ca1 and Cb1 just written and
    // leaves the products in the same slots of F1Ca and F1Cb.
    scf_hessian_response_products(r, scf, four, b);
    timer_op("Coulomb-type Integrals", '+');
    if (master)
      for (int s = 0; s < d.nspin; ++s) {
        const int n = d.nbf, no = d.nocc[s], nv = d.nvir[s];
        for (int j = 0; j < b; ++j) {
          const int p = p0 + j;
          read_at(FC[s], static_cast<i64>(j) * n * no, GC, static_cast<i64>(n) * no);
          read_at(r.W1, oo_offset(d, p, s), W1, d.Loo[s]);
          read_at(r.Y, vo_offset(d, p, s), Y, d.Lvo[s]);
          // The response enters W1 with a factor of one half and Y in full. The second factor of 1
          // keeps what the first two passes stored.
          mat_mult_blocked(o.occ(s), GC, W1, no, n, no, 0.5, 1.0, -1, 1, 0);
          mat_mult_blocked(o.vir(s, d), GC, Y, nv, n, no, 1.0, 1.0, -1, 1, 1);
          write_at(r.W1, oo_offset(d, p, s), W1, d.Loo[s]);
          write_at(r.Y, vo_offset(d, p, s), Y, d.Lvo[s]);
        }
      }
    p0 += b;
  }
  mem_give_master(buf);
}

// Sum over the full symmetric matrices of two packed blocks.
double packed_trace(const double* a, const double* b, int n) {
  // Off-diagonal elements stand for two entries of the full matrix. For a = (1, 2, 3) and b = (4,
  // 5, 6) the sum is 4 + 2 * 10 + 18 = 42.
  double t = 0.0;
  for (int i = 0; i < n; ++i) {
    const double* ai = a + packed_chain(i);
    const double* bi = b + packed_chain(i);
    double row = 0.0;
    for (int j = 0; j < i; ++j) row += ai[j] * bi[j];
    t += 2.0 * row + ai[i] * bi[i];
  }
  return t;
}

// Pass 4 (master): H(p, q) -= W1_p . S1_q + W1_q . S1_p.
void overlap_weight_terms(const scf_hessian_records& r, const DimsChain& d) {
  const i64 nh = packed_chain(d.npert);
  // S1 is loaded for the nuclear perturbations only, since the field blocks are zero. W1 is needed
  // for all, because a field W1 still meets a nuclear S1.
  std::vector<double> H(nh), W1(d.npert * d.Loo_all), S1(d.n3 * d.Loo_all);
  rec_read(r.hessian, 0, H.data(), 8 * nh);
  read_at(r.W1, 0, W1.data(), static_cast<i64>(W1.size()));
  read_at(r.S1, 0, S1.data(), static_cast<i64>(S1.size()));
  for (int p = 0; p < d.npert; ++p)
    for (int q = 0; q < d.n3; ++q) {
      const double* w = W1.data() + p * d.Loo_all;
      const double* s = S1.data() + q * d.Loo_all;
      double t = packed_trace(w, s, d.nocc[0]);
      // A closed shell stores the alpha block only, and the factor 2 stands for the equal beta
      // part.
      if (d.closed)
        t *= 2.0;
      else
        t += packed_trace(w + d.Loo[0], s + d.Loo[0], d.nocc[1]);
      const int hi = std::max(p, q), lo = std::min(p, q);
      // Two different nuclear coordinates are visited as (p, q) and (q, p), each visit adding one
      // of the two products. A diagonal element is visited once and needs 2 t. A field row is also
      // visited once, with t alone, as its other product has S1 = 0.
      H[packed_chain(hi) + lo] -= p == q ? 2.0 * t : t;
    }
  rec_write(r.hessian, 0, H.data(), 8 * nh);
}

} // namespace

scf_hessian_records scf_hessian_default_records(record_name<ecp_atom_rec> ecp, record_name<double> hessian,
                                                record_name<double> dipole_deriv, record_name<double> polariz) {
  // Members not assigned below stay zero or null. That holds for functional, whose null value
  // makes the Hartree-Fock branch of scf_hessian_response_products leave out the C6 response.
  scf_hessian_records r{};
  r.molecule = rec::Molecule;
  r.basis = rec::Basis;
  r.fit_basis = rec::Basis2;
  r.ecp = ecp;
  r.grid = rec::Grid;
  r.hessian = hessian;
  r.dipole_deriv = dipole_deriv;
  r.polariz = polariz;
  r.Ca = rec::Ca;
  r.Cb = rec::Cb;
  r.ea = rec::ea;
  r.eb = rec::eb;
  r.Da = rec::Da;
  r.Db = rec::Db;
  r.D = rec::D;
  r.W = rec::W;
  r.da = rec::da;
  r.db = rec::db;
  r.fa = rec::fa;
  r.fb = rec::fb;
  r.atomic_d = rec::atomic_d;
  r.invA = rec::invA;
  r.S1 = rec::S1;
  r.W1 = rec::W1;
  r.X = rec::X;
  r.Y = rec::Y;
  r.leX = rec::leX;
  r.leAX = rec::leAX;
  r.Ca1 = rec::Ca1;
  r.Cb1 = rec::Cb1;
  r.F1Ca = rec::F1Ca;
  r.F1Cb = rec::F1Cb;
  r.da1 = rec::da1;
  r.db1 = rec::db1;
  r.fa1 = rec::fa1;
  r.fb1 = rec::fb1;
  r.faa = rec::faa;
  r.fbb = rec::fbb;
  r.fab = rec::fab;
  r.hartree_fock = 0;
  r.estimates = rec::QNN;
  r.owners = rec::Kll;
  r.Fax = rec::Fax;
  r.Fbx = rec::Fbx;
  r.Dax = rec::Dax;
  r.Dbx = rec::Dbx;
  r.eri = no_record;
  return r;
}

void scf_hessian_response_products(const scf_hessian_records& r, const scf_data_rec& scf,
                                   int four, int count) {
  if (r.hartree_fock) {
    scf_hess_hf_response(r, scf, count);
    // This branch consults the functional named in r, while the fitted one below leaves the test
    // to scf_hess_c6_response, which looks at the stored functional.
    if (r.functional && r.functional->np != 0) scf_hess_c6_response(r, scf, count);
    return;
  }
  const int closed = scf.restrict_ != 0 && scf.na == scf.nb ? 1 : 0;
  scf_fit_coulomb_response({
      .molecule = r.molecule, .basis = r.basis, .fit = r.fit_basis, .Ca = r.Ca, .Cb = r.Cb,
      .Ca1 = r.Ca1, .Cb1 = r.Cb1, .F1Ca = r.F1Ca, .F1Cb = r.F1Cb, .metric = r.invA, .faa = r.faa,
      .fbb = r.fbb, .fab = r.fab, .da1 = r.da1, .db1 = r.db1, .fa1 = r.fa1, .fb1 = r.fb1,
      .thresh = scf.cutij[1], .shift = scf.vcut[0], .invert = scf.invert, .four = four,
      .nocc_a = scf.na, .nocc_b = scf.nb, .closed = closed, .count = count});
  // It adds to F1Ca and F1Cb, so it has to follow the fitted products that fill them.
  scf_hess_c6_response(r, scf, count);
}

int scf_hessian_batch(const scf_data_rec& scf, int closed) {
  // An open shell needs two matrices per perturbation, so it gets half the count. The result is
  // rounded down to whole atoms but is at least 3: n1 = 20 gives 18 closed and 9 open, and n1 = 2
  // gives 3.
  const int B = closed ? scf.n1 : scf.n1 / 2;
  return std::max(3, B - B % 3);
}

void scf_hessian_setup(const scf_hessian_records& r, const scf_data_rec& scf,
                       const functional_rec& functional, int four) {
  const DimsChain d = dims_of(scf);
  if (run_state.master) {
    std::printf("\n -----------------------------------------\n"
                " ANALYTIC SECOND DERIVATIVES OF SCF ENERGY\n"
                " -----------------------------------------\n");
    std::fflush(stdout);
  }
  timer_op(kChainTimerChain, '0');
  timer_op(kChainTimerChain, '-');
  scf_hess_one_electron(r.molecule, r.basis, r.ecp, r.D, r.W, r.hessian, scf.cutij[0], four);
  // Hartree-Fock leaves here, before the fit records are allocated; the rest of the chain must not
  // read them in that case.
  if (r.hartree_fock) {
    scf_hess_hf_setup(r, scf);
    return;
  }
  if (run_state.master) {
    const i64 fit_cols = static_cast<i64>(d.nfit) * d.npert;
    for (const char* name : {r.da1, r.db1, r.fa1, r.fb1}) rec_alloc(name, 8 * fit_cols);
    // The same-spin kernels are symmetric and stored packed. The alpha-beta one is a full square,
    // because its two indices belong to different spins.
    rec_alloc(r.faa, 8 * packed_chain(d.nfit));
    if (!d.closed) {
      rec_alloc(r.fbb, 8 * packed_chain(d.nfit));
      rec_alloc(r.fab, 8 * static_cast<i64>(d.nfit) * d.nfit);
    }
  }
  // The records are matched by position, so this order must follow the member order of the struct.
  const scf_hess_coulomb_xc_records x{r.molecule, r.basis, r.fit_basis, r.grid, r.hessian,
                                      r.Da,       r.Db,    r.invA,      r.da,   r.db,
                                      r.fa,       r.fb,    r.atomic_d,  r.faa,  r.fbb,
                                      r.fab,      r.da1,   r.db1,       r.fa1,  r.fb1};
  scf_hess_coulomb_xc(x, scf, functional, four);
  scf_hess_c6_setup(r, scf, functional);
}

void scf_hessian_perturbed_fock(const scf_hessian_records& r, const scf_data_rec& scf, int four) {
  // The four-centre derivative integrals of the Hartree-Fock chain have no
  // scalar-relativistic form (the fitted Coulomb ones do): its callers stop
  // a relativistic Hamiltonian before the SCF.
  if (r.hartree_fock && (four != 0 || scf.four != 0)) run_abort();
  molecule_rec* mol = mol_load(1, r.molecule);
  basis_rec* basis = bas_load(1, r.basis, mol);
  basis_rec* fit = r.hartree_fock ? nullptr : bas_load(1, r.fit_basis, mol);
  const DimsChain d = dims_of(scf);
  const bool master = run_state.master != 0;
  const int B = scf_hessian_batch(scf, d.closed);
  // A null pointer stands for a molecule without core potentials and turns off these terms in
  // first_order_fock.
  const ecp_atom_rec* potentials =
      scf_core_potential_mode(r.ecp, d.N) != 0 ? scf_load_potential_records(r.ecp, d.N) : nullptr;
  Orbitals o;
  if (master) {
    o = read_orbitals(r, d);
    // Y and X outlive this function: the response solver reads Y and fills X, and
    // scf_hessian_assemble reads both. The records allocated after them are freed at the end.
    rec_alloc(r.Y, 8 * d.Lvo_all * d.npert);
    rec_alloc(r.X, 8 * d.Lvo_all * d.npert);
    rec_alloc(r.S1, 8 * d.Loo_all * d.npert);
    rec_alloc(r.W1, 8 * d.Loo_all * d.npert);
    rec_alloc(r.Ca1, 8 * static_cast<i64>(d.nbf) * d.nocc[0] * B);
    rec_alloc(r.F1Ca, 8 * static_cast<i64>(d.nbf) * d.nocc[0] * B);
    if (!d.closed) {
      rec_alloc(r.Cb1, 8 * static_cast<i64>(d.nbf) * d.nocc[1] * B);
      rec_alloc(r.F1Cb, 8 * static_cast<i64>(d.nbf) * d.nocc[1] * B);
    }
  }
  for (const char* t : {"One-Electron 1st Derivatives", "Coulomb-type 1st Derivatives",
                        "Coulomb-type Integrals", "Matrix Multiply"})
    timer_op(t, '0');
  const double cut = scf.cutij[0];
  // This must run before first_order_fock, which reads the Hartree-Fock derivative matrices from
  // r.Fax and r.Fbx.
  if (r.hartree_fock) scf_hess_hf_deriv_matrices(r, scf);
  const std::vector<double> c6x =
      r.hartree_fock ? std::vector<double>{} : scf_hess_c6_deriv_matrices(r, scf);
  // The order of the three passes is fixed: the first creates W1 and Y, the second corrects them
  // and creates S1, and the third builds its orbital changes from S1.
  first_order_fock(r, d, o, mol, basis, fit, cut, B, potentials, c6x, four != 0);
  overlap_terms(r, d, o, basis, cut, four != 0);
  timer_op("One-Electron 1st Derivatives", 'r');
  if (!r.hartree_fock) timer_op("Coulomb-type 1st Derivatives", 'r');
  occupied_response(r, d, o, scf, four, B);
  timer_op("Coulomb-type Integrals", 'r');
  if (master) {
    // W1 is complete only now, after all three passes. Once its products with S1 are in the
    // Hessian, neither record is needed again.
    overlap_weight_terms(r, d);
    if (!d.closed) {
      // Freed in reverse order of allocation. scf_cpks_solve allocates the same four orbital
      // records anew for its own batches.
      rec_free(r.F1Cb);
      rec_free(r.Cb1);
    }
    rec_free(r.F1Ca);
    rec_free(r.Ca1);
    rec_free(r.W1);
    rec_free(r.S1);
  }
  mem(mol, 0, -1);
}

void scf_hessian_add_response(double* H, const char* X, const char* Y, i64 L, int npert,
                              int closed, i64 u, int distributed) {
  const bool master = run_state.master != 0;
  const int P = distributed ? run_state.nproc : 1;
  const int rank = run_state.rank;
  // T[q npert + p] = X_q . Y_p on the master, then added in one fixed order,
  // so that both paths and every process count give the same sums.
  std::vector<double> T(master ? static_cast<std::size_t>(npert) * npert : 0, 0.0);
  if (distributed || master) {
    std::vector<double> Yc(static_cast<std::size_t>(L * u)), x(L);
    std::vector<double> dots(static_cast<std::size_t>(u) * npert);
    // A round hands each of P processes up to u columns of Y. With npert = 15, u = 3 and P = 2 the
    // rounds start at 0, 6 and 12, and in the last one process 1 gets none.
    for (i64 p0 = 0; p0 < npert; p0 += u * P) {
      auto count_of = [&](int proc) {
        const i64 start = p0 + proc * u;
        return static_cast<int>(std::max<i64>(0, std::min<i64>(u, npert - start)));
      };
      const int mine = count_of(distributed ? rank : 0);
      if (master) {
        for (int proc = P - 1; proc >= 1; --proc) {
          const int a = count_of(proc);
          if (a == 0) continue;
          // The other shares pass through the master's own buffer, so its own columns are read
          // after the last send.
          read_at(Y, (p0 + proc * u) * L, Yc.data(), a * L);
          message(Yc.data(), static_cast<int>(a * L), MSG_DOUBLE, proc, 's');
        }
        read_at(Y, p0 * L, Yc.data(), mine * L);
      } else if (mine > 0) {
        message(Yc.data(), static_cast<int>(mine * L), MSG_DOUBLE, 0, 'r');
      }
      for (int q = 0; q < npert; ++q) {
        if (master) read_at(X, static_cast<i64>(q) * L, x.data(), L);
        // A process with no columns in this round must still join, since the broadcast involves
        // all of them.
        if (distributed) message(x.data(), static_cast<int>(L), MSG_DOUBLE, 0, 'b');
        for (int j = 0; j < mine; ++j)
          dots[static_cast<i64>(q) * mine + j] = vec_dot(x.data(), Yc.data() + j * L, L);
      }
      if (master) {
        // Process 0 has to come first: its products are still in dots, and the first receive
        // overwrites them.
        for (int proc = 0; proc < P; ++proc) {
          const int a = count_of(proc);
          if (a == 0) continue;
          if (proc > 0)
            message(dots.data(), static_cast<int>(a * npert), MSG_DOUBLE, proc, 'r');
          // The rows of dots are a entries long, the sender's column count, and are spread here to
          // the rows of T of length npert.
          const i64 first = p0 + proc * u;
          for (int q = 0; q < npert; ++q)
            for (int j = 0; j < a; ++j)
              T[static_cast<i64>(q) * npert + first + j] = dots[static_cast<i64>(q) * a + j];
        }
        std::printf(".");
        std::fflush(stdout);
      } else if (mine > 0) {
        message(dots.data(), static_cast<int>(mine * npert), MSG_DOUBLE, 0, 's');
      }
    }
  }
  if (!master) return;
  std::printf("\n");
  const double f = closed ? 2.0 : 1.0;
  // Both orders are added, so a diagonal element gets its product twice: T = 0.5 in a closed shell
  // adds 2 * (0.5 + 0.5) = 2.
  for (int p = 0; p < npert; ++p)
    for (int q = 0; q <= p; ++q)
      H[packed_chain(p) + q] += f * (T[static_cast<i64>(q) * npert + p] + T[static_cast<i64>(p) * npert + q]);
}

void scf_hessian_assemble(record_name<double> hessian, record_name<double> dipole_deriv, record_name<double> polariz,
                          record_name<double> X, record_name<double> Y, const scf_hessian_sizes& z) {
  const int closed = z.restrict_ != 0 && z.na == z.nb ? 1 : 0;
  if (z.restrict_ != 0 && z.na != z.nb) run_abort();
  const int npert = z.n3 + 3;
  // This must equal Lvo_all, the stride with which Y was written and the vector length of the
  // solver.
  const i64 L = static_cast<i64>(z.nbf - z.na) * z.na +
                (closed ? 0 : static_cast<i64>(z.nbf - z.nb) * z.nb);
  // The columns per process take about the memory of batch packed matrices. With batch = 10, 100
  // functions and 20 occupied orbitals, 50500 / 1600 gives 31. The minimum is 3, also when L is 0
  // and cannot divide.
  const i64 u = std::max<i64>(3, L > 0 ? static_cast<i64>(z.batch) * packed_chain(z.nbf) / L : 3);
  timer_op("Dot Products", '0');
  timer_op("Dot Products", '-');
  const bool master = run_state.master != 0;
  const i64 nh = packed_chain(npert);
  double* H = mem_take_doubles_master(nh);
  if (master) rec_read(hessian, 0, H, 8 * nh);
  // Every process must hold its Y columns, one X vector and its dot products.
  i64 free_bytes = 0;
  mem(&free_bytes, 0, 'm');
  int ok = free_bytes / 8 >= L * u + L + u * npert ? 1 : 0;
  message(&ok, 1, MSG_INT, 0, '+');
  // The sum and the broadcast give all processes the same answer. If one of them lacks the memory,
  // ok stays below nproc and the master does the products alone.
  message(&ok, 1, MSG_INT, 0, 'b');
  scf_hessian_add_response(H, X, Y, L, npert, closed, u, ok == run_state.nproc ? 1 : 0);
  if (master) {
    rec_write(hessian, 0, H, 8 * nh);
    std::vector<double> dx(static_cast<std::size_t>(z.n3) * 3);
    // Field rows come after all nuclear ones, so (n3 + k, i) lies in the stored triangle. The
    // output has the three field components fastest for each nuclear coordinate.
    for (int i = 0; i < z.n3; ++i)
      for (int k = 0; k < 3; ++k) dx[3 * static_cast<i64>(i) + k] = H[packed_chain(z.n3 + k) + i];
    rec_write(dipole_deriv, 0, dx.data(), 8 * static_cast<i64>(dx.size()));
    double a[6];
    int m = 0;
    // Copies the lower triangle of the field block row by row, in the order xx, yx, yy, zx, zy,
    // zz.
    for (int k = 0; k < 3; ++k)
      for (int l = 0; l <= k; ++l) a[m++] = H[packed_chain(z.n3 + k) + z.n3 + l];
    rec_write(polariz, 0, a, sizeof a);
  }
  mem_give_master(H);
  timer_op("Dot Products", '+');
  timer_op("Dot Products", 'r');
  timer_op(kChainTimerChain, '+');
  timer_op(kChainTimerChain, 'r');
}

} // namespace talvero
