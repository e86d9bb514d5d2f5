// Settings, plan, stops and the shared steps of the correlated-method
// dispatchers.
#include "jobs/correlated_common.hpp"

#include "analysis/density/isodensity.hpp"
#include "correlation/config_ci/gci_classes.hpp"
#include "correlation/mp2/e2r6_analysis.hpp"
#include "input/record_names.hpp"
#include "integrals/integral_stages.hpp"
#include "integrals/record_names.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/point_group_operations.hpp"
#include "integrals/nuclear/nuclear_repulsion.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/traces.hpp"
#include "numeric/records/record_vector_ops.hpp"
#include "properties/electrostatic_potential.hpp"
#include "properties/record_names.hpp"
#include "runtime/input_reader.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "scf/hf/spin_squared.hpp"
#include "scf/ks/local_correlation_potential.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace talvero::correlated {

using R = method_runner;
using D = derivative_order;

namespace {

// The count has to equal the number of pointers listed in pack_ints. A count larger than the list
// would leave null pointers at its end, which the loop would then dereference.
constexpr int kIntCount = 20;

// One table of member pointers serves both directions, so packing and unpacking cannot disagree on
// the order. An integer added to Settings reaches the other processes once it is listed here and
// kIntCount is raised; natom1 is not in the list and stays with the master.
void pack_ints(Settings& c, int* v, bool pack) {
  int* fields[kIntCount] = {&c.state[0], &c.state[1], &c.state[2], &c.dual,      &c.nbasis1,
                            &c.na1,      &c.nb1,      &c.ncore1,   &c.nactive,   &c.esp_n,
                            &c.v_typ,    &c.v_alg,    &c.direct,   &c.magnetic,  &c.ci_niter,
                            &c.ci_ndiis[0], &c.ci_ndiis[1], &c.ci_v4, &c.esp_na,
                            &c.ci_niter_given};
  for (int k = 0; k < kIntCount; ++k) {
    if (pack)
      v[k] = *fields[k];
    else
      *fields[k] = v[k];
  }
}

} // namespace

// Existence is the one thing tested, so the caller must preset out with its default and give it
// room for the bytes asked. The callers in this file also do the check for the master process.
void read_or_keep(const char* name, i64 offset, void* out, i64 bytes) {
  if (rec_exists(name)) rec_read(name, offset, out, bytes);
}

