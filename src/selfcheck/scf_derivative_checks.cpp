// Coordinate-displacement checks of the SCF derivative stages.
#include "selfcheck/scf_derivative_checks.hpp"

#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "integrals/one_electron/one_electron_driver.hpp"
#include "numeric/linear_algebra/traces.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/ks/c6_terms.hpp"
#include "scf/record_names.hpp"
#include "scf/response/hessian_one_electron.hpp"
#include "selfcheck/record_names.hpp"
#include "scf/scf_data.hpp"
#include "dft/record_names.hpp"
#include "runtime/run.hpp"
#include "molecule/record_names.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

// The truncation error of a central difference goes with the square of the step, about 1e-8 times
// a third derivative. Noise in the values is divided by 2e-4, so 1e-14 in each can show up as
// 1e-10. A smaller step lowers the first and raises the second.
constexpr double kStep = 1.0e-4;

// Master: the coordinate count, broadcast.
int coordinate_count() {
  int n3 = 0;
  if (run_state.master) {
    molecule_rec* mol = mol_load(0, rec::Molecule);
    n3 = 3 * mol->natom;
    mem(mol, 0, -1);
  }
  // The count drives the coordinate loops on every process, and those loops contain collective
  // stages, so it has to agree everywhere.
  message(&n3, 1, MSG_INT, 0, 'b');
  return n3;
}

// Master: moves coordinate q to x (stores the molecule); returns the old
// value.
double set_coordinate(int q, double x) {
  double old = 0.0;
  if (run_state.master) {
    molecule_rec* mol = mol_load(0, rec::Molecule);
    // The displacement exists only in the stored record. A value stage sees it by reading
    // rec::Molecule, not through an argument.
    old = mol->coords[q];
    mol->coords[q] = x;
    mol_store(rec::Molecule, mol);
    mem(mol, 0, -1);
  }
  return old;
}

// The value stage at coordinate q +- kStep: V+ - V- (size n) on the master,
// the coordinate restored exactly.
std::vector<double> central_difference(int q, i64 n, const std::function<void()>& value_stage,
                                       const std::function<void(double*)>& read_value) {
  // Both vectors are empty away from the master, where read_value is not called either. The value
  // stage itself still runs on every process.
  std::vector<double> plus(run_state.master ? n : 0), minus(run_state.master ? n : 0);
  double x = 0.0;
  if (run_state.master) {
    molecule_rec* mol = mol_load(0, rec::Molecule);
    x = mol->coords[q];
    mem(mol, 0, -1);
  }
  // Both displacements and the final reset start from the saved x. Stepping back by adding and
  // subtracting kStep could leave a rounding error in the geometry that builds up over the
  // coordinates.
  set_coordinate(q, x + kStep);
  value_stage();
  if (run_state.master) read_value(plus.data());
  set_coordinate(q, x - kStep);
  value_stage();
  if (run_state.master) read_value(minus.data());
  set_coordinate(q, x);
  // Dividing by the whole span 2e-4 makes the result a derivative: V+ = 1.0003 and V- = 0.9999
  // give 4e-4 / 2e-4 = 2. The plus vector is reused for the result.
  if (run_state.master)
    for (i64 k = 0; k < n; ++k) plus[k] = (plus[k] - minus[k]) / (2.0 * kStep);
  return plus;
}

// Matrix report of coordinate q: label, analytic matrices, max, differences.
double matrix_report(int q, int nbf, const double* analytic_a, const double* analytic_b,
                     const std::vector<double>& numeric_a, const std::vector<double>& numeric_b,
                     const char* label_a, const char* label_b) {
  const i64 np = static_cast<i64>(nbf) * (nbf + 1) / 2;
  // A null analytic_b means there is no second matrix: db stays empty and numeric_b is not read,
  // so callers may pass an empty vector for it.
  std::vector<double> da(np), db(analytic_b ? np : 0);
  for (i64 k = 0; k < np; ++k) da[k] = analytic_a[k] - numeric_a[k];
  for (i64 k = 0; k < static_cast<i64>(db.size()); ++k) db[k] = analytic_b[k] - numeric_b[k];
  std::printf("%s(%d):\n", label_a, q + 1);
  out_print_matrix(analytic_a, nbf, 0, 0);
  if (analytic_b) {
    std::printf("%s(%d):\n", label_b, q + 1);
    out_print_matrix(analytic_b, nbf, 0, 0);
  }
  double m = vec_max_abs(da.data(), np);
  if (analytic_b) m = std::max(m, vec_max_abs(db.data(), np));
  std::printf("max=%5.0e\n", m);
  out_print_matrix(da.data(), nbf, 0, 0);
  if (analytic_b) out_print_matrix(db.data(), nbf, 0, 0);
  return m;
}

// Besides creating a record this also resets one that exists, which hessian_check and
// c6_value_stage use between displacements. Away from the master n is ignored.
void create_zero(const char* name, i64 n) {
  if (!run_state.master) return;
  std::vector<double> z(n, 0.0);
  rec_write(name, 0, z.data(), 8 * n);
}

