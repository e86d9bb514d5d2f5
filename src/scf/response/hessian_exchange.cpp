// Four-centre Coulomb and exact-exchange terms of the Hartree-Fock second
// derivatives: density-fixed second derivatives, derivative matrices of the
// first-order Fock matrices and the response of trial density changes.
#include "scf/response/hessian_exchange.hpp"

#include "integrals/eri/stored_jk.hpp"
#include "scf/ks/c6_terms.hpp"
#include "scf/response/hessian_c6.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"
#include "runtime/record_name.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

struct Sizes {
  int n3 = 0, nbf = 0, closed = 1, B = 3;
  int nocc[2] = {0, 0};
  i64 np = 0;
};

Sizes sizes_of(const scf_data_rec& scf) {
  Sizes z;
  z.n3 = 3 * scf.natom;
  z.nbf = scf.nbasis;
  z.closed = scf.restrict_ != 0 && scf.na == scf.nb ? 1 : 0;
  z.B = scf_hessian_batch(scf, z.closed);
  z.nocc[0] = scf.na;
  z.nocc[1] = scf.nb;
  z.np = static_cast<i64>(z.nbf) * (z.nbf + 1) / 2;
  return z;
}

// Master: allocates a record unless a previous evaluation left it.
void ensure(const char* name, i64 bytes) {
  if (!rec_exists(name)) rec_alloc(name, bytes);
}

bool has_exchange(const scf_hessian_records& r) { return r.exchange_fraction != 0.0; }

// Coulomb terms from the exchange integrals: only for the plain 1/r
// operator (the stages would attenuate them too).
bool shared_coulomb(const scf_hessian_records& r) {
  return has_exchange(r) && r.exchange_op == nullptr;
}

// The exchange-correlation stage of a Kohn-Sham chain.
scf_xc_stage xc_stage(const scf_hessian_records& r, const Sizes& z) {
  scf_xc_stage s;
  s.molecule = r.molecule;
  s.basis = r.basis;
  s.grid = r.grid;
  s.functional = *r.functional;
  s.restricted = z.closed;
  return s;
}

// Master: count packed matrices of record from copied into record to.
void copy_matrices(const char* to, const char* from, i64 count, i64 np) {
  if (!run_state.master) return;
  std::vector<double> M(static_cast<std::size_t>(np));
  for (i64 j = 0; j < count; ++j) {
    rec_read(from, 8 * j * np, M.data(), 8 * np);
    rec_write(to, 8 * j * np, M.data(), 8 * np);
  }
}

// Coulomb matrices without exchange, of the total density change: closed
// 2 J[D1_a] (into Fax), open J[D1_a + D1_b] into Fax and Fbx (the sum is
// formed in Fbx first).
void coulomb_response(const scf_hessian_records& r, const scf_data_rec& scf, const Sizes& z,
                      int count) {
  const i64 m = count * z.np;
  if (z.closed) {
    scf_stage_coulomb_matrices(r.Fax, r.Dax, count, scf.cutij[0]);
    if (run_state.master) {
      std::vector<double> F(static_cast<std::size_t>(m));
      rec_read(r.Fax, 0, F.data(), 8 * m);
      vec_scale(F.data(), m, 2.0);
      rec_write(r.Fax, 0, F.data(), 8 * m);
    }
    return;
  }
  if (run_state.master) {
    std::vector<double> a(static_cast<std::size_t>(m)), b(a.size());
    rec_read(r.Dax, 0, a.data(), 8 * m);
    rec_read(r.Dbx, 0, b.data(), 8 * m);
    vec_axpy(a.data(), b.data(), m, 1.0);
    rec_write(r.Fbx, 0, a.data(), 8 * m);
  }
  scf_stage_coulomb_matrices(r.Fax, r.Fbx, count, scf.cutij[0]);
  copy_matrices(r.Fbx, r.Fax, count, z.np);
}

} // namespace

scf_exchange_stage scf_hess_hf_exchange(const scf_hessian_records& r, const scf_data_rec& scf) {
  scf_exchange_stage x;
  x.estimates = r.estimates;
  x.owners = r.owners;
  x.scale = r.exchange_fraction;
  x.op = r.exchange_op;
  x.cut = scf.cutij[0];
  x.restricted = scf.restrict_ != 0 && scf.na == scf.nb ? 1 : 0;
  return x;
}

