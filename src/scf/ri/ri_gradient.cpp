// RI gradient contractions: load the molecule and bases, read the inputs
// and the gradient on the master, let the engine add its term, write the
// gradient back.
#include "scf/ri/ri_gradient.hpp"

#include "integrals/coulomb_fit/coulomb_metric.hpp"

#include "integrals/coulomb_fit/coulomb3c_incore.hpp"
#include "integrals/coulomb_fit/fit_coulomb_gradient.hpp"
#include "integrals/coulomb_fit/fit_coulomb_rel.hpp"
#include "integrals/coulomb_fit/ri_direct_fit.hpp"
#include "integrals/coulomb_fit/ri_sparse3.hpp"
#include "integrals/local_fit/local_fit_derivatives.hpp"
#include "integrals/one_electron/overlap_matrices.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"
#include "scf/gradient/gradient_assembly.hpp"
#include "scf/record_names.hpp"
#include "runtime/record_name.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

constexpr const char* kTimer = "Coulomb-type Gradient";
constexpr double kOverlapNeglect = 0x1p-64; // 5.421010862427522e-20

} // namespace

void ri_metric_gradient(const char* matrix_rec, const char* gradient_rec, const char* molecule_name,
                        const char* fit_basis_name, int block, int kind, double x) {
  timer_op(kTimer, '0');
  timer_op(kTimer, '-');
  molecule_rec* mol = mol_load(1, molecule_name);
  basis_rec* fit = bas_load(1, fit_basis_name, mol);
  const int natom = mol->natom, nfit = fit->nf;
  const i64 packed = static_cast<i64>(nfit) * (nfit + 1) / 2;
  double* W = mem_take_doubles_master(packed + 3 * static_cast<i64>(natom));
  double* g = run_state.master ? W + packed : nullptr;
  if (run_state.master) {
    rec_read(matrix_rec, 8 * packed * block, W, 8 * packed);
    // The scale of the matrices of kinds 2, 3 and 4, as they were built.
    if (kind >= 2 && kind <= 4) {
      const double factorial = kind == 2 ? 2.0 : kind == 3 ? 6.0 : 24.0;
      vec_scale(W, packed, 1.0 / (factorial * x * x * x));
    }
    rec_read(gradient_rec, 0, g, 8 * 3 * static_cast<i64>(natom));
  }
  if (x < 0.0)
    int1e_overlap_grad(g, W, fit, kOverlapNeglect);
  else
    int2e_coulomb_fit_grad_fitmat(g, W, fit, kind <= 0 ? -1 : kind, x);
  if (run_state.master) rec_write(gradient_rec, 0, g, 8 * 3 * static_cast<i64>(natom));
  mem_give_master(W);
  mem(mol, 0, -1);
  timer_op(kTimer, '+');
}

void ri_coulomb_gradient_direct(record_name<double> fitvec_rec, record_name<double> density_rec,
                                record_name<double> gradient_rec, record_name<molecule_rec> molecule_name,
                                record_name<basis_rec> orbital_basis_name, record_name<basis_rec> fit_basis_name,
                                double thr, int c, int relativistic) {
  molecule_rec* mol = mol_load(1, molecule_name);
  basis_rec* orbital = bas_load(1, orbital_basis_name, mol);
  basis_rec* fit = bas_load(1, fit_basis_name, mol);
  const int natom = mol->natom, nbf = orbital->nf, nfit = fit->nf;
  const i64 packed = static_cast<i64>(nbf) * (nbf + 1) / 2;
  double* D = mem_take_doubles_master(c * packed + static_cast<i64>(c) * nfit + 3 * natom);
  double* v = run_state.master ? D + c * packed : nullptr;
  double* g = run_state.master ? v + static_cast<i64>(c) * nfit : nullptr;
  if (run_state.master) {
    rec_read(density_rec, 0, D, 8 * c * packed);
    rec_read(fitvec_rec, 0, v, 8 * static_cast<i64>(c) * nfit);
    rec_read(gradient_rec, 0, g, 8 * 3 * static_cast<i64>(natom));
  }
  if (relativistic != 0)
    int2e_coulomb_fit_grad_rel(g, D, v, orbital, fit, c, 1, thr);
  else
    int2e_coulomb_fit_grad(g, D, v, orbital, fit, c, 0.0, thr);
  if (run_state.master) rec_write(gradient_rec, 0, g, 8 * 3 * static_cast<i64>(natom));
  mem_give_master(D);
  mem(mol, 0, -1);
}