// The estimate and owner records are written by the first exchange stage
// call: they must lie below the temporary records, which are freed newest
// first.
void ensure_exchange_records(const scf_exchange_stage& x) {
  if (!run_state.master) return;
  molecule_rec* mol = mol_load(0, rec::Molecule);
  basis_rec* basis = bas_load(0, rec::Basis, mol);
  const i64 S = basis->nshell;
  const i64 U = bas_block_offsets(nullptr, basis->sets, basis->natom);
  mem(mol, 0, -1);
  // One double for each pair of shells and one 4-byte entry for each pair of blocks: three shells
  // need 6 doubles, 48 bytes. Records that already exist are kept, and those allocated here have
  // no contents until an exchange stage forms them.
  if (!rec_exists(x.estimates)) rec_alloc(x.estimates, 8 * S * (S + 1) / 2);
  if (!rec_exists(x.owners)) rec_alloc(x.owners, 4 * U * (U + 1) / 2);
}

// The zeroed records of a derivative-matrix check: "Fax_tmp" (and "Fbx_tmp"
// when open) for the analytic derivatives of every coordinate, "Fa_tmp" and
// "Fb_tmp" for the matrices at one displacement.
void create_deriv_matrix_records(int n3, i64 np, bool open) {
  create_zero(rec::Fax_tmp, n3 * np);
  // In the closed case the record has a single element, so the name still exists for the stage
  // call and for the list of records to free.
  create_zero(rec::Fbx_tmp, open ? n3 * np : 1);
  create_zero(rec::Fa_tmp, np);
  create_zero(rec::Fb_tmp, np);
}

// Master: the analytic derivative matrices of "Fax_tmp" into fa and, when
// open, of "Fbx_tmp" into fb (both empty elsewhere).
void read_deriv_matrices(int n3, i64 np, bool open, std::vector<double>& fa,
                         std::vector<double>& fb) {
  // The matrices of all coordinates lie one after another, that of coordinate q starting at q *
  // np.
  fa.assign(run_state.master ? n3 * np : 0, 0.0);
  fb.assign(run_state.master && open ? n3 * np : 0, 0.0);
  if (run_state.master) {
    rec_read(rec::Fax_tmp, 0, fa.data(), 8 * n3 * np);
    if (open) rec_read(rec::Fbx_tmp, 0, fb.data(), 8 * n3 * np);
  }
}

// For each coordinate: central differences of "Fa_tmp" (and "Fb_tmp" when
// open) as value_stage forms them, times scale, reported against the
// analytic fa (fb). Returns the largest difference on the master.
double deriv_matrices_compare(int nbf, bool open, const std::vector<double>& fa,
                              const std::vector<double>& fb, double scale,
                              const std::function<void()>& value_stage) {
  const i64 np = static_cast<i64>(nbf) * (nbf + 1) / 2;
  const int n3 = coordinate_count();
  double worst = 0.0;
  for (int q = 0; q < n3; ++q) {
    // In the open case both spins are read into one vector of 2 np, beta behind alpha, so one pair
    // of value stages per coordinate serves both matrices.
    std::vector<double> both = central_difference(
        q, (open ? 2 : 1) * np, value_stage, [&](double* v) {
          rec_read(rec::Fa_tmp, 0, v, 8 * np);
          if (open) rec_read(rec::Fb_tmp, 0, v + np, 8 * np);
        });
    if (!run_state.master) continue;
    // Brings a value stage run at unit scale up to the scale already contained in the analytic
    // matrices.
    if (scale != 1.0)
      for (double& v : both) v *= scale;
    const std::vector<double> na(both.begin(), both.begin() + np);
    // In the closed case this is the empty range from end to end, which matches the null analytic
    // matrix passed below.
    const std::vector<double> nb(open ? both.begin() + np : both.end(), both.end());
    worst = std::max(worst, matrix_report(q, nbf, fa.data() + q * np,
                                          open ? fb.data() + q * np : nullptr, na, nb, "Fa", "Fb"));
  }
  // Still zero on the other processes; each caller broadcasts the master's value.
  return worst;
}

// For each coordinate: central differences of "H_tmp" as value_stage forms
// it, reported ("H(%d):") against the analytic matrices. Returns the largest
// difference on the master.
double h_matrices_compare(int nbf, const std::vector<double>& analytic,
                          const std::function<void()>& value_stage) {
  const i64 np = static_cast<i64>(nbf) * (nbf + 1) / 2;
  const int n3 = coordinate_count();
  double worst = 0.0;
  for (int q = 0; q < n3; ++q) {
    // The value stage must leave its matrix in "H_tmp", since that is the record read after each
    // displacement.
    const std::vector<double> numeric = central_difference(
        q, np, value_stage, [&](double* v) { rec_read(rec::H_tmp, 0, v, 8 * np); });
    if (run_state.master)
      worst = std::max(worst, matrix_report(q, nbf, analytic.data() + q * np, nullptr, numeric, {},
                                            "H", nullptr));
  }
  return worst;
}