Settings read_settings(const method_entry* entry) {
  Settings c;
  if (run_state.master) {
    // This record is read without an existence test, because the reference needs it and the
    // default of ci_niter below is taken from it.
    rec_read_as(rec::scf_data, &c.s, 1);
    read_or_keep(rec::state, 0, c.state, sizeof c.state);
    // The record is read as two integers and the second is kept; without the record natom1 becomes
    // 0.
    int natom[2] = {0, 0};
    read_or_keep(rec::Natom, 0, natom, sizeof natom);
    c.natom1 = natom[1];
    read_or_keep(rec::dual, 0, &c.dual, 4);
    read_or_keep(rec::Nbasis1, 0, &c.nbasis1, 4);
    // The byte offset 4 skips the first 4-byte integer of the record, here and for Nb and Ncore,
    // and takes the second.
    read_or_keep(rec::Na, 4, &c.na1, 4);
    read_or_keep(rec::Nb, 4, &c.nb1, 4);
    read_or_keep(rec::Ncore, 4, &c.ncore1, 4);
    read_or_keep(rec::Nactive, 0, &c.nactive, 4);
    read_or_keep(rec::field, 0, c.field, sizeof c.field);
    read_or_keep(rec::esp_n, 0, &c.esp_n, 4);
    read_or_keep(rec::esp_d, 0, c.esp_d, sizeof c.esp_d);
    read_or_keep(rec::esp_na, 0, &c.esp_na, 4);
    read_or_keep(rec::v_typ, 0, &c.v_typ, 4);
    read_or_keep(rec::v_alg, 0, &c.v_alg, 4);
    read_or_keep(rec::direct, 0, &c.direct, 4);
    read_or_keep(rec::magnetic, 0, &c.magnetic, 4);
    // A magnetic model in the method's entry overrides the record. It has to be set before the
    // integers are packed, since the broadcast carries it to the other processes.
    if (entry && entry->magnetic_model) c.magnetic = 1;
    // The SCF limit goes in first, so that it survives as the default when the optional record
    // read next does not exist.
    c.ci_niter = c.s.iterations[0];
    read_or_keep(rec::ci_Niter, 0, &c.ci_niter, 4);
    read_or_keep(rec::ci_Niter_given, 0, &c.ci_niter_given, 4);
    read_or_keep(rec::ci_ndiis, 0, c.ci_ndiis, sizeof c.ci_ndiis);
    read_or_keep(rec::ci_v4, 0, &c.ci_v4, 4);
    read_or_keep(rec::ci_ecut, 0, &c.ci_ecut, 8);
    read_or_keep(rec::PRINT, 0, c.print, kPrintBytes);
    read_or_keep(rec::scfsave, 0, c.scfsave, sizeof c.scfsave);
    if (vec_max_abs(c.field, 3) > 0.0)
      std::printf("\n field=%9.6lf,%9.6lf,%9.6lf\n\n", c.field[0], c.field[1], c.field[2]);
  }
  // The structure travels as raw bytes, so it must hold plain values and have the same layout on
  // every process; a pointer member would arrive meaningless.
  message(&c.s, sizeof c.s, MSG_CHAR, 0, 'b');
  int ints[kIntCount];
  // All processes pack, but the broadcast then overwrites what the others packed with the master's
  // values, and unpacking on the master puts its own values back.
  pack_ints(c, ints, true);
  message(ints, kIntCount, MSG_INT, 0, 'b');
  pack_ints(c, ints, false);
  // The order of these three values is repeated by hand in the assignments after the broadcast, so
  // the two places must change together.
  double doubles[3] = {c.esp_d[0], c.esp_d[1], c.ci_ecut};
  message(doubles, 3, MSG_DOUBLE, 0, 'b');
  c.esp_d[0] = doubles[0];
  c.esp_d[1] = doubles[1];
  c.ci_ecut = doubles[2];
  message(c.print, kPrintBytes, MSG_CHAR, 0, 'b');
  // A record that fills the whole buffer would leave the text without an end, and the later option
  // search reads it as a string.
  c.print[kPrintBytes - 1] = '\0';
  return c;
}

// The plan depends on broadcast settings and the method table alone, with no record read here.
// That is what lets all processes reach the same plan without another broadcast.
Plan make_plan(const char* theory, const Settings& c) {
  Plan p;
  p.word = theory;
  p.first_state = c.state[0];
  p.second_state = c.state[1];
  // A missing or nonpositive number of states counts as one.
  p.nst = c.state[2] > 0 ? c.state[2] : 1;
  // Rewriting of the word used in this call.
  if (const method_entry* named = method_find(p.word)) {
    // The ground-state word applies when both state indices are 0 and goes before the alias. With
    // a nonzero index the alias is still tried. One rewriting is made: the new word is not looked
    // up for a further one.
    if (!named->ground_state_word.empty() && p.first_state == 0 && p.second_state == 0) {
      p.word = named->ground_state_word;
    } else if (!named->alias_word.empty()) {
      p.word = named->alias_word;
      // The alias drops the first state index but leaves the second as it was given.
      p.first_state = 0;
    }
  }
  // The word may have changed, so its entry is looked up again. For a word of no entry, e stays
  // null and runner and kind keep the defaults of Plan, so users of e must test it.
  p.e = method_find(p.word);
  if (p.e) {
    p.runner = p.e->runner;
    p.kind = p.e->reference;
  }
  // With na = nb = 5 and restrict_ = 1 all three flags are true; with na = 5, nb = 4 only R is.
  // With na = nb and restrict_ = 0 CS is true but RCS is not, the case that stop_missing treats
  // apart.
  p.R = c.s.restrict_ != 0;
  p.CS = c.s.na == c.s.nb;
  p.RCS = p.R && p.CS;
  // Convergence of the reference.
  p.c1 = c.s.convergence[0];
  // A setting of 1e-6 becomes 1e-8 under hundredth. The fixed choice replaces the setting whatever
  // it was, so it can also loosen a tighter one.
  const reference_tightening t = p.e ? p.e->tightening : reference_tightening::none;
  if (t == reference_tightening::hundredth) p.c1 *= 0.01;
  if (t == reference_tightening::fixed_1e_10) p.c1 = 1e-10;
  return p;
}