void ri_three_centre_derivative(record_name<mixed_layout> half_rec, record_name<double> coef_rec,
                                record_name<double> gradient_rec, record_name<molecule_rec> molecule_name,
                                record_name<basis_rec> orbital_basis_name, record_name<basis_rec> fit_basis_name,
                                double thr, record_name<int> atom_rec, record_name<int> pair_rec, int a,
                                int b, int dual) {
  timer_op(kTimer, '0');
  molecule_rec* mol = mol_load(1, molecule_name);
  basis_rec* orbital = bas_load(1, orbital_basis_name, mol);
  basis_rec* fit = bas_load(1, fit_basis_name, mol);
  const int natom = mol->natom;
  auto* lists = static_cast<int*>(mem(nullptr, 4 * (static_cast<i64>(natom) + natom * natom), 1));
  int* Kpr = lists;
  int* Krr = lists + natom;
  double* g = mem_take_doubles_master(3 * static_cast<i64>(natom));
  if (run_state.master) {
    rec_read(atom_rec, 0, Kpr, 4 * static_cast<i64>(natom));
    rec_read(pair_rec, 0, Krr, 4 * static_cast<i64>(natom) * natom);
    rec_read(gradient_rec, 0, g, 8 * 3 * static_cast<i64>(natom));
  }
  message(Krr, natom * natom, MSG_INT, 0, 'b');
  message(Kpr, natom, MSG_INT, 0, 'b');
  int2e_coulomb_fit_grad_halftrans(half_rec, coef_rec, orbital, fit, g, Kpr, thr, Krr, a, b, dual);
  if (run_state.master) rec_write(gradient_rec, 0, g, 8 * 3 * static_cast<i64>(natom));
  mem(mol, 0, -1);
  timer_op(kTimer, 'r');
}