// Hessian check: the analytic stage into the zeroed "H_tmp", then for each
// coordinate the gradient stage into the zeroed "G_tmp" at the two
// displacements. Prints "H:" (analytic, packed), "d:", per coordinate the
// row of analytic minus numeric and "max=%5.0e", and at the end "H:" with
// the numeric Hessian (column q the derivative by coordinate q). Returns
// the largest difference on every process.
double hessian_check(const std::function<void()>& analytic_stage,
                     const std::function<void()>& gradient_stage) {
  const int n3 = coordinate_count();
  const i64 nh = static_cast<i64>(n3) * (n3 + 1) / 2;
  // "H_tmp" is created last and freed right after its copy is taken, so only "G_tmp" remains
  // during the displacements. Callers have no record to free afterwards.
  create_zero(rec::G_tmp, n3);
  create_zero(rec::H_tmp, nh);
  analytic_stage();
  // The numeric Hessian is kept as a full square and not symmetrized, so an asymmetry of the
  // differenced gradient stays visible in the final printout.
  std::vector<double> H(run_state.master ? nh : 0), numeric(run_state.master ? n3 * n3 : 0),
      diff(run_state.master ? n3 : 0);
  if (run_state.master) {
    rec_read(rec::H_tmp, 0, H.data(), 8 * nh);
    rec_free(rec::H_tmp);
    std::printf("H:\n");
    out_print_matrix(H.data(), n3, 0, 0);
    std::printf("d:\n");
  }
  double worst = 0.0;
  for (int q = 0; q < n3; ++q) {
    const std::vector<double> column = central_difference(
        q, n3,
        [&] {
          // Zeroed before each gradient stage, so that nothing from the previous geometry enters
          // the next gradient.
          create_zero(rec::G_tmp, n3);
          gradient_stage();
        },
        [&](double* v) { rec_read(rec::G_tmp, 0, v, 8 * n3); });
    if (!run_state.master) continue;
    for (int p = 0; p < n3; ++p) {
      numeric[static_cast<i64>(q) * n3 + p] = column[p];
      // The analytic Hessian is a packed lower triangle, so the larger index selects the row: p =
      // 1, q = 2 reads element 2 * 3 / 2 + 1 = 4. Each pair p, q is thus compared twice, once from
      // either column.
      diff[p] = H[p >= q ? p * (p + 1) / 2 + q : q * (q + 1) / 2 + p] - column[p];
    }
    out_print_matrix(diff.data(), 1, -n3, 0);
    const double m = vec_max_abs(diff.data(), n3);
    std::printf("max=%5.0e\n", m);
    worst = std::max(worst, m);
  }
  if (run_state.master) {
    std::printf("H:\n");
    out_print_matrix(numeric.data(), n3, n3, 0);
    rec_free(rec::G_tmp);
  }
  message(&worst, 1, MSG_DOUBLE, 0, 'b');
  return worst;
}

} // namespace

// The density record stays fixed while the atoms move, so both sides are derivatives of the
// integrals alone, without the response of the density. The analytic matrices are formed first, at
// the undisplaced geometry.
double scf_check_coulomb_deriv_matrices(const char* density, double cut, int nbf) {
  const i64 np = static_cast<i64>(nbf) * (nbf + 1) / 2;
  const int n3 = coordinate_count();
  create_zero(rec::Hx_tmp, n3 * np);
  create_zero(rec::H_tmp, np);
  scf_stage_coulomb_deriv_matrices(rec::Hx_tmp, density, cut);
  std::vector<double> analytic(run_state.master ? n3 * np : 0);
  if (run_state.master) rec_read(rec::Hx_tmp, 0, analytic.data(), 8 * n3 * np);
  double worst =
      h_matrices_compare(nbf, analytic, [&] { scf_stage_coulomb_matrix_tmp(density, cut); });
  if (run_state.master) {
    // Newest first, the reverse of their creation.
    rec_free(rec::H_tmp);
    rec_free(rec::Hx_tmp);
  }
  message(&worst, 1, MSG_DOUBLE, 0, 'b');
  return worst;
}

// Compares the exchange derivative matrices at fixed densities. The stage needs its estimates and
// owners at the reference geometry first, so an undisplaced matrix build comes before the
// derivative stage.
double scf_check_exchange_deriv_matrices(const char* density_a, const char* density_b,
                                         const scf_exchange_stage& x, int nbf) {
  const i64 np = static_cast<i64>(nbf) * (nbf + 1) / 2;
  const int n3 = coordinate_count();
  const bool open = x.restricted == 0;
  ensure_exchange_records(x);
  create_deriv_matrix_records(n3, np, open);
  // Estimates and owners of the reference geometry, reused at every step.
  scf_exchange_stage value = x;
  // Values are formed at unit scale and multiplied by x.scale in the comparison, while the
  // derivative stage receives x with its own scale. Passing x for both would apply the scale twice
  // to the numeric side.
  value.scale = 1.0;
  // The leading 1 has the estimates and owners formed. The value stage below passes 0 in that
  // place and so works with the same ones at both displacements.
  scf_stage_exchange_matrices(rec::Fa_tmp, rec::Fb_tmp, density_a, density_b, value, 1, 1, 0);
  scf_stage_exchange_deriv_matrices(rec::Fax_tmp, rec::Fbx_tmp, density_a, density_b, x);
  std::vector<double> fa, fb;
  read_deriv_matrices(n3, np, open, fa, fb);
  double worst = deriv_matrices_compare(nbf, open, fa, fb, x.scale, [&] {
    scf_stage_exchange_matrices(rec::Fa_tmp, rec::Fb_tmp, density_a, density_b, value, 0, 1, 0);
  });
  if (run_state.master)
    for (const char* name : {rec::Fb_tmp, rec::Fa_tmp, rec::Fbx_tmp, rec::Fax_tmp}) rec_free(name);
  message(&worst, 1, MSG_DOUBLE, 0, 'b');
  return worst;
}