[[noreturn]] void stop_missing(const std::string& word, const char* what, const char* instead) {
  const std::string text = std::string(what) + " for " + word + ": " + instead;
  run_not_available(text.c_str());
}

// For a closed shell run with restrict=0 the entry's own "what" text is replaced by a general one,
// and its "instead" text follows the advice to leave the key out.
[[noreturn]] void stop_missing(const Plan& p, const method_stop& stop) {
  if (p.CS && !p.R) {
    const std::string instead = "leave out restrict=0 in $scf for the restricted closed-shell"
                                " reference; " + std::string(stop.instead);
    stop_missing(p.word, "an unrestricted reference of a closed shell", instead.c_str());
  }
  const std::string what(stop.what), instead(stop.instead);
  stop_missing(p.word, what.c_str(), instead.c_str());
}

// An unrestricted closed shell falls to the unrestricted stop, since RCS and R are both false
// there. The result points into the method's entry, so it is not the caller's to free.
const method_stop* reference_stop(const Plan& p, method_route route) {
  if (!p.e || p.e->route != route) return nullptr;
  const method_stop& stop = p.RCS ? p.e->closed : p.R ? p.e->open : p.e->unrestricted;
  return stop.empty() ? nullptr : &stop;
}

void check_point_charges(const Plan& p, const Settings& c, derivative_order mode) {
  // Both conditions are the same on every process, so either all of them reach the broadcast below
  // or none does. A negative esp_n, points still to be made, returns here too.
  if (c.esp_n <= 0 || !is_derivative(mode)) return;
  int placed = 0;
  if (run_state.master) {
    std::vector<double> q(static_cast<std::size_t>(c.esp_n));
    rec_read_as(rec::esp_q, q.data(), c.esp_n);
    // Points whose charges are all zero do not stop the run. The master alone reads the charges,
    // so the answer is broadcast and all processes stop together.
    placed = vec_max_abs(q.data(), c.esp_n) > 0.0 ? 1 : 0;
  }
  message(&placed, 1, MSG_INT, 0, 'b');
  if (placed)
    stop_missing(p.word, "derivatives with the point charges of task POTENTIAL",
                 "the derivatives hold no forces on the charges; the task takes energies"
                 " (task=potential)");
}

void place_point_charges(scf_hf_reference_input& in, const Settings& c) {
  if (c.esp_n <= 0) return;
  const int n = c.esp_n;
  const double cutij = c.s.cutij[0];
  const int four = c.s.four;
  // The values are captured by copy because the reference calls this function later, when the
  // settings passed here may no longer exist.
  in.after_one_electron = [n, cutij, four](double* enuc) {
    prop_add_point_charges(rec::Molecule, rec::Basis, rec::H, rec::esp_rwg, rec::esp_q, enuc,
                           cutij, n, four);
  };
}

void second_basis_projections(const Settings& c) {
  if (c.dual == 0 || c.nbasis1 < 1) return;
  const i64 N = c.s.nbasis, e = c.nbasis1;
  if (run_state.master) {
    // The master makes room for both records before the stage that all processes enter. With N =
    // 10 and e = 4 they take 8 * 40 = 320 and 8 * 10 = 80 bytes; the 64-bit factors keep large
    // products from overflowing an int.
    rec_alloc(rec::proj_Sfp, 8 * N * e);
    rec_alloc(rec::proj_Spp, 8 * (e * (e + 1) / 2));
  }
  // The overlaps of the kind of "S": with the scalar-relativistic
  // Hamiltonian the metric-type ones of the large and small contractions.
  gint_stage_projection_overlap(rec::Molecule, rec::Basis, rec::Basis1, rec::proj_Sfp,
                                rec::proj_Spp, c.s.four != 0 ? 1 : 0, c.s.cutij[0]);
}