namespace {

void broadcast_all(std::vector<double>& v) {
  const i64 n = static_cast<i64>(v.size());
  for (i64 s = 0; s < n; s += i64{1} << 28)
    message(v.data() + s, static_cast<int>(std::min<i64>(i64{1} << 28, n - s)), MSG_DOUBLE, 0,
            'b');
}

void sum_all(std::vector<double>& v) {
  const i64 n = static_cast<i64>(v.size());
  for (i64 s = 0; s < n; s += i64{1} << 28)
    message(v.data() + s, static_cast<int>(std::min<i64>(i64{1} << 28, n - s)), MSG_DOUBLE, 0,
            '+');
  broadcast_all(v);
}


struct GradientFrame {
  molecule_rec* mol = nullptr;
  basis_rec* orbital = nullptr;
  basis_rec* fit = nullptr;
  std::vector<int> owner, pairs;
  std::vector<double> Vinv; // full M x M on every process
};

// The dense inverse metric on every process, the atom owners and the
// partner lists, from the records the SCF left.
void load_metric_and_lists(const ri_hf_gradient_args& a, GradientFrame& f) {
  const int M = f.fit->nf, natom = f.mol->natom;
  const i64 mp = i64{M} * (M + 1) / 2;
  std::vector<double> Vp(static_cast<std::size_t>(mp));
  f.owner.assign(static_cast<std::size_t>(natom), -1);
  f.pairs.assign(static_cast<std::size_t>(natom) * natom, -1);
  if (run_state.master) {
    rec_read(a.Vinv, 0, Vp.data(), 8 * mp);
    rec_read(a.owners, 0, f.owner.data(), 4 * i64{natom});
    rec_read(a.pairs, 0, f.pairs.data(), 4 * i64{natom} * natom);
  }
  broadcast_all(Vp);
  message(f.owner.data(), natom, MSG_INT, 0, 'b');
  message(f.pairs.data(), natom * natom, MSG_INT, 0, 'b');
  f.Vinv.resize(static_cast<std::size_t>(M) * M);
  for (int P = 0; P < M; ++P)
    for (int Q = 0; Q <= P; ++Q)
      f.Vinv[i64{P} * M + Q] = f.Vinv[i64{Q} * M + P] = Vp[i64{P} * (P + 1) / 2 + Q];
}

// One spin's exchange: Z_ij = V^-1 (P|ij) from the recomputed rows of the
// own atoms; the metric term gets (w/2) sum_ij Z_ij Z_ij^T (master), and the
// three-centre term is that of X(m, k, P) = -w sum_i C_mi Z_P,ik with the
// coefficient columns of coef_rec.
// Range-separated form (G: the dense exchange metric V^-1 (V - b U) V^-1,
// pmm_u given): Y_ij = V^-1 (P|ij), Z_ij = G (P|ij); the V-metric term gets
// w sum_ij (Z_ij Y_ij^T - Y_ij Y_ij^T / 2) and the U-metric term
// (b w / 2) sum_ij Y_ij Y_ij^T.
void exchange_spin(const ri_hf_gradient_args& a, const GradientFrame& f, record_name<double> coef_rec,
                   int o, double w, std::vector<double>& pmm, const std::vector<double>* G = nullptr,
                   std::vector<double>* pmm_u = nullptr, double b = 0.0, int dual = 0) {
  const basis_rec* orbital = f.orbital;
  const basis_rec* fit = f.fit;
  const int N = orbital->nf, M = fit->nf, natom = orbital->natom;
  const i64 Mo = i64{M} * o;
  std::vector<double> C(static_cast<std::size_t>(N) * o);
  if (run_state.master) rec_read(coef_rec, 0, C.data(), 8 * static_cast<i64>(C.size()));
  broadcast_all(C);
  // X[m] = (P|m i) (M x o) for the own rows m.
  std::vector<double> X(static_cast<std::size_t>(N * Mo), 0.0), rows;
  for (int h = 0; h < natom; ++h) {
    if (f.owner[h] != run_state.rank) continue;
    const int nfh = orbital->sets[h]->nf, fh = orbital->atom_first[h];
    if (nfh == 0) continue;
    int np = 0;
    while (np < natom && f.pairs[static_cast<std::size_t>(h) * natom + np] >= 0) ++np;
    rows.resize(static_cast<std::size_t>(nfh) * N * M);
    int2e_coulomb3c_atom_rows(orbital, fit, h, f.pairs.data() + static_cast<std::size_t>(h) * natom,
                              np, a.threshold, rows.data(), dual);
    for (int m = 0; m < nfh; ++m)
      mat_mult_blocked(rows.data() + i64{m} * N * M, C.data(), X.data() + (fh + m) * Mo, M, N, o,
                       1.0, 0.0, 1, 1, 1);
  }
  // B[i] = sum_m C_mi X[m] (M x o each), summed over processes.
  std::vector<double> B(static_cast<std::size_t>(Mo) * o);
  mat_mult_blocked(X.data(), C.data(), B.data(), static_cast<int>(Mo), N, o, 1.0, 0.0, 1, 1, 1);
  sum_all(B);
  // Z = V^-1 B: column (j, i) of the M x o^2 matrix.
  std::vector<double> Z(B.size());
  const int oo = static_cast<int>(o * i64{o});
  mat_mult_blocked(f.Vinv.data(), B.data(), Z.data(), M, M, oo, 1.0, 0.0, 1, 1, 1);
  if (G) {
    // Z holds Y = V^-1 B; the metric terms, then Z = G B.
    if (run_state.master) {
      mat_mult_blocked(Z.data(), Z.data(), pmm.data(), M, oo, M, -0.5 * w, 1.0, 1, -1, 1);
      mat_mult_blocked(Z.data(), Z.data(), pmm_u->data(), M, oo, M, 0.5 * b * w, 1.0, 1, -1, 1);
    }
    std::vector<double> Y = std::move(Z);
    Z.assign(B.size(), 0.0);
    mat_mult_blocked(G->data(), B.data(), Z.data(), M, M, oo, 1.0, 0.0, 1, 1, 1);
    if (run_state.master)
      mat_mult_blocked(Z.data(), Y.data(), pmm.data(), M, oo, M, w, 1.0, 1, -1, 1);
  } else if (run_state.master) {
    mat_mult_blocked(Z.data(), Z.data(), pmm.data(), M, oo, M, 0.5 * w, 1.0, 1, -1, 1);
  }
  // X[m] = -w sum_i C_mi Z_i, Z_i the M x o block of column i.
  mat_mult_blocked(Z.data(), C.data(), X.data(), static_cast<int>(Mo), o, N, -w, 0.0, 1, -1, 1);
  ri_half3_write_dense(rec::riG_X, orbital, fit, f.owner.data(), X.data(), o);
  ri_three_centre_derivative(rec::riG_X, coef_rec, a.gradient, a.molecule, a.basis, a.fit_basis,
                             a.threshold, a.owners, a.pairs, 0, o, dual);
  rec_free(rec::riG_X);
}

// The total density into its work record (master), and the nuclear
// repulsion and one-electron terms.
void one_electron_terms(const ri_hf_gradient_args& a, int N) {
  const i64 np = i64{N} * (N + 1) / 2;
  if (run_state.master) {
    std::vector<double> P(static_cast<std::size_t>(np)), B(static_cast<std::size_t>(np));
    rec_read(a.Da, 0, P.data(), 8 * np);
    if (a.closed) {
      vec_scale(P.data(), np, 2.0);
    } else {
      rec_read(a.Db, 0, B.data(), 8 * np);
      vec_axpy(P.data(), B.data(), np, 1.0);
    }
    rec_alloc(rec::riG_P, 8 * np);
    rec_write(rec::riG_P, 0, P.data(), 8 * np);
  }
  scf_grad_one_electron(a.molecule, a.basis, a.ecp, rec::riG_P, a.W, a.gradient, a.threshold,
                        a.field, 1, 1, a.dual);
}

// The gradient over the records of the stored-integral preparation.
void stored_gradient(const ri_hf_gradient_args& a) {
  molecule_rec* mol = mol_load(1, a.molecule);
  basis_rec* orbital = bas_load(1, a.basis, mol);
  one_electron_terms(a, orbital->nf);
  mem(mol, 0, -1);
  ri_metric_gradient(a.PMM, a.gradient, a.molecule, a.fit_basis, 0, 0, 0.0);
  ri_fit_integrals_args r;
  r.molecule = a.molecule;
  r.basis = a.basis;
  r.fit_basis = a.fit_basis;
  r.owners = a.owners;
  r.atom_pairs = a.pairs;
  r.threshold = a.threshold;
  r.layout = a.layout;
  r.values = a.values;
  r.routine = a.routine;
  r.local_index = a.local_index;
  r.local_values = a.local_values;
  r.fit_cut = a.fit_cut;
  r.four = a.dual;
  ri_coulomb_metric_gradient(r, a.gradient);
  if (run_state.master) {
    rec_free(rec::riG_P);
    rec_free(a.PMM);
  }
  if (a.values) {
    rec_free(a.values);
    rec_free(a.layout);
  }
  if (a.local_values) {
    rec_free(a.local_values);
    rec_free(a.local_index);
  }
}

} // namespace