// Compares the exchange gradient with differences of an energy put together here from exchange
// matrices and fixed densities, and so ties the gradient stage to the matrix stage.
double scf_check_exchange_gradient(const char* density_a, const char* density_b,
                                   const scf_exchange_stage& x, int nbf) {
  const i64 np = static_cast<i64>(nbf) * (nbf + 1) / 2;
  const int n3 = coordinate_count();
  const bool open = x.restricted == 0;
  ensure_exchange_records(x);
  create_zero(rec::G_tmp, n3);
  create_zero(rec::Fa_tmp, np);
  create_zero(rec::Fb_tmp, np);
  scf_exchange_stage value = x;
  value.scale = 1.0;
  scf_stage_exchange_matrices(rec::Fa_tmp, rec::Fb_tmp, density_a, density_b, value, 1, 1, 0);
  scf_stage_exchange_gradient(rec::G_tmp, density_a, density_b, x);
  // D holds the alpha density in its first np elements and beta in the second np; in the closed
  // case the second half stays zero and is not used.
  std::vector<double> analytic(run_state.master ? n3 : 0), D(run_state.master ? 2 * np : 0),
      F(run_state.master ? np : 0);
  if (run_state.master) {
    rec_read(rec::G_tmp, 0, analytic.data(), 8 * n3);
    rec_read(density_a, 0, D.data(), 8 * np);
    if (open) rec_read(density_b, 0, D.data() + np, 8 * np);
    std::printf("Ex:\n");
    out_print_matrix(analytic.data(), 3, n3 / 3, 0);
  }
  // E = x.scale sum_s tr(D_s F_s) / (closed ? 1 : 2), F_s the exchange
  // matrices of unit scale.
  const auto energy = [&](double* v) {
    // Halving applies only when both spins are summed. With scale 0.25 and a trace of -8 per spin,
    // the open form gives 0.25 * (-16) / 2 = -2 and the closed form 0.25 * (-8) = -2, so both
    // agree for equal spins.
    double e = 0.0;
    for (int t = 0; t < (open ? 2 : 1); ++t) {
      rec_read(t == 0 ? rec::Fa_tmp : rec::Fb_tmp, 0, F.data(), 8 * np);
      e += mat_trace_product(D.data() + t * np, F.data(), nbf, 0, 0);
    }
    v[0] = x.scale * e / (open ? 2.0 : 1.0);
  };
  double worst = 0.0;
  for (int q = 0; q < n3; ++q) {
    // The differenced value is one number, the energy, so the vector has length 1. The matrices
    // are built on all processes and the traces are taken on the master.
    const std::vector<double> numeric = central_difference(
        q, 1,
        [&] {
          scf_stage_exchange_matrices(rec::Fa_tmp, rec::Fb_tmp, density_a, density_b, value, 0, 1,
                                      0);
        },
        energy);
    if (!run_state.master) continue;
    std::printf("Ex(%2d) = %15.12lf (%15.12lf)\n", q + 1, numeric[0], analytic[q] - numeric[0]);
    worst = std::max(worst, std::fabs(analytic[q] - numeric[0]));
  }
  if (run_state.master)
    for (const char* name : {rec::Fb_tmp.text, rec::Fa_tmp.text, rec::G_tmp.text}) rec_free(name);
  message(&worst, 1, MSG_DOUBLE, 0, 'b');
  return worst;
}

// Differences the gradient stage, which leaves its result in "G_tmp". An error common to the
// gradient and the Hessian would not show here, so the result is only as good as the gradient
// itself.
double scf_check_coulomb_hessian(const char* density, double cut) {
  return hessian_check([&] { scf_stage_coulomb_hessian(rec::H_tmp, density, cut); },
                       [&] { scf_stage_coulomb_gradient_tmp(density, cut); });
}

// The Hessian and gradient stages rely on estimates and owners that have already been formed. One
// exchange matrix build is made for that purpose alone, and its matrices are thrown away.
double scf_check_exchange_hessian(record_name<double> density_a, const char* density_b,
                                  const scf_exchange_stage& x) {
  // Estimates and owners of the reference geometry, reused at every step.
  ensure_exchange_records(x);
  {
    // The basis size is needed only to size the temporary matrices. Other processes keep a null
    // molecule and np = 0, which create_zero does not look at there.
    molecule_rec* mol = run_state.master ? mol_load(0, rec::Molecule) : nullptr;
    i64 np = 0;
    if (mol != nullptr) {
      basis_rec* basis = bas_load(0, rec::Basis, mol);
      np = static_cast<i64>(basis->nf) * (basis->nf + 1) / 2;
      mem(mol, 0, -1);
    }
    create_zero(rec::Fa_tmp, np);
    create_zero(rec::Fb_tmp, np);
  }
  scf_exchange_stage value = x;
  value.scale = 1.0;
  scf_stage_exchange_matrices(rec::Fa_tmp, rec::Fb_tmp, density_a, density_b, value, 1, 1, 0);
  // Freed before hessian_check creates its own records, which then lie directly above the
  // estimates and owners.
  if (run_state.master) {
    rec_free(rec::Fb_tmp);
    rec_free(rec::Fa_tmp);
  }
  return hessian_check([&] { scf_stage_exchange_hessian(rec::H_tmp, density_a, density_b, x); },
                       [&] { scf_stage_exchange_gradient(rec::G_tmp, density_a, density_b, x); });
}

// The gradient stage is called anew at each displaced geometry with the same densities, so the
// differences hold the explicit dependence on the atoms and no density response.
double scf_check_xc_hessian(record_name<double> density_a, record_name<double> density_b, const scf_xc_stage& s) {
  return hessian_check([&] { scf_stage_xc_hessian(rec::H_tmp, density_a, density_b, s); },
                       [&] {
                         scf_stage_xc_gradient(rec::G_tmp, density_a, density_b, s.molecule,
                                               s.basis, s.grid, s.functional, s.restricted);
                       });
}