void potential_at_points(const Settings& c) {
  int n = c.esp_n;
  const double cutij = c.s.cutij[0];
  // A negative count asks for that many points on the isodensity surface: -500 becomes n = 500.
  // The stored count is then positive, so a later read finds the points as made, while c keeps the
  // negative value. A count of 0 does nothing.
  if (n < 0) {
    n = -n;
    prop_isodensity_surface(rec::Molecule, rec::Basis, rec::D, rec::esp_rwg, c.esp_d, n, 1e-10,
                            cutij, c.s.four);
    if (run_state.master) rec_write_as(rec::esp_n, &n, 1);
  }
  if (n > 0)
    prop_esp_at_points(rec::Molecule, rec::Basis, rec::D, rec::esp_rwg, rec::esp_v, n, cutij, 1,
                       c.s.four);
}

// The configuration-class CI words take as reference the CAS-SCF of the
// active space; when that space holds a single determinant (no active
// orbitals, or only singly occupied ones of one spin) the CAS-SCF is the
// restricted Hartree-Fock determinant, and the words run over its orbitals.

CasSettings read_cas_settings() {
  CasSettings m;
  // These presets replace the member defaults of CasSettings on return, so the two must agree:
  // slots 7, 8 and 9 are diag, Niter and escape. The slot order is also that of the assignments
  // after the broadcast.
  int v[10] = {0, 0, 0, 0, 0, 0, 0, 1, 32, 1};
  double conv[2] = {1e-6, 1e-6};
  if (run_state.master) {
    read_or_keep(rec::MCSCF_Nc, 0, &v[0], 4);
    read_or_keep(rec::MCSCF_Nd, 0, &v[1], 4);
    read_or_keep(rec::MCSCF_Na, 0, &v[2], 4);
    read_or_keep(rec::MCSCF_Nb, 0, &v[3], 4);
    read_or_keep(rec::MCSCF_No, 0, &v[4], 4);
    read_or_keep(rec::MCSCF_NCI, 0, &v[5], 4);
    read_or_keep(rec::MCSCF_prog, 0, &v[6], 4);
    read_or_keep(rec::MCSCF_diag, 0, &v[7], 4);
    read_or_keep(rec::MCSCF_Niter, 0, &v[8], 4);
    read_or_keep(rec::MCSCF_escape, 0, &v[9], 4);
    read_or_keep(rec::MCSCF_conv, 0, conv, sizeof conv);
  }
  message(v, 10, MSG_INT, 0, 'b');
  message(conv, 2, MSG_DOUBLE, 0, 'b');
  m.nc = v[0];
  m.nd = v[1];
  m.na = v[2];
  m.nb = v[3];
  m.no = v[4];
  m.K = v[5];
  m.prog = v[6];
  m.diag = v[7];
  m.Niter = v[8];
  m.escape = v[9];
  m.conv = conv[0];
  m.conv2 = conv[1];
  return m;
}

// The alpha and beta strings are chosen independently, so the counts multiply: 4 orbitals with 2
// electrons of each spin give 6 * 6 = 36. An empty active space gives 1, the single determinant.
std::int64_t gci_reference_count(const CasSettings& g) {
  return mcscf_binomial(g.no, g.na) * mcscf_binomial(g.no, g.nb);
}

scf_hf_reference_input reference_input(const Settings& c, const Plan& p) {
  scf_hf_reference_input in;
  in.scf = c.s;
  in.threshold = p.c1;
  // For a method whose entry does not keep virtuals, nactive is withheld and 0 is passed.
  in.keep_virtuals = p.e && p.e->keeps_virtuals ? c.nactive : 0;
  in.states = p.nst;
  in.direct = c.direct;
  // Plain Hartree-Fock reads its integrals only in the loop, which can then
  // recompute them when storing them would not fit.
  in.direct_if_needed = p.runner == R::hf ? 1 : 0;
  in.magnetic = c.magnetic;
  in.v_typ = c.v_typ;
  in.v_alg = c.v_alg;
  // The byte count is that of the destination, so the arrays in Settings must be at least as
  // large. Both are read by the master alone and hold zeros on the other processes.
  std::memcpy(in.field, c.field, sizeof in.field);
  std::memcpy(in.scfsave, c.scfsave, sizeof in.scfsave);
  return in;
}