void ri_hf_gradient(const ri_hf_gradient_args& a) {
  if (a.values || a.local_values) {
    stored_gradient(a);
    return;
  }
  GradientFrame f;
  f.mol = mol_load(1, a.molecule);
  f.orbital = bas_load(1, a.basis, f.mol);
  f.fit = bas_load(1, a.fit_basis, f.mol);
  const int N = f.orbital->nf, M = f.fit->nf;
  const i64 mp = i64{M} * (M + 1) / 2;

  // Nuclear repulsion and one-electron terms; the fit vector's record.
  one_electron_terms(a, N);
  if (run_state.master) rec_alloc(rec::riG_c, 8 * std::max(M, 1));

  // The inverse metric on every process, the owners and partner lists.
  load_metric_and_lists(a, f);

  // Coulomb: c = V^-1 gamma, the three-centre term c.(P|mn)' P_mn and the
  // metric term -1/2 c c^T.
  ri_fit_density_direct(rec::riG_c, rec::riG_P, a.molecule, a.basis, a.fit_basis, 1, a.threshold,
                        a.dual);
  std::vector<double> pmm(run_state.master ? static_cast<std::size_t>(M) * M : 0, 0.0);
  if (run_state.master) {
    std::vector<double> g(static_cast<std::size_t>(M)), c(static_cast<std::size_t>(M));
    rec_read(rec::riG_c, 0, g.data(), 8 * i64{M});
    mat_mult_blocked(f.Vinv.data(), g.data(), c.data(), M, M, 1, 1.0, 0.0, 1, 1, 1);
    rec_write(rec::riG_c, 0, c.data(), 8 * i64{M});
    for (int P = 0; P < M; ++P)
      for (int Q = 0; Q < M; ++Q) pmm[i64{P} * M + Q] = -0.5 * c[P] * c[Q];
  }
  ri_coulomb_gradient_direct(rec::riG_c, rec::riG_P, a.gradient, a.molecule, a.basis, a.fit_basis,
                             a.threshold, 1, a.dual);

  // Exchange of each spin (a closed shell counts its one spin twice).
  if (a.closed) {
    exchange_spin(a, f, a.Ca, a.Na, 2.0, pmm, nullptr, nullptr, 0.0, a.dual);
  } else {
    exchange_spin(a, f, a.Ca, a.Na, 1.0, pmm, nullptr, nullptr, 0.0, a.dual);
    exchange_spin(a, f, a.Cb, a.Nb, 1.0, pmm, nullptr, nullptr, 0.0, a.dual);
  }

  // The metric term, traced with the packed matrix.
  if (run_state.master) {
    std::vector<double> packed(static_cast<std::size_t>(mp));
    for (int P = 0; P < M; ++P)
      for (int Q = 0; Q <= P; ++Q)
        packed[i64{P} * (P + 1) / 2 + Q] = 0.5 * (pmm[i64{P} * M + Q] + pmm[i64{Q} * M + P]);
    rec_alloc(rec::riG_PMM, 8 * std::max<i64>(mp, 1));
    rec_write(rec::riG_PMM, 0, packed.data(), 8 * mp);
  }
  ri_metric_gradient(rec::riG_PMM, a.gradient, a.molecule, a.fit_basis, 0, 0, 0.0);
  if (run_state.master) {
    rec_free(rec::riG_PMM);
    rec_free(rec::riG_c);
    rec_free(rec::riG_P);
  }
  mem(f.mol, 0, -1);
}