void scf_hess_hf_setup(const scf_hessian_records& r, const scf_data_rec& scf) {
  const Sizes z = sizes_of(scf);
  if (run_state.master) {
    molecule_rec* mol = mol_load(0, r.molecule);
    basis_rec* basis = bas_load(0, r.basis, mol);
    const i64 S = basis->nshell;
    const i64 U = bas_block_offsets(nullptr, basis->sets, basis->natom);
    mem(mol, 0, -1);
    ensure(r.estimates, 8 * S * (S + 1) / 2);
    ensure(r.owners, 4 * U * (U + 1) / 2);
    const i64 nf = std::max(z.n3, z.B);
    rec_alloc(r.Fax, 8 * nf * z.np);
    if (!z.closed) rec_alloc(r.Fbx, 8 * nf * z.np);
    rec_alloc(r.Dax, 8 * z.B * z.np);
    if (!z.closed) rec_alloc(r.Dbx, 8 * z.B * z.np);
  }
  if (r.functional) {
    scf_stage_xc_hessian(r.hessian, r.Da, r.Db, xc_stage(r, z));
    scf_hess_c6_setup(r, scf, *r.functional);
  }
  // The second-derivative stage scales its Coulomb terms with the exchange:
  // shared integrals only for the whole exchange.
  const bool whole = r.exchange_fraction == 1.0 && shared_coulomb(r);
  if (!whole) scf_stage_coulomb_hessian(r.hessian, r.D, scf.cutij[0]);
  if (!has_exchange(r)) return;
  scf_exchange_stage x = scf_hess_hf_exchange(r, scf);
  // Screening estimates and the owner table of this geometry (the matrix
  // itself is not kept).
  scf_stage_exchange_matrices(r.Fax, r.Fbx, r.Da, r.Db, x, 1, 1, 0);
  // Coulomb and exchange second derivatives from the same integrals.
  x.coulomb = whole ? 1.0 : 0.0;
  scf_stage_exchange_hessian(r.hessian, r.Da, r.Db, x);
}

void scf_hess_hf_release(const scf_hessian_records& r, const scf_data_rec& scf) {
  if (!run_state.master) return;
  const bool closed = scf.restrict_ != 0 && scf.na == scf.nb;
  rec_free(r.X);
  rec_free(r.Y);
  if (!closed) rec_free(r.Dbx);
  rec_free(r.Dax);
  if (!closed) rec_free(r.Fbx);
  rec_free(r.Fax);
}

void scf_hess_hf_deriv_matrices(const scf_hessian_records& r, const scf_data_rec& scf) {
  const Sizes z = sizes_of(scf);
  if (run_state.master) {
    std::vector<double> zero(z.np, 0.0);
    for (int p = 0; p < z.n3; ++p) {
      rec_write(r.Fax, 8 * p * z.np, zero.data(), 8 * z.np);
      if (!z.closed) rec_write(r.Fbx, 8 * p * z.np, zero.data(), 8 * z.np);
    }
  }
  if (!shared_coulomb(r)) {
    scf_stage_coulomb_deriv_matrices(r.Fax, r.D, scf.cutij[0]);
    if (!z.closed) copy_matrices(r.Fbx, r.Fax, z.n3, z.np);
  }
  if (has_exchange(r)) {
    // Coulomb (of the total density: twice the alpha one when closed) and
    // exchange from the same derivative integrals when they can be shared.
    scf_exchange_stage x = scf_hess_hf_exchange(r, scf);
    x.coulomb = shared_coulomb(r) ? (z.closed ? 2.0 : 1.0) : 0.0;
    scf_stage_exchange_deriv_matrices(r.Fax, r.Fbx, r.Da, r.Db, x);
  }
  if (r.functional) scf_stage_xc_deriv_matrices(r.Fax, r.Fbx, r.Da, r.Db, xc_stage(r, z));
  if (r.functional && r.functional->np != 0) {
    scf_c6_records c;
    c.molecule = r.molecule;
    c.basis = r.basis;
    c.grid = r.grid;
    c.density_a = r.Da;
    c.density_b = r.Db;
    c.closed = z.closed;
    scf_c6_first_derivatives(r.Fax, z.closed ? no_record : r.Fbx, c, *r.functional);
  }
}