void write_correlated_energy(double total, double correlation) {
  if (!run_state.master) return;
  rec_write_as(rec::Energy, &total, 1);
  rec_write_as(rec::Ec, &correlation, 1);
}

void correlated_density_moments(int nbf, bool conventional) {
  const density_term total[] = {{rec::D, 0}};
  correlated_density_moments(nbf, conventional, total);
}

void correlated_density_moments(int nbf, bool conventional, std::span<const density_term> terms) {
  if (!run_state.master) return;
  double et = 0.0;
  double count = 0.0;
  double one = 0.0;
  double m[9] = {};
  for (const density_term& t : terms) {
    double part[9];
    // Traces are linear in the density, so the traces of the terms add up to those of their sum,
    // which never has to be formed.
    mat_rec_trace_products(t.record, rec::T, part, t.slot, 1, nbf);
    et += part[0];
    if (conventional) {
      mat_rec_trace_products(t.record, rec::S, part, t.slot, 1, nbf);
      count += part[0];
      mat_rec_trace_products(t.record, rec::H, part, t.slot, 1, nbf);
      one += part[0];
    }
    mat_rec_trace_products(t.record, rec::Sxyz, part, t.slot, 9, nbf);
    vec_axpy(m, part, 9, 1.0);
  }
  double nuclear[9];
  molecule_rec* mol = mol_load(0, rec::Molecule);
  gint_point_moments(nuclear, mol->coords, mol->charge, mol->natom);
  mem(mol, 0, -1);
  // Electrons carry negative charge: the electronic sums change sign before the nuclear moments
  // are added.
  vec_scale(m, 9, -1.0);
  vec_axpy(m, nuclear, 9, 1.0);
  // Tr(D H) holds the kinetic energy as well, so it is taken off. Without the conventional
  // integrals one stays 0 and this value is neither printed nor stored.
  const double ev = one - et;
  std::printf("\n Moments of the correlated density:\n");
  if (conventional) {
    std::printf(" n = %15.11lf\n", count);
    std::printf(" Kinetic   Energy = %15.8lf\n", et);
    std::printf(" Potential Energy = %15.8lf\n", ev);
  } else {
    std::printf(" Kinetic Energy = %15.8lf\n", et);
  }
  std::printf(" Dipole  Moment = {%9.5lf,%9.5lf,%9.5lf} (%9.5lf)\n", m[0], m[1], m[2],
              std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]));
  // The moments are stored as xx, yy, zz, xy, xz, yz; the indices 3; 6, 4; 7, 8, 5 print them as a
  // lower triangle.
  std::printf(" Quadrupole Moment = {%10.5lf;\n                      %10.5lf,%10.5lf;\n"
              "                      %10.5lf,%10.5lf,%10.5lf}\n",
              m[3], m[6], m[4], m[7], m[8], m[5]);
  std::fflush(stdout);
  rec_write_as(rec::ET, &et, 1);
  if (conventional) rec_write_as(rec::Ev, &ev, 1);
  rec_write_as(rec::Dipole, m, 9);
  const int own = 1;
  // The value 1 marks the stored moments as the method's own, replacing the 0 of
  // mark_reference_summary.
  rec_write_as(rec::summary_density, &own, 1);
}