void ri_exchange_gradient(const ri_hf_gradient_args& a, double scale, double omega, double b) {
  GradientFrame f;
  f.mol = mol_load(1, a.molecule);
  f.orbital = bas_load(1, a.basis, f.mol);
  f.fit = bas_load(1, a.fit_basis, f.mol);
  const int M = f.fit->nf;
  const i64 mp = i64{M} * (M + 1) / 2;
  load_metric_and_lists(a, f);

  // Range separation: G = V^-1 (V - b U) V^-1 with U the metric of
  // erfc(r/omega)/r (every process).
  const bool rs = omega > 0.0;
  std::vector<double> G;
  if (rs) {
    std::vector<double> Up(run_state.master ? static_cast<std::size_t>(mp) : 0);
    int2e_aux_coulomb_metric(run_state.master ? Up.data() : nullptr, f.fit, -1,
                             1.0 / (omega * omega));
    G.assign(static_cast<std::size_t>(M) * M, 0.0);
    if (run_state.master) {
      std::vector<double> X(static_cast<std::size_t>(M) * M), T(X.size());
      for (int P = 0; P < M; ++P)
        for (int Q = 0; Q <= P; ++Q)
          X[i64{P} * M + Q] = X[i64{Q} * M + P] = -b * Up[i64{P} * (P + 1) / 2 + Q];
      // G = V^-1 - b V^-1 U V^-1.
      mat_mult_blocked(X.data(), f.Vinv.data(), T.data(), M, M, M, 1.0, 0.0, 1, 1, 1);
      mat_mult_blocked(f.Vinv.data(), T.data(), G.data(), M, M, M, 1.0, 0.0, 1, 1, 1);
      vec_axpy(G.data(), f.Vinv.data(), i64{M} * M, 1.0);
    }
    broadcast_all(G);
  }
  std::vector<double> pmm(run_state.master ? static_cast<std::size_t>(M) * M : 0, 0.0);
  std::vector<double> pmm_u(run_state.master && rs ? static_cast<std::size_t>(M) * M : 0, 0.0);
  const std::vector<double>* g = rs ? &G : nullptr;
  if (a.closed) {
    exchange_spin(a, f, a.Ca, a.Na, 2.0 * scale, pmm, g, &pmm_u, b, a.dual);
  } else {
    exchange_spin(a, f, a.Ca, a.Na, scale, pmm, g, &pmm_u, b, a.dual);
    exchange_spin(a, f, a.Cb, a.Nb, scale, pmm, g, &pmm_u, b, a.dual);
  }
  // The metric terms, traced with the packed symmetric parts.
  const auto trace = [&](const std::vector<double>& t, int kind, double x) {
    if (run_state.master) {
      std::vector<double> packed(static_cast<std::size_t>(mp));
      for (int P = 0; P < M; ++P)
        for (int Q = 0; Q <= P; ++Q)
          packed[i64{P} * (P + 1) / 2 + Q] = 0.5 * (t[i64{P} * M + Q] + t[i64{Q} * M + P]);
      rec_alloc(rec::riG_PMM, 8 * std::max<i64>(mp, 1));
      rec_write(rec::riG_PMM, 0, packed.data(), 8 * mp);
    }
    ri_metric_gradient(rec::riG_PMM, a.gradient, a.molecule, a.fit_basis, 0, kind, x);
    if (run_state.master) rec_free(rec::riG_PMM);
  };
  trace(pmm, 0, 0.0);
  if (rs) trace(pmm_u, -1, 1.0 / (omega * omega));
  mem(f.mol, 0, -1);
}

} // namespace talvero