// hx must already hold the derivative matrices of the undisplaced geometry, 3 * natom packed
// matrices in coordinate order. It belongs to the caller and is not freed here.
double scf_check_one_electron_deriv_matrices(record_name<molecule_rec> molecule,
                                             record_name<ecp_atom_rec> ecp, record_name<basis_rec> basis,
                                             record_name<double> hx, double cut, int nbf) {
  const i64 np = static_cast<i64>(nbf) * (nbf + 1) / 2;
  const int n3 = coordinate_count();
  std::vector<double> analytic(run_state.master ? n3 * np : 0);
  if (run_state.master) rec_read(hx, 0, analytic.data(), 8 * n3 * np);
  // The driver forms the overlap together with the Hamiltonian and needs a record for it, though
  // only "H_tmp" is compared.
  create_zero(rec::S_tmp, np);
  create_zero(rec::H_tmp, np);
  // Nuclear energy and moments are further outputs of the driver and are not used.
  double enuc = 0.0;
  double nuclear_moments[9] = {};
  double worst = h_matrices_compare(nbf, analytic, [&] {
    int1e_stv_driver(molecule, ecp, basis, rec::S_tmp, rec::H_tmp, no_record, cut, no_record,
                     no_record, no_record, no_record, no_record, &enuc, nullptr, nuclear_moments, 0);
  });
  if (run_state.master) {
    rec_free(rec::H_tmp);
    rec_free(rec::S_tmp);
  }
  message(&worst, 1, MSG_DOUBLE, 0, 'b');
  return worst;
}

// Forms the analytic derivatives itself and hands them to scf_check_one_electron_deriv_matrices,
// which does the comparison and the broadcast.
double scf_check_one_electron_derivs(record_name<molecule_rec> molecule, record_name<ecp_atom_rec> ecp,
                                     record_name<basis_rec> basis, double cut, int nbf) {
  const i64 np = static_cast<i64>(nbf) * (nbf + 1) / 2;
  const int n3 = coordinate_count();
  // The overlap derivatives are formed with the Hamiltonian's but not
  // compared: their record goes as soon as the stage has run.
  create_zero(rec::Hx_tmp, n3 * np);
  create_zero(rec::Sx_tmp, n3 * np);
  scf_deriv1_one_electron(molecule, basis, ecp, rec::Sx_tmp, rec::Hx_tmp, 0, cut, 0);
  // "Sx_tmp" was created after "Hx_tmp" and is the newest record here, so it can go before the
  // nested check creates its own.
  if (run_state.master) rec_free(rec::Sx_tmp);
  const double worst =
      scf_check_one_electron_deriv_matrices(molecule, ecp, basis, rec::Hx_tmp, cut, nbf);
  if (run_state.master) rec_free(rec::Hx_tmp);
  return worst;
}

// Differences the XC potential matrices at fixed densities. The derivative stage and the potential
// stage take the same settings, so the comparison uses a scale of 1.
double scf_check_xc_deriv_matrices(const char* density_a, const char* density_b,
                                   const scf_xc_stage& s, int nbf) {
  const i64 np = static_cast<i64>(nbf) * (nbf + 1) / 2;
  const int n3 = coordinate_count();
  const bool open = s.restricted == 0;
  create_deriv_matrix_records(n3, np, open);
  scf_stage_xc_deriv_matrices(rec::Fax_tmp, rec::Fbx_tmp, density_a, density_b, s);
  std::vector<double> fa, fb;
  read_deriv_matrices(n3, np, open, fa, fb);
  // The weights follow the displaced atoms; the grid's shells stay.
  scf_xc_weights fresh;
  // New weights are requested at every displacement. With the old ones the numeric side would lack
  // the part of the derivative that comes from the motion of the partitioning.
  fresh.new_weights = 1;
  double worst = deriv_matrices_compare(nbf, open, fa, fb, 1.0, [&] {
    scf_stage_xc_potential(rec::Fa_tmp, rec::Fb_tmp, density_a, density_b, s, fresh, nullptr,
                           nullptr);
  });
  if (run_state.master)
    for (const char* name : {rec::Fb_tmp, rec::Fa_tmp, rec::Fbx_tmp, rec::Fax_tmp}) rec_free(name);
  message(&worst, 1, MSG_DOUBLE, 0, 'b');
  return worst;
}

namespace {

// The C6 records of the densities on the main point set; weights: the
// stored partition weights, or null for those of the current geometry.
scf_c6_records c6_records(const char* density_a, const char* density_b, const scf_xc_stage& s,
                          const char* weights = nullptr) {
  scf_c6_records r;
  r.molecule = s.molecule;
  r.basis = s.basis;
  r.grid = s.grid;
  // The analytic C6 stages leave this null, while c6_value_stage passes the weights it has just
  // had formed.
  r.weights = weights;
  r.density_a = density_a;
  r.density_b = density_b;
  r.closed = s.restricted;
  r.set = 1;
  return r;
}

// The value stage of the C6 coordinate checks: the XC potential stage
// forms the partition weights of the current geometry into "wg_tmp" (its
// potential is discarded), then the C6 potential is added to the zeroed
// "Fa_tmp", "Fb_tmp"; returns E6 (master).
double c6_value_stage(const char* density_a, const char* density_b, const scf_xc_stage& s,
                      i64 np) {
  // The order matters: the XC stage must write "wg_tmp" before the C6 stage reads it, and it also
  // fills the two matrices, so these are zeroed after it and not before.
  scf_xc_weights fresh;
  fresh.main = rec::wg_tmp;
  fresh.new_weights = 1;
  scf_stage_xc_potential(rec::Fa_tmp, rec::Fb_tmp, density_a, density_b, s, fresh, nullptr,
                         nullptr);
  create_zero(rec::Fa_tmp, np);
  create_zero(rec::Fb_tmp, np);
  double e6 = 0.0;
  scf_c6_potential(rec::Fa_tmp, rec::Fb_tmp, c6_records(density_a, density_b, s, rec::wg_tmp),
                   s.functional, &e6, nullptr);
  return e6;
}

// Master: the orbital-basis size of the stage's basis.
int basis_size(const scf_xc_stage& s) {
  int n = 0;
  if (run_state.master) {
    molecule_rec* mol = mol_load(0, s.molecule);
    basis_rec* basis = bas_load(0, s.basis, mol);
    n = basis->nf;
    mem(mol, 0, -1);
  }
  // The broadcast gives every process the size, which callers need for their record lengths.
  message(&n, 1, MSG_INT, 0, 'b');
  return n;
}

// Does no sorting of its own: the caller lists the names in the reverse of their creation.
void free_newest_first(std::initializer_list<const char*> names) {
  if (run_state.master)
    for (const char* name : names) rec_free(name);
}

} // namespace