namespace {

// How much a symmetry operation changes the solution's density (about the
// centroid of the atoms): the dipole component it reverses, the largest
// change of the second moments, the largest population difference of two
// atoms it exchanges.
struct BrokenBy {
  // The second-moment and population values are half of the full differences, and the report
  // doubles them. The atoms of the pair count from 0.
  double dipole = 0.0, second = 0.0, population = 0.0;
  double direction[3] = {0.0, 0.0, 0.0};
  int pair[2] = {0, 0};
  const char* component = "";
};

// R is stored by columns, so row i of a product uses R[i], R[3 + i] and R[6 + i]. The moments must
// already be about centre, since the operations act about that point.
BrokenBy broken_by(const double* R, const double* mu, const double* M2, const double* q,
                   const molecule_rec* mol, const double* centre, double t) {
  BrokenBy b;
  double d[3];
  // Half of mu - R mu is the part that the operation takes away. For a mirror in the xy plane and
  // mu = (0.1, 0, 0.3) it is (0, 0, 0.3), and a dipole that the operation keeps gives zero.
  for (int i = 0; i < 3; ++i)
    d[i] = 0.5 * (mu[i] - (R[i] * mu[0] + R[3 + i] * mu[1] + R[6 + i] * mu[2]));
  const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  if (len > 0.0) {
    int big = 0;
    for (int k = 1; k < 3; ++k)
      if (std::fabs(d[k]) > std::fabs(d[big])) big = k;
    // The largest component is made positive, so that opposite vectors report the same axis and
    // the sign goes to the dipole value: d = (0, 0, -0.3) gives direction (0, 0, 1) and dipole
    // -0.3.
    const double sign = d[big] < 0.0 ? -1.0 : 1.0;
    for (int k = 0; k < 3; ++k) {
      b.direction[k] = sign * d[k] / len;
      // Components below half of the fourth decimal would print as zero, possibly with a minus
      // sign, so they are cleared.
      if (std::fabs(b.direction[k]) < 5e-5) b.direction[k] = 0.0;
    }
    b.dipole = mu[0] * b.direction[0] + mu[1] * b.direction[1] + mu[2] * b.direction[2];
  }
  static const char* const kComponents[3][3] = {
      {"xx", "xy", "xz"}, {"xy", "yy", "yz"}, {"xz", "yz", "zz"}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j <= i; ++j) {
      // This sums element ij of R M2 R^T, the second moments after the operation. Both tensors are
      // symmetric, so the lower triangle is enough. Exchanging x and y with xx = 2 and yy = 1
      // gives r = 1 for xx and a half change of 0.5.
      double r = 0.0;
      for (int a = 0; a < 3; ++a)
        for (int c = 0; c < 3; ++c) r += R[3 * a + i] * M2[3 * c + a] * R[3 * c + j];
      const double change = 0.5 * std::fabs(M2[3 * j + i] - r);
      if (change > b.second) {
        b.second = change;
        b.component = kComponents[i][j];
      }
    }
  for (int i = 0; i < mol->natom; ++i) {
    const double* x = mol->coords + 3 * i;
    double y[3];
    for (int k = 0; k < 3; ++k)
      y[k] = centre[k] + R[k] * (x[0] - centre[0]) + R[3 + k] * (x[1] - centre[1]) +
             R[6 + k] * (x[2] - centre[2]);
    for (int j = 0; j < mol->natom; ++j) {
      const double* p = mol->coords + 3 * j;
      const double r2 = (y[0] - p[0]) * (y[0] - p[0]) + (y[1] - p[1]) * (y[1] - p[1]) +
                        (y[2] - p[2]) * (y[2] - p[2]);
      // An atom mapped onto itself has nothing to be compared with. The image must lie within t of
      // another atom of equal z; squared distances avoid the root.
      if (j == i || mol->z[j] != mol->z[i] || r2 > t * t) continue;
      const double diff = 0.5 * std::fabs(q[i] - q[j]);
      if (diff > b.population) {
        b.population = diff;
        b.pair[0] = std::min(i, j);
        b.pair[1] = std::max(i, j);
      }
    }
  }
  return b;
}

} // namespace