void scf_hess_hf_response(const scf_hessian_records& r, const scf_data_rec& scf, int count) {
  if (count <= 0) return;
  const Sizes z = sizes_of(scf);
  const bool master = run_state.master != 0;
  const int nspin = z.closed ? 1 : 2;
  const char* C[2] = {r.Ca, r.Cb};
  const char* C1[2] = {r.Ca1, r.Cb1};
  const char* Dx[2] = {r.Dax, r.Dbx};
  const char* Fx[2] = {r.Fax, r.Fbx};
  const char* FC[2] = {r.F1Ca, r.F1Cb};
  const int n = z.nbf;
  const i64 nbo = static_cast<i64>(n) * std::max(z.nocc[0], z.nocc[1]);
  double* work = mem_take_doubles_master(2 * nbo + z.np);
  double* Co = work;
  double* T = master ? Co + nbo : nullptr;
  double* P = master ? T + nbo : nullptr;

  // First-order densities of each spin.
  timer_op("Matrix Multiply", '-');
  if (master)
    for (int s = 0; s < nspin; ++s) {
      const int no = z.nocc[s];
      const i64 blk = static_cast<i64>(n) * no;
      rec_read(C[s], 0, Co, 8 * blk);
      for (int j = 0; j < count; ++j) {
        rec_read(C1[s], 8 * j * blk, T, 8 * blk);
        mat_mult_blocked(Co, T, P, n, no, n, 1.0, 0.0, 1, -1, 0);
        mat_mult_blocked(T, Co, P, n, no, n, 1.0, 1.0, 1, -1, 0);
        rec_write(Dx[s], 8 * j * z.np, P, 8 * z.np);
      }
    }
  timer_op("Matrix Multiply", '+');

  // Coulomb of the total change and exchange: stored integrals, or direct.
  if (r.eri != nullptr) {
    timer_op("Two-Electron Integrals", '-');
    if (z.closed)
      int2e_stored_jk_multi(r.Fax, r.Dax, r.eri, n, count);
    else
      int2e_stored_jk_pair(r.Fax, r.Fbx, r.Dax, r.Dbx, r.eri, n, count);
    timer_op("Two-Electron Integrals", '+');
  } else if (shared_coulomb(r)) {
    // Coulomb and exchange from the same integrals: closed 2 J[D1_a] - K,
    // open J[D1_a + D1_b] - K of each spin.
    scf_exchange_stage x = scf_hess_hf_exchange(r, scf);
    x.coulomb = z.closed ? 2.0 : 1.0;
    scf_stage_exchange_matrices(r.Fax, r.Fbx, r.Dax, r.Dbx, x, 0, count, 0);
  } else {
    coulomb_response(r, scf, z, count);
    if (has_exchange(r))
      scf_stage_exchange_matrices(r.Fax, r.Fbx, r.Dax, r.Dbx, scf_hess_hf_exchange(r, scf), 0,
                                  count, 1);
  }
  if (r.functional)
    scf_stage_xc_response(r.Fax, r.Fbx, r.Dax, r.Dbx, r.Da, r.Db, xc_stage(r, z), r.grid_weights,
                          count);

  // F1C_j = G_j C_occ.
  timer_op("Matrix Multiply", '-');
  if (master)
    for (int s = 0; s < nspin; ++s) {
      const int no = z.nocc[s];
      const i64 blk = static_cast<i64>(n) * no;
      rec_read(C[s], 0, Co, 8 * blk);
      for (int j = 0; j < count; ++j) {
        rec_read(Fx[s], 8 * j * z.np, P, 8 * z.np);
        mat_mult_blocked(P, Co, T, n, n, no, 1.0, 0.0, 0, 1, 1);
        rec_write(FC[s], 8 * j * blk, T, 8 * blk);
      }
    }
  timer_op("Matrix Multiply", '+');
  mem_give_master(work);
}

} // namespace talvero