// One set of records serves both stages. It names no stored weights, so the gradient at a
// displaced geometry uses the weights of that geometry.
double scf_check_c6_hessian(const char* density_a, const char* density_b, const scf_xc_stage& s) {
  const scf_c6_records r = c6_records(density_a, density_b, s);
  return hessian_check([&] { scf_c6_second_derivatives(rec::H_tmp, r, s.functional); },
                       [&] { scf_c6_gradient(rec::G_tmp, r, s.functional); });
}

// Compares the C6 gradient with differences of the C6 energy. The densities stay fixed, and the
// matrices formed on the way serve only as outputs of the potential stage.
double scf_check_c6_gradient(const char* density_a, const char* density_b, const scf_xc_stage& s) {
  const int n3 = coordinate_count();
  const int nbf = basis_size(s);
  const i64 np = static_cast<i64>(nbf) * (nbf + 1) / 2;
  create_zero(rec::Ex_tmp, n3);
  create_zero(rec::Fa_tmp, np);
  create_zero(rec::Fb_tmp, np);
  scf_c6_gradient(rec::Ex_tmp, c6_records(density_a, density_b, s), s.functional);
  std::vector<double> analytic(run_state.master ? n3 : 0);
  if (run_state.master) {
    rec_read(rec::Ex_tmp, 0, analytic.data(), 8 * i64{n3});
    std::printf("Ex:\n");
    out_print_matrix(analytic.data(), 3, n3 / 3, 0);
  }
  // "wg_tmp" lies above the potential records: it is created here.
  c6_value_stage(density_a, density_b, s, np);
  double worst = 0.0;
  for (int q = 0; q < n3; ++q) {
    double e6 = 0.0;
    // e6 carries the energy from the value stage to the reader, which central_difference calls
    // directly after each stage, before the next one overwrites it.
    const std::vector<double> numeric = central_difference(
        q, 1, [&] { e6 = c6_value_stage(density_a, density_b, s, np); },
        [&](double* v) { v[0] = e6; });
    if (!run_state.master) continue;
    std::printf("Ex(%2d) = %15.12lf (%15.12lf)\n", q + 1, numeric[0], analytic[q] - numeric[0]);
    worst = std::max(worst, std::fabs(analytic[q] - numeric[0]));
  }
  free_newest_first({rec::wg_tmp, rec::Fb_tmp, rec::Fa_tmp, rec::Ex_tmp});
  message(&worst, 1, MSG_DOUBLE, 0, 'b');
  return worst;
}

double scf_check_c6_deriv_matrices(const char* density_a, const char* density_b,
                                   const scf_xc_stage& s, int nbf) {
  const i64 np = static_cast<i64>(nbf) * (nbf + 1) / 2;
  const int n3 = coordinate_count();
  const bool open = s.restricted == 0;
  create_deriv_matrix_records(n3, np, open);
  // In the closed case the beta output is passed as null, although "Fbx_tmp" exists with its
  // single element.
  scf_c6_first_derivatives(rec::Fax_tmp, open ? rec::Fbx_tmp.text : nullptr,
                           c6_records(density_a, density_b, s), s.functional);
  std::vector<double> fa, fb;
  read_deriv_matrices(n3, np, open, fa, fb);
  // The result is not used. The call makes "wg_tmp" the newest record before the loop starts,
  // which is where the list of records to free expects it.
  c6_value_stage(density_a, density_b, s, np);
  double worst = deriv_matrices_compare(
      nbf, open, fa, fb, 1.0, [&] { c6_value_stage(density_a, density_b, s, np); });
  free_newest_first({rec::wg_tmp, rec::Fb_tmp, rec::Fa_tmp, rec::Fbx_tmp, rec::Fax_tmp});
  message(&worst, 1, MSG_DOUBLE, 0, 'b');
  return worst;
}