void report_broken_symmetry(const char* word, int nbf, const double* field) {
  if (!run_state.master) return;
  constexpr double kTolerance = 1e-5; // bohr: a geometry of exact symmetry
  constexpr double kBroken = 1e-4;    // au
  molecule_rec* mol = mol_load(0, rec::Molecule);
  std::vector<double> ops(9 * static_cast<std::size_t>(sym_max_operations));
  double centre[3];
  const char* group = "C1";
  const int m = sym_molecule_operations(ops.data(), centre, &group, mol->z, mol->coords,
                                        mol->natom, kTolerance);
  // With one operation, the identity, there is no symmetry to break. The loop over the operations
  // starts at 1 for the same reason, so the identity must come first in the list.
  if (m < 2) {
    mem(mol, 0, -1);
    return;
  }
  // Moments of the solution (nuclear minus electronic) and its charge, then
  // about the centroid.
  double m9[9], electrons = 0.0, nuclear[9];
  mat_rec_trace_products(rec::D, rec::Sxyz, m9, 0, 9, nbf);
  mat_rec_trace_products(rec::D, rec::S, &electrons, 0, 1, nbf);
  gint_point_moments(nuclear, mol->coords, mol->charge, mol->natom);
  // The total charge comes from Tr(D S) and the nuclear charges. It is needed to move the moments
  // to the centroid; for a neutral molecule the dipole does not depend on the origin and its shift
  // vanishes.
  double charge = -electrons;
  for (int a = 0; a < mol->natom; ++a) charge += mol->charge[a];
  for (int k = 0; k < 9; ++k) m9[k] = nuclear[k] - m9[k];
  double mu[3], M2[9];
  for (int k = 0; k < 3; ++k) mu[k] = m9[k] - charge * centre[k];
  // m9[3 ..] = xx, yy, zz, xy, xz, yz.
  const double raw[9] = {m9[3], m9[6], m9[7], m9[6], m9[4], m9[8], m9[7], m9[8], m9[5]};
  // Moving the origin to c turns the second moments M into M - m c^T - c m^T + Q c c^T. Here m is
  // the dipole about the old origin, so m9 is used and not the shifted mu.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      M2[3 * j + i] = raw[3 * j + i] - m9[i] * centre[j] - centre[i] * m9[j] +
                      charge * centre[i] * centre[j];
  // Mulliken populations of the atoms.
  basis_rec* basis = bas_load(0, rec::Basis, mol);
  const i64 np = i64(nbf) * (nbf + 1) / 2;
  std::vector<double> D(static_cast<std::size_t>(np)), S(static_cast<std::size_t>(np));
  rec_read(rec::D, 0, D.data(), 8 * np);
  rec_read(rec::S, 0, S.data(), 8 * np);
  std::vector<double> q(static_cast<std::size_t>(mol->natom), 0.0);
  // Each atom collects the products D * S of its own basis functions with all functions, which
  // shares overlap populations equally between two atoms.
  for (int a = 0; a < mol->natom && a < basis->natom; ++a)
    for (int mu_ = basis->atom_first[a]; mu_ < basis->atom_first[a + 1]; ++mu_)
      for (int nu = 0; nu < nbf; ++nu) {
        // Both matrices are packed lower triangles, so the larger index selects the row: the pairs
        // (3, 1) and (1, 3) both give 3 * 4 / 2 + 1 = 7.
        const i64 k = mu_ >= nu ? i64(mu_) * (mu_ + 1) / 2 + nu : i64(nu) * (nu + 1) / 2 + mu_;
        q[static_cast<std::size_t>(a)] += D[static_cast<std::size_t>(k)] * S[static_cast<std::size_t>(k)];
      }
  bool header = false;
  for (int g = 1; g < m; ++g) {
    const double* R = ops.data() + 9 * g;
    // A field that the operation turns makes it no symmetry of the problem.
    double turned = 0.0;
    // A field along z survives a mirror that contains the z axis, but the mirror in the xy plane
    // changes it by twice its size, and that operation is skipped. A zero field keeps them all.
    for (int i = 0; i < 3; ++i)
      turned = std::max(turned, std::fabs(R[i] * field[0] + R[3 + i] * field[1] +
                                          R[6 + i] * field[2] - field[i]));
    if (turned > 1e-12) continue;
    // Atoms are matched with ten times the tolerance of the group search, 1e-4 bohr, so that small
    // errors of the found operations and centre do not lose a partner.
    const BrokenBy b = broken_by(R, mu, M2, q.data(), mol, centre, 10.0 * kTolerance);
    // The second-moment and population measures are halves, so a change printed for them is above
    // 2e-4.
    if (std::fabs(b.dipole) <= kBroken && b.second <= kBroken && b.population <= kBroken) continue;
    if (!header) {
      std::printf("\n %s breaks the point group %s of the molecule's geometry:\n", word, group);
      header = true;
    }
    char element[96];
    sym_describe_operation(element, sizeof element, R);
    if (std::fabs(b.dipole) > kBroken)
      std::printf("   %s: it reverses the dipole component %.5lf au along (%7.4lf, %7.4lf,"
                  " %7.4lf), zero in a state of the group\n", element, b.dipole,
                  b.direction[0], b.direction[1], b.direction[2]);
    else if (b.second > kBroken)
      std::printf("   %s: it changes the second moment %s by %.5lf au\n", element, b.component,
                  2.0 * b.second);
    else
      std::printf("   %s: it exchanges atoms %d and %d, whose Mulliken populations differ by"
                  " %.5lf\n", element, b.pair[0] + 1, b.pair[1] + 1, 2.0 * b.population);
  }
  if (header) {
    std::printf(" (a stationary point of the group that the run left as a saddle point of the"
                " orbital rotations is kept with $mcscf escape=0)\n");
    std::fflush(stdout);
  }
  mem(mol, 0, -1);
}