// Checks the C6 potential element by element as the derivative of the C6 energy by the density.
// Each packed element costs two energy evaluations, so nbf = 10 means 55 * 2 = 110 of them.
double scf_check_c6_potential(const char* density, const scf_xc_stage& s, int nbf) {
  const i64 np = static_cast<i64>(nbf) * (nbf + 1) / 2;
  std::vector<double> D(run_state.master ? np : 0), F(run_state.master ? np : 0);
  if (run_state.master) {
    rec_read(density, 0, D.data(), 8 * np);
    // Working copies, so that the displacements never touch the caller's density. The same matrix
    // serves for both spins.
    rec_write(rec::Da_tmp, 0, D.data(), 8 * np);
    rec_write(rec::Db_tmp, 0, D.data(), 8 * np);
  }
  create_zero(rec::Fa_tmp, np);
  create_zero(rec::Fb_tmp, np);
  scf_xc_stage closed = s;
  closed.restricted = 1;
  const scf_c6_records r = c6_records(rec::Da_tmp, rec::Db_tmp, closed);
  double e6 = 0.0;
  scf_c6_potential(rec::Fa_tmp, rec::Fb_tmp, r, s.functional, &e6, nullptr);
  if (run_state.master) {
    rec_read(rec::Fa_tmp, 0, F.data(), 8 * np);
    std::printf("F:\n");
    out_print_matrix(F.data(), nbf, 0, 0);
  }
  // E6 with packed element k of "Da_tmp" at D_k + t (the others at D).
  const auto energy = [&](i64 k, double t) {
    // D is put back right after the write, so each call displaces a single element of the
    // unchanged density; the record keeps the displaced form until the next write.
    if (run_state.master) {
      const double saved = D[k];
      D[k] = saved + t;
      rec_write(rec::Da_tmp, 0, D.data(), 8 * np);
      D[k] = saved;
    }
    double e = 0.0;
    // The matrices are not zeroed between these calls, because only the energy is used and the
    // analytic potential was copied to F beforehand.
    scf_c6_potential(rec::Fa_tmp, rec::Fb_tmp, r, s.functional, &e, nullptr);
    return e;
  };
  double worst = 0.0;
  for (int i = 0; i < nbf; ++i)
    for (int j = 0; j <= i; ++j) {
      const i64 k = static_cast<i64>(i) * (i + 1) / 2 + j;
      // For F_ij = 0.3 either kind of element gives plus - minus = 4 * 0.3 * 1e-4 = 1.2e-4;
      // divided by 2e-4 and halved this is 0.3 again. Without the half step, off-diagonal elements
      // would come out twice too large.
      const double h = i == j ? kStep : 0.5 * kStep;
      const double plus = energy(k, h), minus = energy(k, -h);
      // Placed after both energies, since those are collective and must be reached by every
      // process.
      if (!run_state.master) continue;
      // The closed-shell total density is 2 Da and an off-diagonal element
      // stands for two: both steps move E6 by 2 F_ij (2h).
      const double numeric = (plus - minus) / (2.0 * kStep) * 0.5;
      std::printf("F(%2d,%2d) = %13.10lf (%13.10lf)\n", j + 1, i + 1, numeric, F[k] - numeric);
      worst = std::max(worst, std::fabs(F[k] - numeric));
    }
  if (run_state.master) rec_write(rec::Da_tmp, 0, D.data(), 8 * np);
  free_newest_first({rec::Fb_tmp, rec::Fa_tmp, rec::Db_tmp, rec::Da_tmp});
  message(&worst, 1, MSG_DOUBLE, 0, 'b');
  return worst;
}

// Checks the C6 response to k perturbing densities, stored one packed matrix after another,
// against differences of the C6 potential along each of them.
double scf_check_c6_response(const char* density, const char* perturbed, const scf_xc_stage& s,
                             int nbf, int k) {
  const i64 np = static_cast<i64>(nbf) * (nbf + 1) / 2;
  const i64 kn = static_cast<i64>(k) * np;
  std::vector<double> D(run_state.master ? np : 0), X(run_state.master ? kn : 0),
      R(run_state.master ? kn : 0);
  if (run_state.master) {
    rec_read(density, 0, D.data(), 8 * np);
    rec_read(perturbed, 0, X.data(), 8 * kn);
    rec_write(rec::Da_tmp, 0, D.data(), 8 * np);
    rec_write(rec::Db_tmp, 0, D.data(), 8 * np);
  }
  create_zero(rec::Fa_tmp, np);
  create_zero(rec::Fb_tmp, np);
  if (run_state.master) {
    // Each perturbation is given to both spins alike, matching the closed-shell form set below.
    // These writes stand apart from the first ones to keep the creation order that the list of
    // records to free reverses.
    rec_write(rec::Dax_tmp, 0, X.data(), 8 * kn);
    rec_write(rec::Dbx_tmp, 0, X.data(), 8 * kn);
  }
  create_zero(rec::Fax_tmp, kn);
  create_zero(rec::Fbx_tmp, kn);
  scf_xc_stage closed = s;
  closed.restricted = 1;
  const scf_c6_records r = c6_records(rec::Da_tmp, rec::Db_tmp, closed);
  scf_c6_response(rec::Fax_tmp, rec::Fbx_tmp, rec::Dax_tmp, rec::Dbx_tmp, r, s.functional, k);
  if (run_state.master) {
    rec_read(rec::Fax_tmp, 0, R.data(), 8 * kn);
    for (int p = 0; p < k; ++p) {
      std::printf("F1(%d):\n", p + 1);
      out_print_matrix(R.data() + p * np, nbf, 0, 0);
    }
  }
  // The potential of the density D + t X_p in "Fa_tmp" (master).
  const auto potential = [&](int p, double t, double* F) {
    if (run_state.master) {
      // A fresh copy of D for every call, so the plus and minus steps do not add up.
      std::vector<double> Dt(D);
      vec_axpy(Dt.data(), X.data() + p * np, np, t);
      rec_write(rec::Da_tmp, 0, Dt.data(), 8 * np);
    }
    // Here the matrix itself is the value to be differenced, so it has to start from zero every
    // time.
    create_zero(rec::Fa_tmp, np);
    create_zero(rec::Fb_tmp, np);
    double e = 0.0;
    scf_c6_potential(rec::Fa_tmp, rec::Fb_tmp, r, s.functional, &e, nullptr);
    if (run_state.master) rec_read(rec::Fa_tmp, 0, F, 8 * np);
  };
  double worst = 0.0;
  std::vector<double> plus(run_state.master ? np : 0), minus(run_state.master ? np : 0);
  for (int p = 0; p < k; ++p) {
    potential(p, kStep, plus.data());
    potential(p, -kStep, minus.data());
    if (!run_state.master) continue;
    // Overwrites plus with analytic minus numeric; the next perturbation fills it again.
    for (i64 q = 0; q < np; ++q)
      plus[q] = R[p * np + q] - (plus[q] - minus[q]) / (2.0 * kStep);
    const double m = vec_max_abs(plus.data(), np);
    std::printf("F1(%d): max=%5.0e\n", p + 1, m);
    out_print_matrix(plus.data(), nbf, 0, 0);
    worst = std::max(worst, m);
  }
  if (run_state.master) rec_write(rec::Da_tmp, 0, D.data(), 8 * np);
  free_newest_first({rec::Fbx_tmp, rec::Fax_tmp, rec::Dbx_tmp, rec::Dax_tmp, rec::Fb_tmp,
                     rec::Fa_tmp, rec::Db_tmp, rec::Da_tmp});
  message(&worst, 1, MSG_DOUBLE, 0, 'b');
  return worst;
}

// Runs the checks one after another on the densities of a finished calculation. The checks are
// collective and are called on every process; only the closing summary is limited to the master.
// Each frees its temporary records before the next creates records under the same names.
void scf_derivative_checks_run(int dft) {
  scf_data_rec s{};
  if (run_state.master) rec_read_as(rec::scf_data, &s, 1);
  // Sent as raw bytes, so every process holds the same sizes, cutoff and flags before the first
  // check.
  message(&s, sizeof s, MSG_CHAR, 0, 'b');
  const double cut = s.cutij[0];
  const double dj = scf_check_coulomb_deriv_matrices(rec::D, cut, s.nbasis);
  scf_exchange_stage x;
  x.estimates = rec::QNN;
  x.owners = rec::Kll;
  x.cut = cut;
  // Treated as closed only when the run is restricted and na equals nb. A restricted run with
  // unequal counts has two different densities and goes through the open branches.
  x.restricted = s.restrict_ != 0 && s.na == s.nb ? 1 : 0;
  const double dk = scf_check_exchange_deriv_matrices(rec::Da, rec::Db, x, s.nbasis);
  const double gk = scf_check_exchange_gradient(rec::Da, rec::Db, x, s.nbasis);
  // After a DFT run: the XC derivative matrices and the XC Hessian of the
  // same densities.
  scf_xc_stage xc;
  // The displacements edit rec::Molecule, so the stages must be given that same record. Under
  // another name the numeric derivatives would not see the moved atoms.
  xc.molecule = rec::Molecule;
  xc.basis = rec::Basis;
  xc.grid = rec::Grid;
  xc.restricted = x.restricted;
  if (dft != 0 && run_state.master) rec_read_as(rec::functional, &xc.functional, 1);
  // Broadcast even without DFT, when it carries only the default contents; the dft flag then keeps
  // the XC and C6 checks from running.
  message(&xc.functional, static_cast<int>(sizeof xc.functional), MSG_CHAR, 0, 'b');
  const double dv = dft != 0 ? scf_check_xc_deriv_matrices(rec::Da, rec::Db, xc, s.nbasis) : 0.0;
  const double hv = dft != 0 ? scf_check_xc_hessian(rec::Da, rec::Db, xc) : 0.0;
  // A nonlocal C6 term: its derivative matrices, gradient and Hessian of the
  // same densities, its potential and its response (along the total
  // density) of the alpha density.
  const bool c6 = dft != 0 && xc.functional.np != 0;
  double c6_max[5] = {};
  if (c6) {
    c6_max[0] = scf_check_c6_deriv_matrices(rec::Da, rec::Db, xc, s.nbasis);
    c6_max[1] = scf_check_c6_gradient(rec::Da, rec::Db, xc);
    c6_max[2] = scf_check_c6_hessian(rec::Da, rec::Db, xc);
    c6_max[3] = scf_check_c6_potential(rec::Da, xc, s.nbasis);
    // k = 1: the total density serves as the single perturbing matrix.
    c6_max[4] = scf_check_c6_response(rec::Da, rec::D, xc, s.nbasis, 1);
  }
  if (run_state.master) {
    std::printf("\n derivative checks: Coulomb max=%5.0e, exchange max=%5.0e, exchange gradient "
                "max=%5.0e",
                dj, dk, gk);
    if (dft != 0) std::printf(", XC max=%5.0e, XC Hessian max=%5.0e", dv, hv);
    if (c6)
      std::printf(", C6 max=%5.0e, C6 gradient max=%5.0e, C6 Hessian max=%5.0e, C6 potential "
                  "max=%5.0e, C6 response max=%5.0e",
                  c6_max[0], c6_max[1], c6_max[2], c6_max[3], c6_max[4]);
    std::printf("\n");
    std::fflush(stdout);
  }
}

} // namespace talvero