void mark_reference_summary() {
  if (!run_state.master) return;
  const int reference = 0;
  rec_write_as(rec::summary_density, &reference, 1);
  // Its stamp follows the reference's orbitals: the report takes orbital
  // records written after it as the method's.
  const int done = 1;
  rec_write_as(rec::reference_done, &done, 1);
}

void e2r6_if_asked(const Settings& c, const Plan& p) {
  // The analysis covers the occupied orbitals above the core: ncore are left out and na - ncore
  // remain. An option count of 0 or less means that it was not asked for.
  if (!p.RCS || inp_has_option(c.print, "E2DIPOLE") <= 0) return;
  mcscf_e2r6_dipole_analysis(rec::Sxyz, rec::Ca, rec::ea, c.s.nbasis, c.s.ncore,
                             c.s.na - c.s.ncore);
}

void closed_shell_target_from_total(int n) {
  if (!run_state.master) return;
  const int NN = n * (n + 1) / 2;
  vec_rec_axpby(rec::Da, rec::D, nullptr, 0, 0, 0, 0.5, 0.0, NN);
  vec_rec_axpby(rec::Db, rec::D, nullptr, 0, 0, 0, 0.5, 0.0, NN);
}

void local_potential_passes(const Settings& c, const Plan& p, record_name<mixed_layout> eri, double e_nuc,
                            derivative_order mode, bool fitted) {
  double weights[6];
  // The array has six places, so the key wv must not lead to more than six passes.
  const int passes = loc_corr_weights(c.s.wv, weights);
  loc_corr_args a;
  a.eri = eri;
  a.e_nuc = e_nuc;
  a.threshold = p.c1;
  a.Na = c.s.na;
  a.Nb = c.s.nb;
  a.nbf = c.s.nbasis;
  a.R = p.R ? 1 : 0;
  a.K = mode == D::correlation_potential ? 1 : 0;
  a.max_outer = c.s.iterations[0];
  a.max_inner = 25;
  for (int k = 0; k < passes; ++k) {
    a.w = weights[k];
    if (fitted)
      loc_corr_potential_ri(a);
    else
      loc_corr_potential(a);
    // A restricted reference has no spin contamination to report.
    if (!p.R) {
      double s2 = 0.0;
      prop_spin_squared(rec::S, rec::Ca, rec::Cb, &s2, a.nbf, a.Na, a.Nb);
      if (run_state.master) {
        // The number in brackets is the excess over the exact value S(S + 1) with S = d / 2: for
        // Na = 5 and Nb = 4, d = 1 and 0.75 is subtracted.
        const double d = a.Na - a.Nb;
        std::printf(" Spin Squared = %10.6lf (%9.6lf)\n", s2, s2 - d * (d + 2.0) / 4.0);
      }
    }
    if (fitted) continue;
    double t[2] = {0.0, 0.0};
    mat_rec_trace_products(rec::itDa, rec::T, &t[0], 0, 1, a.nbf);
    // In a closed shell both spins have the same density, so the alpha trace counts twice and itDb
    // is not read.
    if (p.RCS)
      t[1] = t[0];
    else
      mat_rec_trace_products(rec::itDb, rec::T, &t[1], 0, 1, a.nbf);
    if (run_state.master) {
      std::printf(" Kinetic Energy = %15.8lf\n", t[0] + t[1]);
      std::fflush(stdout);
      // The densities are released after both traces are taken, so they do not remain when the
      // next pass leaves its own.
      rec_free(rec::itDb);
      rec_free(rec::itDa);
    }
  }
}

} // namespace talvero::correlated
