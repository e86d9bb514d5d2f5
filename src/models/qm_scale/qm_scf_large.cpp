// Large-system SCF of the QM model: set-up, density minimisation, nuclear
// gradient and the per-process start record.
#include "models/qm_scale/qm_scf_large.hpp"

#include "models/qm_derivs/qm_one_electron_sparse.hpp"
#include "models/qm_derivs/qm_two_electron_derivs.hpp"
#include "models/qm_derivs/qm_two_electron_kernels.hpp"
#include "models/qm_kernels/qm_core_matrix.hpp"
#include "models/qm_kernels/qm_dipole.hpp"
#include "models/qm_kernels/qm_pair_tensor_store.hpp"
#include "models/qm_large/qm_charges_multipoles.hpp"
#include "models/qm_large/qm_multipole_potentials.hpp"
#include "models/qm_large/qm_partition_atoms.hpp"
#include "models/qm_large/qm_pattern_algebra.hpp"
#include "models/qm_large/qm_purify_density.hpp"
#include "models/qm_large/qm_short_range_forms.hpp"
#include "models/qm_large/qm_sparse_exchange.hpp"
#include "models/qm_large/qm_sparse_multiply.hpp"
#include "models/qm_large/qm_terms_pairs.hpp"
#include "models/qm_large/qm_terms_reference.hpp"
#include "models/qm_model/qm_setup.hpp"
#include "models/qm_model/qm_sparse_blocks.hpp"
#include "models/qm_scale/qm_fold_sparse.hpp"
#include "models/qm_scale/qm_newton_step.hpp"
#include "models/qm_scale/qm_scale_core.hpp"
#include "models/qm_scale/qm_switch_blocks.hpp"
#include "models/qm_scf/qm_atom_charges.hpp"
#include "models/qm_scf/qm_cross_fock.hpp"
#include "models/qm_scf/qm_pair_coupling.hpp"
#include "models/qm_scf/qm_pair_coupling_derivs.hpp"
#include "models/qm_scf/qm_shell_levels.hpp"
#include "models/qm_scf/qm_sparse_coupling.hpp"
#include "models/qm_scf/qm_sparse_fock.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

namespace talvero {

namespace {

using ints = std::vector<int>;

struct pattern {
  ints columns, rows;
  qm_pair_pattern view() const { return {columns.data(), rows.data(), static_cast<int>(rows.size()) - 1}; }
  int size() const { return rows.empty() ? 0 : rows.back(); }
};

// Block storage of one matrix over a local pattern.
struct blocks {
  std::vector<double> data;
  std::vector<double*> table;
  void lay_out(const int* off, const qm_pair_pattern& p) { lay_out(off, off, p, 0); }
  // Column atoms' functions from off1, row atoms' from off2 (paired: each
  // block followed by its mirror).
  void lay_out(const int* off1, const int* off2, const qm_pair_pattern& p, int paired) {
    data.assign(static_cast<std::size_t>(std::max<std::int64_t>(qm_block_layout(nullptr, off1, off2, p, paired), 1)),
                0.0);
    table.assign(static_cast<std::size_t>(p.row_offsets[p.n]) + 1, nullptr);
    table[0] = data.data();
    if (p.row_offsets[p.n] > 0) qm_block_layout(table.data(), off1, off2, p, paired);
  }
  double** get() { return table.data(); }
  void zero() { std::fill(data.begin(), data.end(), 0.0); }
  void copy(const blocks& b) { std::copy(b.data.begin(), b.data.end(), data.begin()); }
  void axpy(double a, const blocks& b) {
    for (std::size_t k = 0; k < data.size(); ++k) data[k] += a * b.data[k];
  }
  void scale(double a) {
    for (double& x : data) x *= a;
  }
};

// Per-entry two-electron tensors of a local pattern (one set).
struct tensor_store {
  std::vector<double> data;
  std::vector<double*> table;
  std::int64_t doubles = 0;
  void lay_out(const int* z, const qmdata_rec* q, const qm_pair_pattern& p, int mixed = 0) {
    const int m = p.row_offsets[p.n];
    std::vector<std::int64_t> at(static_cast<std::size_t>(m) + 1, 0);
    for (int i = 0; i < p.n; ++i)
      for (int e = p.row_offsets[i]; e < p.row_offsets[i + 1]; ++e)
        at[static_cast<std::size_t>(e) + 1] =
            at[static_cast<std::size_t>(e)] + qm_pair_2e_entry_size(z, q, i, p.columns[e], mixed);
    doubles = at.back();
    data.assign(static_cast<std::size_t>(std::max<std::int64_t>(at.back(), 1)), 0.0);
    table.assign(static_cast<std::size_t>(m) + 1, data.data());
    for (int e = 0; e < m; ++e) table[static_cast<std::size_t>(e)] = data.data() + at[static_cast<std::size_t>(e)];
  }
  const double* const* get() const { return table.data(); }
};

// One full square per atom, the same on every process.
struct diag_store {
  std::vector<double> data;
  std::vector<double*> table;
  void lay_out(const int* off, int n) { lay_out(off, off, n); }
  void lay_out(const int* off1, const int* off2, int n) {
    data.assign(static_cast<std::size_t>(std::max<std::int64_t>(qm_diag_block_layout(nullptr, off1, off2, n), 1)),
                0.0);
    table.assign(static_cast<std::size_t>(n) + 1, data.data());
    qm_diag_block_layout(table.data(), off1, off2, n);
  }
  double** get() { return table.data(); }
  void zero() { std::fill(data.begin(), data.end(), 0.0); }
  // Sum of the parts of all processes, on every process.
  void all_sum() {
    message_long(data.data(), static_cast<long long>(data.size()), MSG_DOUBLE, 0, '+');
    message_long(data.data(), static_cast<long long>(data.size()), MSG_DOUBLE, 0, 'b');
  }
};

// Pairs closer than r_i + r_j (strict), every row holding its own atom.
pattern distance_pattern(const double* x, const double* radii, int n) {
  pattern p;
  p.rows.push_back(0);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      double r2 = 0.0;
      for (int k = 0; k < 3; ++k) r2 += (x[3 * i + k] - x[3 * j + k]) * (x[3 * i + k] - x[3 * j + k]);
      const double c = radii[i] + radii[j];
      if (j == i || r2 < c * c) p.columns.push_back(j);
    }
    p.rows.push_back(static_cast<int>(p.columns.size()));
  }
  return p;
}

pattern owned(const pattern& global, const ints& owners, int all) {
  pattern p;
  const int n = static_cast<int>(global.rows.size()) - 1;
  p.rows.assign(static_cast<std::size_t>(n) + 1, 0);
  const int m = qm_select_owned_entries(nullptr, p.rows.data(), global.view(), owners.data(), run_state.rank, all);
  p.columns.assign(static_cast<std::size_t>(m), 0);
  qm_select_owned_entries(p.columns.data(), p.rows.data(), global.view(), owners.data(), run_state.rank, all);
  return p;
}

// Whether an atom of the molecule carries second-set functions.
bool has_second_set(const int* z, const qmdata_rec* q, int n) {
  for (int i = 0; i < n; ++i) {
    const int e = qm_atom_entry(q, z[i], i);
    if (e >= 0 && q->l2[e] >= 0) return true;
  }
  return false;
}

// Weight of the exchange gradient kernel per unit exchange weight: EK =
// -kx tr(K(r) r) of the alpha deviation r is the kernel's energy form at
// x = -2 kx.
constexpr double exchange_gradient_weight = -2.0;

[[noreturn]] void refuse(const char* text) {
  if (run_state.master) {
    std::printf("\n QM_N2: %s\n", text);
    std::fflush(stdout);
  }
  run_stop_all();
}

// The third set's coupling blocks Z3 over the full list of h (zero own
// blocks: every atom's first set with the third set of its neighbours) and
// Z3', the copy with the third-set functions scaled by their weights w3.
struct third_set_blocks {
  ints off3;
  pattern hf, ghf;
  blocks Z3, Z3w;
};


// The whole state of one call.
struct large_scf {
  const double* x = nullptr;
  const int* z = nullptr;
  const qmdata_rec* q = nullptr;
  qmctrl_rec c{};
  int n = 0, np = 0, nalpha = 0;
  double rc = 25.0, w = 1.0, p0 = 1.0, p1 = 1.0;
  ints off, atom_owner;
  std::vector<double> radii, q0;
  pattern dg, ddg, hg, fg, dl, ddl, ddf, hl;
  ints d_own, dd_own, h_own, f_own;
  blocks H, D, P, P2, P3, rho, F, G, T, A1, M2, Mh, Delta, Fsw, work;
  // The work stores of the Newton step.
  qm_newton_work newton;
  double e0 = 0.0, last_energy = 0.0, mu = 0.0;
  double last_electrons = 0.0;  // tr rho of the last evaluation (alpha)
  double last_gradient = 0.0;   // largest gradient element of the last evaluation
  int no_gap = 0;                     // levels Na and Na + 1 left no gap:
  double gap_levels[2] = {0.0, 0.0};  // these two
  double moved_levels[2] = {0.0, 0.0};  // levels Na and Na + 1 of the last move of mu
  // Two-electron terms (models 1 to 3): the tensors and charge blocks of
  // the process's pairs of d (Coulomb and exchange) and of its explicit
  // pairs outside d (Coulomb only); the exchange weight kx. With direct 0
  // every pair outside d is explicit; with direct 1 only those closer than
  // the sum of the atoms' radii, and the process's far pairs xf (beyond
  // both cut-offs) take the multipole terms of the atoms' deviation blocks
  // and the -1/r^6 terms of their shell charges, the far form of the
  // tensors and charge blocks.
  //
  // With direct 2 and above (sr) the tensors and charge blocks of both
  // explicit lists are the short-range forms (full minus bare multipole
  // part) and serve the Coulomb terms; the full forms of the pairs of d
  // (TnK, XnK) serve the exchange; the multipole and shell-charge terms
  // then run over every pair, explicit and far (the list mp; with direct 1
  // mp is the far list).
  int two_e = 0, far = 0, sr = 0;
  // The plain core matrix (model 0 with the `d` option) in place of the
  // core matrix, with its own one-centre levels for mu.
  int plain = 0;
  double kx = 0.0, ej = 0.0, ek = 0.0;
  std::vector<double> r0;
  pattern xl, xf, mp;
  tensor_store Tn, Tx, TnK;
  blocks Xn, Xx, XnK, rdev, Kx, drho, dF, dT;
  // Tensor and charge-block doubles for the size prints: explicit pairs,
  // pairs beyond both cut-offs held explicitly (direct 0).
  long long nr_tensor_near = 0, nr_charge_near = 0, nr_tensor_far = 0, nr_charge_far = 0, nr_mixed_near = 0,
            nr_mixed_far = 0;
  diag_store Dd, Jd, dDd, dJd, Jf;
  ints orders;
  std::vector<double> moment_data, potential_data, shell_q, shell_v;
  std::vector<double*> moments, potentials;
  // Second function set (models 2 and 3): it carries no density and is
  // folded into the primary set at second order through the coupling V =
  // Z2 + Jm(Dd) - kx Km(rdev) (the one-electron coupling blocks, the
  // Coulomb and exchange terms of the mixed tensors) over the full list of
  // f, the union of d and h (outside d the coupling is Z2 alone: the
  // density and its exchange end at the cut-off); the fold's F2 and the
  // back-coupling of the mixed density X = 2W join the Fock matrix. Mixed
  // blocks (list dfl): primary functions of the row atom by secondary
  // functions of the column atom (offsets off2).
  //
  // Over the far list xf the mixed tensors take their multipole form: the
  // primary moments of the deviation blocks give potentials at the atoms'
  // mixed orders, whose Fock terms join Jm, and the mixed moments of the
  // mixed density's atom blocks give potentials at the primary orders,
  // whose Fock terms join the back-coupling (far2). An atom without mixed
  // moments takes order 0 with zero moments (the mixed form has no charge).
  int second = 0, normalised = 0, far2 = 0;
  ints orders2;
  std::vector<double> mixed_moment_data, mixed_potential_data, back_potential_data;
  std::vector<double*> mixed_moments, mixed_potentials, back_potentials;
  double sigma = 0.0, ev = 0.0;
  ints off2, shells, full_ab, full_ba;
  std::vector<double> levels;
  pattern dfl;
  tensor_store Tmn, Tmx;
  blocks Z2, V, W, Tf, Zf, F2, Kp, Xp2, Kb, dV, dW, dTf, dZf, dF2;
  diag_store Jm, Xd, Jb;

  qm_distributed_matrix sym_d(blocks& b) { return {b.get(), dl.view(), dg.view(), d_own.data()}; }
  qm_distributed_matrix sym_dd(blocks& b) { return {b.get(), ddl.view(), ddg.view(), dd_own.data()}; }
  qm_distributed_matrix full_dd(blocks& b) { return full_dd(b.get()); }
  qm_distributed_matrix sym_d(double** b) { return {b, dl.view(), dg.view(), d_own.data()}; }
  qm_distributed_matrix full_dd(double** b) { return {b, ddf.view(), ddg.view(), dd_own.data()}; }
  // The exchanges and products of the SCF steps run over the patterns
  // above, fixed after the set-up: their plans are kept for the whole call.
  qm_sparse_plans plans;
  // Products and the traffic they made (this process).
  long long products = 0, product_bytes = 0, product_messages = 0;
  int evaluations = 0, inner_steps = 0;
  void mul(blocks& W, const pattern& wp, const qm_distributed_matrix& A, const qm_distributed_matrix& B, double a,
           int oa, int ob) {
    mul(W.get(), wp, A, B, a, oa, ob);
  }
  void mul(double** W, const pattern& wp, const qm_distributed_matrix& A, const qm_distributed_matrix& B, double a,
           int oa, int ob) {
    const qm_exchange_counts before = qm_exchange_traffic();
    qm_sparse_multiply(A, B, W, wp.view(), off.data(), off.data(), off.data(), a, oa, ob, &plans);
    ++products;
    product_bytes += qm_exchange_traffic().bytes - before.bytes;
    product_messages += qm_exchange_traffic().messages - before.messages;
  }
  void report_work(double wall);
  double dot(blocks& Y, blocks& X_) {
    double s = 0.0;
    qm_sparse_dot_distributed(&s, Y.get(), sym_d(X_), off.data(), off.data(), dl.view(), 0, &plans);
    return s;
  }
  void switch_trunc(blocks& B) {
    qm_switch_blocks(B.get(), nullptr, nullptr, x, radii.data(), off.data(), w, 0.0, dl.columns.data(),
                     dl.rows.data(), n, 1);
  }
  double zone_penalty(blocks& target, blocks& source) {
    double e = 0.0;
    qm_switch_blocks(target.get(), source.get(), &e, x, radii.data(), off.data(), w, p1, dl.columns.data(),
                     dl.rows.data(), n, -1);
    message(&e, 1, MSG_DOUBLE, 0, '+');
    message(&e, 1, MSG_DOUBLE, 0, 'b');
    return e;
  }
  void sym_diag(blocks& B) {
    for (int i = 0; i < n; ++i)
      for (int e = dl.rows[i]; e < dl.rows[i + 1]; ++e) {
        if (dl.columns[e] != i) continue;
        const int m = off[i + 1] - off[i];
        double* b = B.table[e];
        for (int r = 0; r < m; ++r)
          for (int s = 0; s < r; ++s) b[r * m + s] = b[s * m + r] = 0.5 * (b[r * m + s] + b[s * m + r]);
      }
  }
  double max_abs(blocks& B) { return qm_sparse_max_abs(B.get(), off.data(), dl.view()); }
  // B = 3B^2 - 2B^3 (B over d, the product over dd; P2 and P3 serve as
  // work space): one purification step towards the nearest projector.
  void mcweeny(blocks& B) {
    P2.zero();
    mul(P2, ddl, sym_d(B), sym_d(B), 1.0, 0, 0);
    P3.zero();
    mul(P3, dl, sym_dd(P2), sym_d(B), 1.0, 0, 0);
    B.zero();
    qm_sparse_add_distributed(B.get(), sym_dd(P2), off.data(), off.data(), dl.view(), 3.0, 0, &plans);
    B.axpy(-2.0, P3);
  }
  // This process's parts of dot and max_abs (its entries of d), for
  // several scalars reduced together.
  double local_dot(blocks& Y, blocks& X_) {
    double s = 0.0;
    qm_sparse_dot_common(&s, Y.get(), X_.get(), off.data(), off.data(), dl.view(), dl.view());
    return s;
  }
  static double local_max(const blocks& B) {
    double m = 0.0;
    for (const double v : B.data) m = std::max(m, std::fabs(v));
    return m;
  }
  // The first ns values summed and the next nm maximised over all
  // processes, on the master in one reduction of each kind, then broadcast.
  static void reduce_scalars(double* v, int ns, int nm) {
    if (ns > 0) message(v, ns, MSG_DOUBLE, 0, '+');
    if (nm > 0) message(v + ns, nm, MSG_DOUBLE, 0, '>');
    message(v, ns + nm, MSG_DOUBLE, 0, 'b');
  }

  // Groups of about 32 first-set functions inside each process's domain
  // (the group of every atom; per set the atoms' offsets inside their
  // groups and the groups' offsets). The atom pairs of f and dd belong to
  // the owners of their group pairs, so that products can run on group
  // blocks; gdg and ghg are the group patterns of d and h with owners.
  int ng = 0;
  ints group_of, in_group1, in_group3, group_off1, group_off3;
  pattern gdg, ghg;
  ints gd_own, gh_own;
  void make_groups();
  pattern group_pattern(const pattern& atoms) const;
  void own_by_group_pairs(ints& owners, const pattern& atoms, pattern* groups, ints* group_owners);
  // Built with the core matrix and kept for the nuclear gradient.
  third_set_blocks third;
  void build_third_set(third_set_blocks& t);
  qm_grouping grouping(int s, int t, int u) const;
  void third_set_core();
  void third_set_gradient(double* g3, blocks& Wd);
  void setup_two_electron();
  void print_sizes();
  void setup_second_set();
  double fold_second_set();
  void mixed_coupling(blocks& Vout, diag_store& dens, blocks& pairs);
  void back_coupling(blocks& Fout, blocks& Wsrc);
  void mixed_diag(blocks& Wsrc);
  void fold_response(blocks& dFout, diag_store& dDd_, blocks& dr);
  void second_set_gradient(double* g3);
  qm_sparse_fold_args fold_args();
  void diag_of(blocks& B, diag_store& out, double a);
  void coulomb(diag_store& dens, diag_store& J);
  void far_coulomb(diag_store& dens, diag_store& J);
  void far_moments(diag_store& dens);
  void far_gradient(double* g3);
  void far_mixed_coupling(diag_store& dens);
  void far_back_coupling();
  void far_mixed_gradient(double* g3);
  void exchange(blocks& K, blocks& dens);
  void density_response(double** out, double** Z, double** PZ);
  qm_newton_layout newton_layout();
  qm_newton_matrices nm;
  std::function<void(double**, double**, double**)> response;
  void newton_matrices();
  bool leave_saddle();
  int saddle_moves = 0;
  void chemical_potential();
  void purify(blocks& out, blocks& M, int electrons, int steps, int print, double weight);
  bool place_chemical_potential();
  void setup(const double* coords, const int* zz, const qmdata_rec* qq, const qmctrl_rec& ctrl, int natoms,
             int charge, int mult);
  void start_density(const char* record, int have_start);
  double evaluate(int print);
  bool iterate(double* energy);
  void nuclear_gradient(double* gradient);
  void dipole_moment(double* dipole);
  void write_record(const char* record, int have_start);
};

void large_scf::setup(const double* coords, const int* zz, const qmdata_rec* qq, const qmctrl_rec& ctrl,
                      int natoms, int charge, int mult) {
  x = coords;
  z = zz;
  q = qq;
  c = ctrl;
  n = natoms;
  rc = c.distance[0];
  w = c.distance[1];
  p0 = c.penalty[0];
  p1 = c.penalty[1];
  off.assign(static_cast<std::size_t>(n) + 1, 0);
  np = qm_first_set_offsets(q, z, n, off.data());
  np = off[static_cast<std::size_t>(n)];
  q0.assign(static_cast<std::size_t>(np), 0.0);
  qm_reference_occupations(q0.data(), z, q, n);
  double nval = 0.0;
  for (double v : q0) nval += v;
  const int nel = static_cast<int>(std::lround(nval)) - charge;
  const int nbeta = (nel - mult + 1) / 2;
  nalpha = nbeta + mult - 1;
  if (nel <= 0) {
    char text[160];
    std::snprintf(text, sizeof text, "charge %d leaves no electrons (the neutral molecule has %d in the model)",
                  charge, static_cast<int>(std::lround(nval)));
    refuse(text);
  }
  if (nel < 0 || nbeta < 0 || (nel - mult + 1) % 2 != 0 || nalpha > np) {
    char text[160];
    std::snprintf(text, sizeof text, "charge %d and multiplicity %d do not fit %d valence electrons", charge, mult,
                  static_cast<int>(std::lround(nval)));
    refuse(text);
  }
  // Only a closed shell runs: a restricted doublet has Na != Nb as well.
  if (nalpha != nbeta) refuse("open shells are not available in the large-system SCF (a closed shell is needed)");
  off2.assign(static_cast<std::size_t>(n) + 1, 0);
  const int ns = second ? qm_second_set_offsets(q, z, n, off2.data()) : 0;
  // Groups of about 32 first-set functions, b in each process's domain.
  const int per_domain = ((np + run_state.nproc - 1) / run_state.nproc + 31) / 32;
  ng = run_state.nproc * per_domain;
  if (run_state.master) {
    std::printf("\n SCF: No=%d,%d N=%d N1=%d\n", nalpha, nbeta, np, ns);
    std::printf(" m=%d n=%d\n", 32, ng);
    std::printf(" rd = %9.6lf, %8.6lf  p = %9.6lf, %9.6lf\n", rc, w, p0, p1);
    std::fflush(stdout);
  }
  // Domains of balanced block size, one per process (master), broadcast.
  const int nproc = run_state.nproc;
  atom_owner.assign(static_cast<std::size_t>(n), 0);
  if (run_state.master && nproc > 1) {
    ints weights(static_cast<std::size_t>(n)), order(static_cast<std::size_t>(n)),
        dom_off(static_cast<std::size_t>(nproc) + 1);
    for (int i = 0; i < n; ++i) weights[static_cast<std::size_t>(i)] = off[i + 1] - off[i];
    qm_bisect_atoms(atom_owner.data(), order.data(), dom_off.data(), weights.data(), x, n, nproc, 0, 0, 0);
  }
  message(atom_owner.data(), n, MSG_INT, 0, 'b');
  make_groups();
  plans.row_groups = group_of;
  // Patterns: d from the density cut-off, dd = d d, h from the atoms' radii
  // (reference energy and its environment terms).
  radii.assign(static_cast<std::size_t>(n), 0.5 * rc);
  dg = distance_pattern(x, radii.data(), n);
  ddg.rows.assign(static_cast<std::size_t>(n) + 1, 0);
  ddg.columns.assign(static_cast<std::size_t>(qm_pattern_product(nullptr, ddg.rows.data(), dg.view(), dg.view(), nullptr)),
                     0);
  qm_pattern_product(ddg.columns.data(), ddg.rows.data(), dg.view(), dg.view(), nullptr);
  r0.assign(static_cast<std::size_t>(n), 0.0);
  if (qm_atom_param_lookup(r0.data(), z, q, n) != 0) refuse(qm_atom_radius_fault(z, q, n).c_str());
  hg = distance_pattern(x, r0.data(), n);
  d_own.assign(dg.columns.size(), 0);
  dd_own.assign(ddg.columns.size(), 0);
  h_own.assign(hg.columns.size(), 0);
  own_by_group_pairs(dd_own, ddg, nullptr, nullptr);
  // f, the union of d and h, carries the mixed blocks of a second set; the
  // pairs of d and h take the owners of the same pairs in f, so that a
  // process holds the mixed blocks of its own pairs of d.
  fg.rows.assign(static_cast<std::size_t>(n) + 1, 0);
  fg.columns.assign(static_cast<std::size_t>(qm_pattern_merge(nullptr, fg.rows.data(), dg.view(), hg.view(), 1)), 0);
  qm_pattern_merge(fg.columns.data(), fg.rows.data(), dg.view(), hg.view(), 1);
  f_own.assign(fg.columns.size(), 0);
  pattern gfg;
  ints gf_own;
  own_by_group_pairs(f_own, fg, &gfg, &gf_own);
  qm_pattern_lookup(d_own.data(), dg.view(), f_own.data(), fg.view());
  qm_pattern_lookup(h_own.data(), hg.view(), f_own.data(), fg.view());
  // The group pairs of d and h take the owners of the same pairs in f.
  gdg = group_pattern(dg);
  ghg = group_pattern(hg);
  gd_own.assign(gdg.columns.size(), 0);
  gh_own.assign(ghg.columns.size(), 0);
  qm_pattern_lookup(gd_own.data(), gdg.view(), gf_own.data(), gfg.view());
  qm_pattern_lookup(gh_own.data(), ghg.view(), gf_own.data(), gfg.view());
  dl = owned(dg, d_own, 0);
  ddl = owned(ddg, dd_own, 0);
  ddf = owned(ddg, dd_own, 1);
  hl = owned(hg, h_own, 0);
  if (run_state.master) {
    std::printf("Nrrh=%d\nNrrd=%d\nNrrdd=%d\nNrrf=%d\n", hg.size(), dg.size(), ddg.size(), fg.size());
    std::printf("Nrrv=%8d\n", dl.size());
    std::fflush(stdout);
  }
  for (blocks* b : {&H, &D, &P, &P3, &rho, &F, &G, &A1, &Mh, &Delta, &Fsw, &work}) b->lay_out(off.data(), dl.view());
  P2.lay_out(off.data(), ddl.view());
  M2.lay_out(off.data(), ddl.view());
  T.lay_out(off.data(), ddf.view());
  newton.lay_out(newton_layout());
  newton_matrices();
  // Reference energy over the process's pairs of h, and the core matrix.
  qm_reference_energy_lists(&e0, x, z, q, hl.columns.data(), hl.rows.data(), hg.columns.data(), hg.rows.data(), n);
  message(&e0, 1, MSG_DOUBLE, 0, '+');
  message(&e0, 1, MSG_DOUBLE, 0, 'b');
  if (plain) {
    qm_large_plain_core_blocks(H.get(), dl.view(), off.data(), x, z, q, n);
  } else {
    // The pair product terms "fo" come from the product of the coupling
    // blocks; the other kinds stay in the core matrix's terms.
    const bool fo = q->options.f_kind == 1;
    qm_large_core_blocks(H.get(), dl.view(), off.data(), x, z, q, n, !fo);
    if (fo) third_set_core();
  }
  if (two_e) setup_two_electron();
  if (second) setup_second_set();
  print_sizes();
}

// Groups: each domain bisected into its b = ng / P groups (master,
// broadcast); group g belongs to process g / b.
void large_scf::make_groups() {
  const int nproc = run_state.nproc;
  const int b = ng / nproc;
  group_of.assign(static_cast<std::size_t>(n), 0);
  if (run_state.master) {
    ints weights(static_cast<std::size_t>(n)), members, goff(static_cast<std::size_t>(b) + 1);
    for (int i = 0; i < n; ++i) weights[static_cast<std::size_t>(i)] = off[i + 1] - off[i];
    for (int k = 0; k < nproc; ++k) {
      members.clear();
      for (int i = 0; i < n; ++i)
        if (atom_owner[static_cast<std::size_t>(i)] == k) members.push_back(i);
      if (members.empty()) continue;
      const int count = std::min<int>(b, static_cast<int>(members.size()));
      qm_bisect_atoms(group_of.data(), members.data(), goff.data(), weights.data(), x,
                      static_cast<int>(members.size()), count, 1, k * b, 0);
    }
  }
  message(group_of.data(), n, MSG_INT, 0, 'b');
  ints off3(static_cast<std::size_t>(n) + 1, 0);
  qm_third_set_offsets(q, z, n, off3.data());
  const std::size_t groups = static_cast<std::size_t>(ng), atoms = static_cast<std::size_t>(n);
  ints fill1(groups, 0), fill3(groups, 0);
  in_group1.assign(atoms, 0);
  in_group3.assign(atoms, 0);
  for (std::size_t i = 0; i < atoms; ++i) {
    const std::size_t g = static_cast<std::size_t>(group_of[i]);
    in_group1[i] = fill1[g];
    in_group3[i] = fill3[g];
    fill1[g] += off[i + 1] - off[i];
    fill3[g] += off3[i + 1] - off3[i];
  }
  group_off1.assign(groups + 1, 0);
  group_off3.assign(groups + 1, 0);
  for (std::size_t g = 0; g < groups; ++g) {
    group_off1[g + 1] = group_off1[g] + fill1[g];
    group_off3[g + 1] = group_off3[g] + fill3[g];
  }
}

// The group pairs holding at least one atom pair of the pattern.
pattern large_scf::group_pattern(const pattern& atoms) const {
  // The atoms of every group, ascending.
  const std::size_t groups = static_cast<std::size_t>(ng), count = static_cast<std::size_t>(n);
  pattern members;
  members.rows.assign(groups + 1, 0);
  for (std::size_t i = 0; i < count; ++i) ++members.rows[static_cast<std::size_t>(group_of[i]) + 1];
  for (std::size_t g = 0; g < groups; ++g) members.rows[g + 1] += members.rows[g];
  members.columns.assign(count, 0);
  ints at(members.rows.begin(), members.rows.end() - 1);
  for (std::size_t i = 0; i < count; ++i)
    members.columns[static_cast<std::size_t>(at[static_cast<std::size_t>(group_of[i])]++)] = static_cast<int>(i);
  pattern p;
  p.rows.assign(static_cast<std::size_t>(ng) + 1, 0);
  p.columns.assign(static_cast<std::size_t>(
                       qm_pattern_product(nullptr, p.rows.data(), atoms.view(), members.view(), group_of.data())),
                   0);
  qm_pattern_product(p.columns.data(), p.rows.data(), atoms.view(), members.view(), group_of.data());
  return p;
}

// Owners of the atom pairs of a symmetric pattern: its group pairs dealt by
// the balanced rule between the processes of the two groups, every atom
// pair to the owner of its group pair.
void large_scf::own_by_group_pairs(ints& owners, const pattern& atoms, pattern* groups, ints* group_owners) {
  const int b = ng / run_state.nproc;
  ints group_proc(static_cast<std::size_t>(ng));
  for (int g = 0; g < ng; ++g) group_proc[static_cast<std::size_t>(g)] = g / b;
  pattern gp = group_pattern(atoms);
  ints gown(gp.columns.size(), 0);
  qm_assign_entry_owners(gown.data(), gp.view(), group_proc.data(), run_state.nproc, 0);
  owners.assign(atoms.columns.size(), 0);
  qm_pattern_group_lookup(owners.data(), atoms.view(), gown.data(), gp.view(), group_of.data(), ng);
  if (groups) *groups = std::move(gp);
  if (group_owners) *group_owners = std::move(gown);
}

void large_scf::build_third_set(third_set_blocks& t) {
  t.off3.assign(static_cast<std::size_t>(n) + 1, 0);
  const int n3 = qm_third_set_offsets(q, z, n, t.off3.data());
  std::vector<double> w3(static_cast<std::size_t>(std::max(n3, 1)), 0.0);
  qm_third_set_vector(w3.data(), z, q, n);
  t.hf = owned(hg, h_own, 1);
  t.ghf = owned(ghg, gh_own, 1);
  t.Z3.lay_out(t.off3.data(), off.data(), t.hf.view(), 0);
  qm_build_pair_1e_blocks(t.Z3.get(), x, z, q, t.hf.columns.data(), t.hf.rows.data(), -1, n);
  t.Z3w.lay_out(t.off3.data(), off.data(), t.hf.view(), 0);
  t.Z3w.copy(t.Z3);
  qm_scale_third_set_columns(t.Z3w.get(), w3.data(), t.off3.data(), off.data(), t.hf.columns.data(), t.hf.rows.data(),
                             n);
}

// The grouping of a product over the function sets s, t, u (first set 1,
// third set 3).
qm_grouping large_scf::grouping(int s, int t, int u) const {
  qm_grouping g;
  g.map = group_of.data();
  const int sets[3] = {s, t, u};
  for (int k = 0; k < 3; ++k) {
    g.in_group[k] = sets[k] == 3 ? in_group3.data() : in_group1.data();
    g.group_offsets[k] = sets[k] == 3 ? group_off3.data() : group_off1.data();
  }
  g.groups = ng;
  return g;
}

qm_grouped_operand grouped(double** b, const pattern& atoms, const pattern& groups, const pattern& global,
                           const ints& owners, int orientation) {
  qm_grouped_operand o;
  o.blocks = b;
  o.atom_local = atoms.view();
  o.group_local = groups.view();
  o.group_global = global.view();
  o.group_owners = owners.data();
  o.orientation = orientation;
  return o;
}

// H += the product terms through the third set, Z3 diag(w3) Z3^T over the
// pairs of d with its atom-diagonal blocks zero, on group blocks
// (collective). In the product's terms W(i, j) = sum_k B(i, k) A(k, j):
// B = Z3 (entry (i, k) the block of k's third set by i's first set) and
// A = Z3'^T, read from the mirror entries.
void large_scf::third_set_core() {
  third_set_blocks& t = third;
  build_third_set(t);
  const pattern gdl = owned(gdg, gd_own, 0);
  blocks C;
  C.lay_out(off.data(), dl.view());
  qm_sparse_multiply_grouped(grouped(t.Z3w.get(), t.hf, t.ghf, ghg, gh_own, -1),
                             grouped(t.Z3.get(), t.hf, t.ghf, ghg, gh_own, 1),
                             grouped(C.get(), dl, gdl, gdg, gd_own, 0), off.data(), t.off3.data(), off.data(), 1.0,
                             grouping(1, 3, 1));
  qm_sparse_zero_diag(C.get(), off.data(), off.data(), dl.view());
  H.axpy(1.0, C);
}

// g3 += the derivative of the product terms at the density weights Wd
// (2 rho over d, lower blocks): with W' = Wd without its atom-diagonal
// blocks the energy tr(W' Z3^T diag(w3) Z3) changes with Z3 by the weights
// 2 Z3' W' over the full list of h (a grouped product, collective), which
// the derivatives of the coupling blocks take: those of the core matrix.
void large_scf::third_set_gradient(double* g3, blocks& Wd) {
  third_set_blocks& t = third;
  const pattern gdl = owned(gdg, gd_own, 0);
  blocks Wz, R3;
  Wz.lay_out(off.data(), dl.view());
  Wz.copy(Wd);
  qm_sparse_zero_diag(Wz.get(), off.data(), off.data(), dl.view());
  R3.lay_out(t.off3.data(), off.data(), t.hf.view(), 0);
  qm_sparse_multiply_grouped(grouped(t.Z3w.get(), t.hf, t.ghf, ghg, gh_own, 1),
                             grouped(Wz.get(), dl, gdl, gdg, gd_own, 0),
                             grouped(R3.get(), t.hf, t.ghf, ghg, gh_own, 1), t.off3.data(), off.data(), off.data(),
                             2.0, grouping(3, 1, 1));
  qm_1e_sparse_args a;
  a.gradient = g3;
  a.blocks = R3.get();
  a.pos = x;
  a.z = z;
  a.q = q;
  a.cols = t.hf.columns.data();
  a.rowptr = t.hf.rows.data();
  a.natoms = n;
  qm_one_electron_grad_pairs(a, -1);
}

// The full list of f, its entries of (i, j) and (j, i) for every entry of
// the lower list of d, the mixed tensors of both explicit lists, the levels and
// shells of the fold and the one-electron coupling blocks Z2 with the
// field of the neighbours in h on the atoms' own blocks.
void large_scf::setup_second_set() {
  dfl = owned(fg, f_own, 1);
  auto full_entry = [&](int i, int j) {
    for (int e = dfl.rows[i]; e < dfl.rows[i + 1]; ++e)
      if (dfl.columns[e] == j) return e;
    run_abort();
    return -1;
  };
  full_ab.assign(dl.columns.size(), -1);
  full_ba.assign(dl.columns.size(), -1);
  for (int i = 0; i < n; ++i)
    for (int e = dl.rows[i]; e < dl.rows[i + 1]; ++e) {
      full_ab[static_cast<std::size_t>(e)] = full_entry(i, dl.columns[e]);
      full_ba[static_cast<std::size_t>(e)] = full_entry(dl.columns[e], i);
    }
  Tmn.lay_out(z, q, dl.view(), 1);
  Tmx.lay_out(z, q, xl.view(), 1);
  qm_build_pair_2e_tensors(Tmn.table.data(), x, z, q, dl.columns.data(), dl.rows.data(), nullptr, nullptr, 1, n, 1);
  qm_build_pair_2e_tensors(Tmx.table.data(), x, z, q, xl.columns.data(), xl.rows.data(), nullptr, nullptr, 1, n, 1);
  levels.assign(static_cast<std::size_t>(np + off2[static_cast<std::size_t>(n)]), 0.0);
  qm_shell_parameter_vector(levels.data(), z, q, n);
  shells.assign(static_cast<std::size_t>(qm_shell_sizes(nullptr, z, q, n)) + 1, 0);
  qm_shell_sizes(shells.data(), z, q, n);
  for (blocks* b : {&Z2, &V, &W, &Tf, &Zf, &dV, &dW, &dTf, &dZf}) b->lay_out(off2.data(), off.data(), dfl.view(), 0);
  F2.lay_out(off.data(), dl.view());
  dF2.lay_out(off.data(), dl.view());
  Kb.lay_out(off.data(), dl.view());
  Kp.lay_out(off2.data(), off.data(), dl.view(), 1);
  Xp2.lay_out(off2.data(), off.data(), dl.view(), 1);
  Jm.lay_out(off2.data(), off.data(), n);
  Xd.lay_out(off2.data(), off.data(), n);
  Jb.lay_out(off.data(), n);
  qm_build_pair_1e_blocks(Z2.get(), x, z, q, dfl.columns.data(), dfl.rows.data(), 1, n);
  qm_add_neighbour_onsite(Z2.get(), x, z, q, dfl.columns.data(), dfl.rows.data(), hg.columns.data(), hg.rows.data(), 1,
                          n);
  far2 = far && xf.size() > 0 ? 1 : 0;
  if (!far2) return;
  orders2.assign(static_cast<std::size_t>(n), 0);
  qm_atom_multipole_orders(orders2.data(), z, q, 1, n);
  for (int& k : orders2) k = std::max(k, 0);
  auto vectors = [&](std::vector<double>& data, std::vector<double*>& at, const ints& ord) {
    std::size_t len = 0;
    for (int k : ord) len += static_cast<std::size_t>(qm_moment_length(k));
    data.assign(std::max<std::size_t>(len, 1), 0.0);
    at.assign(static_cast<std::size_t>(n), nullptr);
    for (int i = 0, a = 0; i < n; ++i) {
      at[static_cast<std::size_t>(i)] = data.data() + a;
      a += qm_moment_length(ord[static_cast<std::size_t>(i)]);
    }
  };
  vectors(mixed_moment_data, mixed_moments, orders2);
  vectors(mixed_potential_data, mixed_potentials, orders2);
  vectors(back_potential_data, back_potentials, orders);
}

qm_sparse_fold_args large_scf::fold_args() {
  qm_sparse_fold_args a;
  a.F2 = F2.get();
  a.W = W.get();
  a.R = V.get();
  a.Q = rho.get();
  a.T = Tf.get();
  a.Z = Zf.get();
  a.lower = dl.view();
  a.full = dfl.view();
  a.global = fg.view();
  a.owners = f_own.data();
  a.lower_global = dg.view();
  a.lower_owners = d_own.data();
  a.off1 = off.data();
  a.off2 = off2.data();
  a.levels = levels.data();
  a.shells = shells.data();
  a.sigma = sigma;
  a.normalised = normalised;
  a.natoms = n;
  a.plans = &plans;
  return a;
}

// V += Jm(dens) - kx Km(pairs): the Coulomb terms of the diagonal blocks
// dens and the exchange of the pair blocks with the mixed tensors.
void large_scf::mixed_coupling(blocks& Vout, diag_store& dens, blocks& pairs) {
  const int* o1 = off.data();
  const int* o2 = off2.data();
  Jm.zero();
  qm_sparse_fock_coulomb(Jm.get(), dens.get(), Tmn.get(), o1, o2, dl.columns.data(), dl.rows.data(), 1, n);
  qm_sparse_fock_coulomb(Jm.get(), dens.get(), Tmx.get(), o1, o2, xl.columns.data(), xl.rows.data(), 1, n);
  if (far2) far_mixed_coupling(dens);
  Jm.all_sum();
  for (int i = 0; i < n; ++i)
    for (int e = dfl.rows[i]; e < dfl.rows[i + 1]; ++e) {
      if (dfl.columns[e] != i) continue;
      const std::size_t len = static_cast<std::size_t>(o1[i + 1] - o1[i]) * (o2[i + 1] - o2[i]);
      for (std::size_t k = 0; k < len; ++k) Vout.table[e][k] += Jm.table[i][k];
    }
  if (kx == 0.0) return;
  Kp.zero();
  const qm_sparse_pattern sp{dl.columns.data(), dl.rows.data()};
  qm_sparse_fock_exchange(Kp.get(), pairs.get(), Tmn.get(), o1, o2, sp, sp, sp, 1, n);
  // Paired blocks: (i1, j2) then (j1, i2); a diagonal block is whole in
  // its first part.
  for (int i = 0; i < n; ++i)
    for (int e = dl.rows[i]; e < dl.rows[i + 1]; ++e) {
      const int j = dl.columns[e];
      const std::size_t ab = static_cast<std::size_t>(o1[i + 1] - o1[i]) * (o2[j + 1] - o2[j]);
      const double* k1 = Kp.table[e];
      double* v = Vout.table[full_ab[static_cast<std::size_t>(e)]];
      for (std::size_t k = 0; k < ab; ++k) v[k] -= kx * k1[k];
      if (j == i) continue;
      const std::size_t ba = static_cast<std::size_t>(o1[j + 1] - o1[j]) * (o2[i + 1] - o2[i]);
      v = Vout.table[full_ba[static_cast<std::size_t>(e)]];
      for (std::size_t k = 0; k < ba; ++k) v[k] -= kx * k1[ab + k];
    }
}

// Xd = the atom-diagonal blocks of X = 2 Wsrc, complete on every process.
void large_scf::mixed_diag(blocks& Wsrc) {
  const int* o1 = off.data();
  const int* o2 = off2.data();
  Xd.zero();
  for (int i = 0; i < n; ++i)
    for (int e = dfl.rows[i]; e < dfl.rows[i + 1]; ++e) {
      if (dfl.columns[e] != i) continue;
      const std::size_t len = static_cast<std::size_t>(o1[i + 1] - o1[i]) * (o2[i + 1] - o2[i]);
      for (std::size_t k = 0; k < len; ++k) Xd.table[i][k] = 2.0 * Wsrc.table[e][k];
    }
  Xd.all_sum();
}

// Fout += the back-coupling of the mixed density X = 2 Wsrc: the Coulomb
// terms of its atom-diagonal blocks (left in Xd) and the exchange of its
// pair blocks with the mixed tensors.
void large_scf::back_coupling(blocks& Fout, blocks& Wsrc) {
  const int* o1 = off.data();
  const int* o2 = off2.data();
  mixed_diag(Wsrc);
  Jb.zero();
  qm_sparse_fock_coulomb(Jb.get(), Xd.get(), Tmn.get(), o1, o2, dl.columns.data(), dl.rows.data(), -1, n);
  qm_sparse_fock_coulomb(Jb.get(), Xd.get(), Tmx.get(), o1, o2, xl.columns.data(), xl.rows.data(), -1, n);
  if (far2) far_back_coupling();
  Jb.all_sum();
  qm_sparse_diag_axpy(Fout.get(), Jb.get(), o1, o1, dl.view(), 1.0, 0);
  if (kx == 0.0) return;
  for (int i = 0; i < n; ++i)
    for (int e = dl.rows[i]; e < dl.rows[i + 1]; ++e) {
      const int j = dl.columns[e];
      const std::size_t ab = static_cast<std::size_t>(o1[i + 1] - o1[i]) * (o2[j + 1] - o2[j]);
      const std::size_t ba = static_cast<std::size_t>(o1[j + 1] - o1[j]) * (o2[i + 1] - o2[i]);
      const double* w1 = Wsrc.table[full_ab[static_cast<std::size_t>(e)]];
      const double* w2 = Wsrc.table[full_ba[static_cast<std::size_t>(e)]];
      double* xp = Xp2.table[e];
      for (std::size_t k = 0; k < ab; ++k) xp[k] = 2.0 * w1[k];
      for (std::size_t k = 0; k < ba; ++k) xp[ab + k] = 2.0 * w2[k];
    }
  Kb.zero();
  const qm_sparse_pattern sp{dl.columns.data(), dl.rows.data()};
  qm_sparse_fock_exchange(Kb.get(), Xp2.get(), Tmn.get(), o1, o2, sp, sp, sp, -1, n);
  Fout.axpy(-0.5 * kx, Kb);
}

// Adds the fold of the second set to Fsw (which holds H + J + Kx) and
// returns its energy 2 tr(F2 rho). Dd and rdev are those of the
// evaluation.
double large_scf::fold_second_set() {
  V.copy(Z2);
  mixed_coupling(V, Dd, rdev);
  F2.zero();
  qm_fold_second_set_sparse(fold_args());
  const double e_fold = 2.0 * dot(F2, rho);
  Fsw.axpy(1.0, F2);
  back_coupling(Fsw, W);
  return e_fold;
}

// dF += the change of the fold's Fock terms for the change of rho by dr
// (its deviation blocks dDd): through the coupling and the density.
void large_scf::fold_response(blocks& dFout, diag_store& dDd_, blocks& dr) {
  dV.zero();
  mixed_coupling(dV, dDd_, dr);
  dF2.zero();
  qm_sparse_fold_linear_args d;
  d.dF2 = dF2.get();
  d.dW = dW.get();
  d.dR = dV.get();
  d.dQ = dr.get();
  d.dT = dTf.get();
  d.dZ = dZf.get();
  qm_fold_second_set_sparse_linear(fold_args(), d);
  dFout.axpy(1.0, dF2);
  back_coupling(dFout, dW);
}

// g3 += the gradient of the fold's energy at fixed densities: the coupling
// blocks Z2 with the weights 2X = 4W, and the mixed tensors of every pair
// with the weights of 2 <X, Jm(Dd) - kx Km(rdev)>, formed on the pair's two
// atoms alone (a pair's tensor meets only the blocks of its two atoms).
void large_scf::second_set_gradient(double* g3) {
  const int* o1 = off.data();
  const int* o2 = off2.data();
  mixed_diag(W);
  // Z2 and its on-site terms.
  blocks& wt = Zf;
  wt.copy(W);
  wt.scale(4.0);
  qm_1e_sparse_args a;
  a.gradient = g3;
  a.blocks = wt.get();
  a.pos = x;
  a.z = z;
  a.q = q;
  a.cols = dfl.columns.data();
  a.rowptr = dfl.rows.data();
  a.nbr_cols = hg.columns.data();
  a.nbr_rowptr = hg.rows.data();
  a.natoms = n;
  qm_one_electron_grad_pairs(a, 1);
  qm_one_electron_grad_onsite(a, 1);
  // Mixed tensors of the pairs of d (Coulomb and exchange) and of the
  // explicit pairs outside d (Coulomb).
  std::vector<double> p2, x2, store, pos2(6);
  auto pair_terms = [&](int A, int B, int entry) {
    const int nA1 = o1[A + 1] - o1[A], nB1 = o1[B + 1] - o1[B];
    const int nA2 = o2[A + 1] - o2[A], nB2 = o2[B + 1] - o2[B];
    if (nA2 + nB2 == 0) return;
    const int m1 = nA1 + nB1, m2 = nA2 + nB2;
    const int s[5] = {0, nB1, m1, m1 + nB2, m1 + m2};
    const int z2[2] = {z[B], z[A]};
    for (int k = 0; k < 3; ++k) {
      pos2[static_cast<std::size_t>(k)] = x[3 * B + k];
      pos2[static_cast<std::size_t>(3 + k)] = x[3 * A + k];
    }
    // Total deviation density (packed over B then A) and the mixed density
    // X (column-major, secondary rows).
    p2.assign(static_cast<std::size_t>(m1) * (m1 + 1) / 2, 0.0);
    x2.assign(static_cast<std::size_t>(m1) * m2, 0.0);
    auto pk = [](int r, int c) { return static_cast<std::size_t>(r) * (r + 1) / 2 + static_cast<std::size_t>(c); };
    const int at1[2] = {B, A}, base1[2] = {0, nB1}, base2[2] = {0, nB2};
    for (int u = 0; u < 2; ++u) {
      const int U = at1[u], nu = o1[U + 1] - o1[U];
      for (int r = 0; r < nu; ++r)
        for (int c = 0; c <= r; ++c) p2[pk(base1[u] + r, base1[u] + c)] = Dd.table[U][r * nu + c];
      const int nu2 = o2[U + 1] - o2[U];
      for (int r = 0; r < nu; ++r)
        for (int c = 0; c < nu2; ++c)
          x2[static_cast<std::size_t>(base1[u] + r) * m2 + base2[u] + c] = Xd.table[U][r * nu2 + c];
    }
    if (entry >= 0) {
      const double* rb = rdev.table[entry];  // rows A, columns B
      for (int r = 0; r < nA1; ++r)
        for (int c = 0; c < nB1; ++c) p2[pk(nB1 + r, c)] = 2.0 * rb[r * nB1 + c];
      const double* wab = W.table[full_ab[static_cast<std::size_t>(entry)]];
      const double* wba = W.table[full_ba[static_cast<std::size_t>(entry)]];
      for (int r = 0; r < nA1; ++r)
        for (int c = 0; c < nB2; ++c) x2[static_cast<std::size_t>(nB1 + r) * m2 + c] = 2.0 * wab[r * nB2 + c];
      for (int r = 0; r < nB1; ++r)
        for (int c = 0; c < nA2; ++c) x2[static_cast<std::size_t>(r) * m2 + nB2 + c] = 2.0 * wba[r * nA2 + c];
    }
    store.assign(static_cast<std::size_t>(std::max<std::int64_t>(qm_cross_tensor_size(s, 2), 1)), 0.0);
    qm_cross_density_products(store.data(), p2.data(), x2.data(), s, 2, 2.0, entry >= 0 ? -kx : 0.0);
    double g2[6] = {0, 0, 0, 0, 0, 0};
    qm_grad_2e_second_set(g2, store.data(), pos2.data(), z2, q, 2, 1);
    for (int k = 0; k < 3; ++k) {
      g3[3 * B + k] += g2[k];
      g3[3 * A + k] += g2[3 + k];
    }
  };
  for (int i = 0; i < n; ++i)
    for (int e = dl.rows[i]; e < dl.rows[i + 1]; ++e)
      if (dl.columns[e] != i) pair_terms(i, dl.columns[e], e);
  for (int i = 0; i < n; ++i)
    for (int e = xl.rows[i]; e < xl.rows[i + 1]; ++e)
      if (xl.columns[e] != i) pair_terms(i, xl.columns[e], -1);
  if (far2) far_mixed_gradient(g3);
}

// Jm += the far form of the mixed tensors' Coulomb terms of the deviation
// blocks dens (the process's far pairs): the potentials of their primary
// moments at the mixed orders, through the mixed Fock terms.
void large_scf::far_mixed_coupling(diag_store& dens) {
  far_moments(dens);
  std::fill(mixed_potential_data.begin(), mixed_potential_data.end(), 0.0);
  qm_multipole_potentials_cart(mixed_potentials.data(), moments.data(), x, orders2.data(), orders.data(),
                               xf.columns.data(), xf.rows.data(), n);
  qm_atom_multipole_fock(Jm.get(), mixed_potentials.data(), orders2.data(), z, q, 1, n);
}

// Jb += the far form of the back-coupling of the mixed density's atom
// blocks Xd: the potentials of their mixed moments at the primary orders,
// through the primary Fock terms, doubled as in the transposed use of the
// mixed tensors (whose Fock terms are twice the derivative of <X, Jm> by
// the deviation blocks).
void large_scf::far_back_coupling() {
  std::fill(mixed_moment_data.begin(), mixed_moment_data.end(), 0.0);
  qm_atom_multipoles(mixed_moments.data(), Xd.get(), orders2.data(), z, q, 1, n);
  std::fill(back_potential_data.begin(), back_potential_data.end(), 0.0);
  qm_multipole_potentials_cart(back_potentials.data(), mixed_moments.data(), x, orders.data(), orders2.data(),
                               xf.columns.data(), xf.rows.data(), n);
  for (double& v : back_potential_data) v *= 2.0;
  qm_atom_multipole_fock(Jb.get(), back_potentials.data(), orders.data(), z, q, 0, n);
}

// g3 += the gradient of the far form of 2 <X, Jm(Dd)>: the interaction of
// the mixed moments of Xd (left by mixed_diag) with the primary moments of
// the deviation blocks over the process's far pairs, both ways.
void large_scf::far_mixed_gradient(double* g3) {
  far_moments(Dd);
  std::fill(mixed_moment_data.begin(), mixed_moment_data.end(), 0.0);
  qm_atom_multipoles(mixed_moments.data(), Xd.get(), orders2.data(), z, q, 1, n);
  qm_multipole_gradient_cart(g3, moments.data(), mixed_moments.data(), x, orders.data(), orders2.data(), 2.0,
                             xf.columns.data(), xf.rows.data(), n);
}

// The pairs outside d (Coulomb only) dealt over the processes and, with
// direct 1, split into the explicit ones and the far list; the pair
// tensors (one-centre tensors with the field of the atom's neighbours in
// h) and charge blocks of the explicit lists, the atoms' multipole orders
// for the far list, and the potential of the reference occupations
// through the charge blocks (and the far shell charges), added to the
// diagonal of H with its double count taken off E0.
void large_scf::setup_two_electron() {
  const int nproc = run_state.nproc;
  xl.rows.assign(static_cast<std::size_t>(n) + 1, 0);
  const int m = qm_select_far_pairs(nullptr, xl.rows.data(), atom_owner.data(), dg.view(), nullptr, n, nproc,
                                    run_state.rank);
  xl.columns.assign(static_cast<std::size_t>(m), 0);
  qm_select_far_pairs(xl.columns.data(), xl.rows.data(), atom_owner.data(), dg.view(), nullptr, n, nproc,
                      run_state.rank);
  // Pairs beyond both cut-offs (not in d and not closer than r0_i + r0_j)
  // form the far list; with direct 1 they leave the explicit list.
  pattern near;
  near.rows.push_back(0);
  xf.rows.assign(1, 0);
  for (int i = 0; i < n; ++i) {
    for (int e = xl.rows[i]; e < xl.rows[i + 1]; ++e) {
      const int j = xl.columns[e];
      double r2 = 0.0;
      for (int k = 0; k < 3; ++k) r2 += (x[3 * i + k] - x[3 * j + k]) * (x[3 * i + k] - x[3 * j + k]);
      const double cut = r0[i] + r0[j];
      (r2 >= cut * cut ? xf : near).columns.push_back(j);
    }
    near.rows.push_back(static_cast<int>(near.columns.size()));
    xf.rows.push_back(static_cast<int>(xf.columns.size()));
  }
  int nfar = xf.size();
  message(&nfar, 1, MSG_INT, 0, '+');
  message(&nfar, 1, MSG_INT, 0, 'b');
  if (run_state.master) {
    std::printf("Nrru=%8d\n", xf.size());
    std::fflush(stdout);
  }
  sr = c.direct >= 2 ? 1 : 0;
  // Doubles of the tensors and charge blocks: the explicit pairs within
  // the cut-offs, and those beyond both (held only with direct 0).
  auto tensor_doubles = [&](const pattern& p, int mixed) {
    long long t = 0;
    for (int i = 0; i < n; ++i)
      for (int e = p.rows[i]; e < p.rows[i + 1]; ++e) t += qm_pair_2e_entry_size(z, q, i, p.columns[e], mixed);
    return t;
  };
  auto charge_doubles = [&](const pattern& p) {
    long long t = 0;
    for (int i = 0; i < n; ++i)
      for (int e = p.rows[i]; e < p.rows[i + 1]; ++e)
        t += static_cast<long long>(off[i + 1] - off[i]) * (off[p.columns[e] + 1] - off[p.columns[e]]);
    return t;
  };
  nr_tensor_near = tensor_doubles(dl, 0) + tensor_doubles(near, 0);
  nr_charge_near = charge_doubles(dl) + charge_doubles(near);
  if (second) nr_mixed_near = tensor_doubles(dl, 1) + tensor_doubles(near, 1);
  if (c.direct == 0) {
    nr_tensor_far = tensor_doubles(xf, 0);
    nr_charge_far = charge_doubles(xf);
    if (second) nr_mixed_far = tensor_doubles(xf, 1);
  }
  if (c.direct >= 1) {
    xl = near;
    far = nfar > 0 || sr ? 1 : 0;
  }
  if (!far) {
    xf.columns.clear();
    xf.rows.assign(static_cast<std::size_t>(n) + 1, 0);
  }
  // The pairs of the multipole and shell-charge terms.
  mp = xf;
  if (sr) {
    mp.columns.clear();
    mp.rows.assign(1, 0);
    for (int i = 0; i < n; ++i) {
      for (const pattern* p : {&dl, &xl, &xf})
        mp.columns.insert(mp.columns.end(), p->columns.begin() + p->rows[i], p->columns.begin() + p->rows[i + 1]);
      mp.rows.push_back(static_cast<int>(mp.columns.size()));
    }
  }
  if (far) {
    orders.assign(static_cast<std::size_t>(n), 0);
    const int len = qm_atom_multipole_orders(orders.data(), z, q, 0, n);
    moment_data.assign(static_cast<std::size_t>(std::max(len, 1)), 0.0);
    potential_data.assign(moment_data.size(), 0.0);
    moments.assign(static_cast<std::size_t>(n), nullptr);
    potentials.assign(static_cast<std::size_t>(n), nullptr);
    for (int i = 0, at = 0; i < n; ++i) {
      moments[static_cast<std::size_t>(i)] = moment_data.data() + at;
      potentials[static_cast<std::size_t>(i)] = potential_data.data() + at;
      if (orders[static_cast<std::size_t>(i)] >= 0) at += qm_moment_length(orders[static_cast<std::size_t>(i)]);
    }
    shell_q.assign(static_cast<std::size_t>(n), 0.0);
    shell_v.assign(static_cast<std::size_t>(n), 0.0);
    Jf.lay_out(off.data(), n);
  }
  const int sign = sr ? -1 : 1;
  Tn.lay_out(z, q, dl.view());
  Tx.lay_out(z, q, xl.view());
  qm_build_pair_2e_tensors_signed(Tn.table.data(), x, z, q, dl.columns.data(), dl.rows.data(), hg.columns.data(),
                                  hg.rows.data(), orders.data(), n, sign);
  qm_build_pair_2e_tensors_signed(Tx.table.data(), x, z, q, xl.columns.data(), xl.rows.data(), hg.columns.data(),
                                  hg.rows.data(), orders.data(), n, sign);
  Xn.lay_out(off.data(), dl.view());
  Xx.lay_out(off.data(), xl.view());
  qm_build_pair_blocks(Xn.get(), x, z, q, dl.columns.data(), dl.rows.data(), n, sign);
  qm_build_pair_blocks(Xx.get(), x, z, q, xl.columns.data(), xl.rows.data(), n, sign);
  if (sr) {
    TnK.lay_out(z, q, dl.view());
    qm_build_pair_2e_tensors(TnK.table.data(), x, z, q, dl.columns.data(), dl.rows.data(), hg.columns.data(),
                             hg.rows.data(), 0, n, 1);
    XnK.lay_out(off.data(), dl.view());
    qm_build_pair_blocks(XnK.get(), x, z, q, dl.columns.data(), dl.rows.data(), n, 1);
  }
  for (blocks* b : {&rdev, &Kx, &drho, &dF}) b->lay_out(off.data(), dl.view());
  dT.lay_out(off.data(), ddf.view());
  for (diag_store* d : {&Dd, &Jd, &dDd, &dJd}) d->lay_out(off.data(), n);
  std::vector<double> v(static_cast<std::size_t>(np), 0.0);
  qm_sparse_offdiag_matvec(v.data(), q0.data(), Xn.get(), off.data(), dl.view());
  qm_sparse_offdiag_matvec(v.data(), q0.data(), Xx.get(), off.data(), xl.view());
  if (far) {
    // The far form of the charge blocks for the reference occupations.
    std::fill(shell_q.begin(), shell_q.end(), 0.0);
    std::fill(shell_v.begin(), shell_v.end(), 0.0);
    qm_shell_charges_vector(shell_q.data(), q0.data(), z, q, n);
    oos_pair_r6_potential(shell_v.data(), shell_q.data(), x, mp.columns.data(), mp.rows.data(), n);
    qm_shell_potential_vector(v.data(), shell_v.data(), z, q, n);
  }
  message(v.data(), np, MSG_DOUBLE, 0, '+');
  message(v.data(), np, MSG_DOUBLE, 0, 'b');
  qm_sparse_add_diag_vector(H.get(), v.data(), off.data(), dl.view(), 1.0);
  double vq = 0.0;
  for (int k = 0; k < np; ++k) vq += v[static_cast<std::size_t>(k)] * q0[static_cast<std::size_t>(k)];
  e0 -= 0.5 * vq;
}

// The master's tensor sizes and the doubles of its block store. The mixed
// (first by second set) tensors are held in their full form only, over
// both explicit lists.
void large_scf::print_sizes() {
  long long m = 0;
  for (const blocks* b : {&H, &D, &P, &P2, &P3, &rho, &F, &G, &T, &A1, &M2, &Mh, &Delta, &Fsw, &work, &Xn, &Xx, &XnK, &rdev, &Kx, &drho, &dF, &dT, &Z2, &V, &W, &Tf, &Zf, &F2, &Kp,
                          &Xp2, &Kb, &dV, &dW, &dTf, &dZf, &dF2})
    m += static_cast<long long>(b->data.size());
  for (const qm_newton_work::store* w : {&newton.R, &newton.Z, &newton.D, &newton.S, &newton.V, &newton.T})
    m += static_cast<long long>(w->data.size());
  for (const tensor_store* t : {&Tn, &Tx, &TnK, &Tmn, &Tmx}) m += t->doubles;
  for (const diag_store* d : {&Dd, &Jd, &dDd, &dJd, &Jf, &Jm, &Xd, &Jb}) m += static_cast<long long>(d->data.size());
  for (const std::vector<double>* v : {&moment_data, &potential_data, &shell_q, &shell_v, &levels,
                                       &mixed_moment_data, &mixed_potential_data, &back_potential_data})
    m += static_cast<long long>(v->size());
  if (!run_state.master) return;
  if (c.direct < 2) {
    std::printf("NR = %8lld + %8lld\n", nr_tensor_near + nr_mixed_near + nr_charge_near,
                nr_tensor_far + nr_mixed_far + nr_charge_far);
  } else {
    std::printf("NR0 = %8lld + %8lld\n", nr_tensor_near, static_cast<long long>(TnK.doubles));
    std::printf("NR1 = %8lld + %8lld\n", 0LL, nr_mixed_near);
    std::printf("NR6 = %8lld + %8lld\n", nr_charge_near, static_cast<long long>(XnK.data.size()));
  }
  std::printf("M=%9lld\n", m);
  std::fflush(stdout);
}

// out = a times the atom-diagonal blocks of B, complete on every process.
void large_scf::diag_of(blocks& B, diag_store& out, double a) {
  out.zero();
  qm_sparse_diag_axpy(B.get(), out.get(), off.data(), off.data(), dl.view(), a, 1);
  out.all_sum();
}

// J = the Coulomb terms of the diagonal density blocks: pair tensors and
// charge blocks of both lists, complete on every process.
void large_scf::coulomb(diag_store& dens, diag_store& J) {
  J.zero();
  qm_sparse_fock_coulomb(J.get(), dens.get(), Tn.get(), off.data(), nullptr, dl.columns.data(), dl.rows.data(), 0, n);
  qm_sparse_fock_coulomb(J.get(), dens.get(), Tx.get(), off.data(), nullptr, xl.columns.data(), xl.rows.data(), 0, n);
  qm_sparse_diag_coupling(J.get(), dens.get(), Xn.get(), off.data(), dl.view());
  qm_sparse_diag_coupling(J.get(), dens.get(), Xx.get(), off.data(), xl.view());
  if (far) far_coulomb(dens, J);
  J.all_sum();
}

// moments = the multipole moments of the diagonal blocks (every atom, on
// every process).
void large_scf::far_moments(diag_store& dens) {
  std::fill(moment_data.begin(), moment_data.end(), 0.0);
  qm_atom_multipoles(moments.data(), dens.get(), orders.data(), z, q, 0, n);
}

// J += the Fock terms of the process's far pairs: the potentials of the
// blocks' multipole moments and the -1/r^6 potentials of their shell
// charges, each the derivative of its energy by the blocks.
void large_scf::far_coulomb(diag_store& dens, diag_store& J) {
  far_moments(dens);
  std::fill(potential_data.begin(), potential_data.end(), 0.0);
  qm_multipole_potentials_cart(potentials.data(), moments.data(), x, orders.data(), orders.data(),
                               mp.columns.data(), mp.rows.data(), n);
  Jf.zero();
  qm_atom_multipole_fock(Jf.get(), potentials.data(), orders.data(), z, q, 0, n);
  for (std::size_t k = 0; k < J.data.size(); ++k) J.data[k] += Jf.data[k];
  std::fill(shell_q.begin(), shell_q.end(), 0.0);
  std::fill(shell_v.begin(), shell_v.end(), 0.0);
  qm_shell_charges_blocks(shell_q.data(), dens.get(), z, q, n);
  oos_pair_r6_potential(shell_v.data(), shell_q.data(), x, mp.columns.data(), mp.rows.data(), n);
  qm_shell_potential_blocks(J.get(), shell_v.data(), z, q, n);
}

// g3 += the gradient of the far terms of the process's far pairs: the
// multipole interaction of the deviation blocks Dd and the -1/r^6
// interaction of the shell charges of the total blocks Dd + q0 (the
// reference part comes in through the core matrix and E0).
void large_scf::far_gradient(double* g3) {
  far_moments(Dd);
  qm_multipole_gradient_cart(g3, moments.data(), moments.data(), x, orders.data(), orders.data(), 0.5,
                             mp.columns.data(), mp.rows.data(), n);
  qm_diag_blocks_add_diag_vector(Dd.get(), q0.data(), off.data(), n, 1.0);
  std::fill(shell_q.begin(), shell_q.end(), 0.0);
  qm_shell_charges_blocks(shell_q.data(), Dd.get(), z, q, n);
  qm_diag_blocks_add_diag_vector(Dd.get(), q0.data(), off.data(), n, -1.0);
  oos_pair_r6_gradient(g3, shell_q.data(), x, mp.columns.data(), mp.rows.data(), n);
}

// K = -kx (K(dens) + X o dens) over the process's blocks of d: the
// exchange of one spin density through the pair tensors and charge blocks.
void large_scf::exchange(blocks& K, blocks& dens) {
  K.zero();
  if (kx == 0.0) return;
  const qm_sparse_pattern sp{dl.columns.data(), dl.rows.data()};
  // The exchange takes the full forms.
  qm_sparse_fock_exchange(K.get(), dens.get(), (sr ? TnK : Tn).get(), off.data(), nullptr, sp, sp, sp, 0, n);
  qm_sparse_hadamard_add(K.get(), dens.get(), (sr ? XnK : Xn).get(), off.data(), dl.view(), dl.view());
  K.scale(-kx);
}

// out += the response of G to the step Z (switched; PZ = P Z over the full
// product pattern) through the change of the two-electron Fock terms:
// drho = the change of rho, dF its Fock terms, and the gradient form of
// evaluate with dF in place of F.
void large_scf::density_response(double** out, double** Z, double** PZ) {
  drho.zero();
  qm_sparse_add_distributed(drho.get(), full_dd(PZ), off.data(), off.data(), dl.view(), 3.0, 1, &plans);
  qm_sparse_add_distributed(drho.get(), full_dd(PZ), off.data(), off.data(), dl.view(), 3.0, -1, &plans);
  mul(drho, dl, sym_d(Z), sym_dd(P2), -2.0, 0, 0);
  mul(drho, dl, sym_dd(P2), sym_d(Z), -2.0, 0, 0);
  mul(drho, dl, full_dd(PZ), sym_d(P), -2.0, 1, 0);
  switch_trunc(drho);
  diag_of(drho, dDd, 2.0);
  coulomb(dDd, dJd);
  exchange(dF, drho);
  qm_sparse_diag_axpy(dF.get(), dJd.get(), off.data(), off.data(), dl.view(), 1.0, 0);
  if (second) fold_response(dF, dDd, drho);
  switch_trunc(dF);
  dT.zero();
  mul(dT, ddf, sym_d(dF), sym_d(P), 1.0, 0, 0);
  qm_sparse_add_distributed(out, full_dd(dT), off.data(), off.data(), dl.view(), 3.0, 1, &plans);
  qm_sparse_add_distributed(out, full_dd(dT), off.data(), off.data(), dl.view(), 3.0, -1, &plans);
  mul(out, dl, sym_d(dF), sym_dd(P2), -2.0, 0, 0);
  mul(out, dl, sym_dd(P2), sym_d(dF), -2.0, 0, 0);
  mul(out, dl, sym_d(P), full_dd(dT), -2.0, 0, 1);
}

// Start record, one per process: the process's lower list of d (N + 1 row
// offsets and the columns), on the master also the whole pattern d and its
// owners, then the blocks of D. A leading header gives the counts and the
// record's capacity in bytes, so that a record left below others in the
// store can be overwritten in place.
struct record_header {
  std::int64_t capacity = 0;
  int n = 0, local = 0, global = 0, master = 0;
  std::int64_t doubles = 0;
};

void large_scf::start_density(const char* record, int have_start) {
  int found = record && have_start && rec_exists(record) ? 1 : 0;
  message(&found, 1, MSG_INT, 0, '<');
  message(&found, 1, MSG_INT, 0, 'b');
  if (found) {
    record_header h;
    rec_read(record, 0, &h, sizeof h);
    int ok = h.n == n ? 1 : 0;
    message(&ok, 1, MSG_INT, 0, '<');
    message(&ok, 1, MSG_INT, 0, 'b');
    found = ok;
    if (ok) {
      std::int64_t pos = sizeof h;
      pattern ol, og;
      ints owners;
      ol.rows.assign(static_cast<std::size_t>(n) + 1, 0);
      rec_read(record, pos, ol.rows.data(), 4LL * (n + 1));
      pos += 4LL * (n + 1);
      ol.columns.assign(static_cast<std::size_t>(h.local), 0);
      rec_read(record, pos, ol.columns.data(), 4LL * h.local);
      pos += 4LL * h.local;
      int ng = h.global;
      message(&ng, 1, MSG_INT, 0, 'b');
      og.rows.assign(static_cast<std::size_t>(n) + 1, 0);
      og.columns.assign(static_cast<std::size_t>(ng), 0);
      owners.assign(static_cast<std::size_t>(ng), 0);
      if (run_state.master) {
        rec_read(record, pos, og.rows.data(), 4LL * (n + 1));
        pos += 4LL * (n + 1);
        rec_read(record, pos, og.columns.data(), 4LL * ng);
        pos += 4LL * ng;
        rec_read(record, pos, owners.data(), 4LL * ng);
        pos += 4LL * ng;
      }
      message(og.rows.data(), n + 1, MSG_INT, 0, 'b');
      message(og.columns.data(), ng, MSG_INT, 0, 'b');
      message(owners.data(), ng, MSG_INT, 0, 'b');
      blocks old;
      old.lay_out(off.data(), ol.view());
      rec_read(record, pos, old.data.data(), 8LL * static_cast<std::int64_t>(old.data.size()));
      // Blocks of pairs no longer in d are dropped.
      D.zero();
      const qm_distributed_matrix src{old.get(), ol.view(), og.view(), owners.data()};
      qm_sparse_add_distributed(D.get(), src, off.data(), off.data(), dl.view(), 1.0, 0);
      if (run_state.master) std::printf(" start density from record \"%s\"\n", record);
      return;
    }
  }
  purify(D, H, nalpha, 24, 1, p0);
}

// out = the canonical purification of the symmetric matrix M on d with the
// given number of electrons: the projector on that many lowest levels of M.
void large_scf::purify(blocks& out, blocks& M, int electrons, int steps, int print, double weight) {
  qm_purify_args a;
  a.P = out.get();
  a.H = M.get();
  a.P2 = P2.get();
  a.Psave = work.get();
  a.offsets = off.data();
  a.p0 = weight;
  a.d_local = dl.view();
  a.d_global = dg.view();
  a.d_owners = d_own.data();
  a.dd_local = ddl.view();
  a.dd_global = ddg.view();
  a.dd_owners = dd_own.data();
  a.electrons = electrons;
  a.functions = np;
  a.size_p = static_cast<std::int64_t>(out.data.size());
  a.size_p2 = static_cast<std::int64_t>(P2.data.size());
  a.max_steps = steps;
  a.print = print;
  a.plans = &plans;
  qm_purify_density(a);
}

// The functional does not keep the electron count: with every level below
// zero, a truncated density gains electrons. The levels are therefore
// taken from mu (H - mu on the diagonal) and the energy gets 2 mu Na back:
// at an idempotent density of Na electrons it is unchanged. mu is the
// midpoint of the mean occupied and the mean empty one-centre level, the
// functions weighted by their reference occupations: it does not depend on
// the geometry, so the energy stays stationary in D and its gradient is
// that at fixed D (a mu from the start density would add a term
// 2 (Na - tr rho) dmu/dR).
void large_scf::chemical_potential() {
  double wo = 0.0, so = 0.0, we = 0.0, se = 0.0;
  std::vector<double> level(16 * 16);
  for (int i = 0; i < n; ++i) {
    const int ei = q->entry_of_z[z[i]], L = q->l1[ei], m = (L + 1) * (L + 1);
    qm_onecentre_block(level.data(), qm_entry_doubles(q, plain ? QS_FDA : QS_FA)[ei], L, L);
    for (int r = 0; r < std::min(m, off[i + 1] - off[i]); ++r) {
      const double eps = level[static_cast<std::size_t>(r) * m + r], o = 0.5 * q0[static_cast<std::size_t>(off[i] + r)];
      so += o * eps;
      wo += o;
      se += (1.0 - o) * eps;
      we += 1.0 - o;
    }
  }
  const double mean_occ = wo > 0.0 ? so / wo : 0.0;
  const double mean_empty = we > 1e-12 ? se / we : mean_occ;
  mu = wo > 0.0 ? 0.5 * (mean_occ + mean_empty) : mean_empty;
  qm_sparse_shift_diag(H.get(), off.data(), dl.view(), -mu);
  e0 += 2.0 * mu * nalpha;
  if (run_state.master) {
    std::printf(" mu=%14.8lf\n", mu);
    std::fflush(stdout);
  }
}

// When the converged density holds the wrong number of electrons, a level
// of the Fock matrix lies on the wrong side of mu (or the density sits on
// the stationary point of an empty or full level, which the functional has
// for every level). The levels next to the gap come from sums of the
// lowest levels, S(m) = tr(F R_m) with R_m the canonical purification of F
// with m electrons (run to idempotency, without the penalty in its stop
// rule): e_Na = S(Na) - S(Na - 1), e_Na+1 = S(Na + 1) - S(Na). mu moves to
// the middle of the gap and D becomes R_Na. With the two-electron terms
// the levels move with the density, so a second round takes the gap of
// F(R_Na). mu is then a constant of the iterations that follow and the
// gradient is that at fixed mu; the energy's own dependence on mu,
// dE/dmu = 2 (Na - tr rho), vanishes at the whole-molecule count and is
// small where the switch leaves tr rho just short of Na. False when the
// first round finds no gap (the two levels kept for the message).
bool large_scf::place_chemical_potential() {
  const double held = last_electrons;
  double levels_at[2] = {0.0, 0.0};
  int moved = 0;
  for (int round = 0; round < 2; ++round) {
    if (round > 0) evaluate(0);
    const int counts[3] = {nalpha - 1, nalpha + 1, nalpha};
    double sums[3] = {0.0, 0.0, 0.0};
    for (int k = 0; k < 3; ++k) {
      if (counts[k] < 0 || counts[k] > np) continue;
      purify(D, Fsw, counts[k], 200, 0, 0.0);
      sums[k] = dot(D, Fsw);
    }
    double below = nalpha > 0 ? sums[2] - sums[0] : 0.0, above = nalpha < np ? sums[1] - sums[2] : 0.0;
    if (nalpha == 0) below = above - 1.0;
    if (nalpha == np) above = below + 1.0;
    if (!(above - below > 1e-6)) {
      if (round == 0) {
        no_gap = 1;
        gap_levels[0] = below + mu;
        gap_levels[1] = above + mu;
      }
      break;
    }
    levels_at[0] = below + mu;
    levels_at[1] = above + mu;
    const double shift = 0.5 * (below + above);
    qm_sparse_shift_diag(H.get(), off.data(), dl.view(), -shift);
    e0 += 2.0 * shift * nalpha;
    mu += shift;
    moved = 1;
  }
  if (moved) std::copy(levels_at, levels_at + 2, moved_levels);
  if (moved && run_state.master) {
    std::printf(" mu moved to %14.8lf (the density held %.4f electrons per spin; levels %.6f and %.6f)\n", mu, held,
                levels_at[0], levels_at[1]);
    std::fflush(stdout);
  }
  return moved != 0;
}

// One energy and gradient at the current D; returns the largest gradient
// element. P, P2, rho, F (switched H), T = F P and G stay for the inner
// steps and the nuclear gradient.
double large_scf::evaluate(int print) {
  ++evaluations;
  P.copy(D);
  switch_trunc(P);
  P2.zero();
  mul(P2, ddl, sym_d(P), sym_d(P), 1.0, 0, 0);
  P3.zero();
  mul(P3, dl, sym_dd(P2), sym_d(P), 1.0, 0, 0);
  rho.zero();
  qm_sparse_add_distributed(rho.get(), sym_dd(P2), off.data(), off.data(), dl.view(), 3.0, 0, &plans);
  rho.axpy(-2.0, P3);
  switch_trunc(rho);
  const double t2 = dot(P, P);
  double t3 = 0.0;
  qm_sparse_dot_distributed(&t3, P.get(), sym_dd(P2), off.data(), off.data(), dl.view(), 0, &plans);
  double t4 = 0.0;
  qm_sparse_dot_distributed(&t4, P2.get(), sym_dd(P2), off.data(), off.data(), ddl.view(), 0, &plans);
  const double eh = 2.0 * dot(rho, H);
  const double Q = 2.0 * (t2 - 2.0 * t3 + t4);
  // Fock matrix: H, and with the two-electron terms the Coulomb terms of
  // the deviation density Dd = 2 rho - q0 on the atom-diagonal blocks and
  // the exchange of the alpha deviation rho - q0/2.
  Fsw.copy(H);
  ej = ek = 0.0;
  if (two_e) {
    rdev.copy(rho);
    qm_sparse_add_diag_vector(rdev.get(), q0.data(), off.data(), dl.view(), -0.5);
    diag_of(rdev, Dd, 2.0);
    coulomb(Dd, Jd);
    for (std::size_t k = 0; k < Dd.data.size(); ++k) ej += 0.5 * Dd.data[k] * Jd.data[k];
    exchange(Kx, rdev);
    ek = dot(Kx, rdev);
    Fsw.axpy(1.0, Kx);
    qm_sparse_diag_axpy(Fsw.get(), Jd.get(), off.data(), off.data(), dl.view(), 1.0, 0);
  }
  ev = second ? fold_second_set() : 0.0;
  // Gradient of tr(rho F) + p0 |P - P^2|^2 by P (half that of E), F switched.
  switch_trunc(Fsw);
  T.zero();
  mul(T, ddf, sym_d(Fsw), sym_d(P), 1.0, 0, 0);
  G.zero();
  qm_sparse_add_distributed(G.get(), full_dd(T), off.data(), off.data(), dl.view(), 3.0, 1, &plans);
  qm_sparse_add_distributed(G.get(), full_dd(T), off.data(), off.data(), dl.view(), 3.0, -1, &plans);
  mul(G, dl, sym_d(Fsw), sym_dd(P2), -2.0, 0, 0);
  mul(G, dl, sym_dd(P2), sym_d(Fsw), -2.0, 0, 0);
  mul(G, dl, sym_d(P), full_dd(T), -2.0, 0, 1);
  G.axpy(2.0 * p0, P);
  G.axpy(4.0 * p0, P3);
  qm_sparse_add_distributed(G.get(), sym_dd(P2), off.data(), off.data(), dl.view(), -6.0 * p0, 0, &plans);
  switch_trunc(G);
  const double eoa = zone_penalty(G, D);
  sym_diag(G);
  const double g = max_abs(G);
  const double ep = e0 + eh + ej + ek + ev + p0 * Q, e = ep + 2.0 * eoa;
  last_electrons = 3.0 * t2 - 2.0 * t3;
  if (run_state.master && print) {
    std::printf("na=%14.8lf\nQ =%14.8lf\n", 3.0 * t2 - 2.0 * t3 - nalpha, Q);
    if (two_e) std::printf("EJ=%14.8lf\nEK=%14.8lf\nE2=%14.8lf\n", ej, ek, ej + ek);
    if (second) std::printf("Ev=%14.8lf\n", ev);
    std::printf("EH=%14.8lf\nE'=%14.8lf\nEo=%14.8lf\nE =%14.8lf\nG=%10.8lf\n", eh, ep, 2.0 * eoa, e, g);
    std::fflush(stdout);
  }
  last_energy = e;
  return g;
}

// The layout of the Newton step over the SCF's patterns and plans.
qm_newton_layout large_scf::newton_layout() {
  qm_newton_layout s;
  s.d_local = dl.view();
  s.d_global = dg.view();
  s.dd_local = ddl.view();
  s.dd_global = ddg.view();
  s.ddf_local = ddf.view();
  s.d_owners = d_own.data();
  s.dd_owners = dd_own.data();
  s.offsets = off.data();
  s.coords = x;
  s.radii = radii.data();
  s.w = w;
  s.natoms = n;
  s.plans = &plans;
  return s;
}

// The Newton matrices over the SCF's stores; the response of F to a step
// joins the Hessian product with the two-electron terms.
void large_scf::newton_matrices() {
  response = [this](double** V, double** Z, double** PZ) { density_response(V, Z, PZ); };
  nm.A1 = A1.get();
  nm.A2 = M2.get();
  nm.M = Mh.get();
  nm.F = Fsw.get();
  nm.P = P.get();
  nm.FP = T.get();
  nm.P2 = P2.get();
  nm.response = two_e ? &response : nullptr;
}

// Returns whether the last evaluation met the convergence threshold (the
// same on every process: the stop rule reads only reduced numbers).
// Every iteration takes the Newton step X of the functional at the current
// D (conjugate gradients preconditioned by the Hessian's diagonal, at most
// 16 products), whose
// Hessian carries the response of F to the step through the two-electron
// terms and the second set. The step stays within an eighth in every
// element: far from the minimum the Hessian is not positive, and a
// direction of negative curvature is followed downhill to that edge. Far
// from the minimum the stepped D is purified once (3D^2 - 2D^3), while
// that lowers the energy.
bool large_scf::iterate(double* energy) {
  const double conv = c.convergence[0];
  // The largest gradient element below which the state counts as near a
  // stationary point.
  constexpr double near_minimum = 1e-4;
  const qm_newton_layout layout = newton_layout();
  bool tested = false, precondition = false, stepped = false, edge = false, projected = false;
  bool purify_steps = true;
  int purify_failures = 0;
  double bound = 0.125, cap = 0.125, predicted = 0.0, before = 0.0, model_gx = 0.0, model_xhx = 0.0;
  for (int it = 1;; ++it) {
    const double g0 = evaluate(1);
    if (run_state.master) *energy = last_energy;
    // The trust region (largest element of the step at most 1/8): a step
    // that raised the energy is cut to a quarter (and the region with it,
    // which from then on grows back to half the size that failed at most);
    // one whose change follows the quadratic model lets a shrunk region
    // grow again when it reached the edge.
    if (stepped) {
      stepped = false;
      const double noise = 1e-11 * std::max(1.0, std::fabs(before)), change = last_energy - before;
      // A purified step that does not lower the energy counts as failed;
      // after two in a row that failed or fell short of a quarter of the
      // model's change the minimum is taken not to be a projector (pairs
      // cut off or switched) and the purification ends for this
      // minimisation.
      const bool failed = change > (projected ? -noise : noise);
      const bool short_of_model = predicted < 0.0 && change > 0.25 * predicted;
      if (projected) purify_failures = failed || short_of_model ? purify_failures + 1 : 0;
      if (purify_failures >= 2) purify_steps = false;
      if (failed && bound > 1.0 / 512.0 && it < c.iterations[0]) {
        // A quarter of the step along the same direction, with the model's
        // change there: 2 t tr(G X) + t^2 tr(X H X).
        Delta.scale(0.25);
        D.copy(work);
        D.axpy(1.0, Delta);
        projected = projected && purify_steps;
        if (projected) mcweeny(D);  // as the step it replaces
        model_gx *= 0.25;
        model_xhx *= 0.0625;
        predicted = 2.0 * model_gx + model_xhx;
        cap = std::max(0.5 * bound, 1.0 / 512.0);
        bound *= 0.25;
        edge = true;
        stepped = true;
        continue;
      }
      const double ratio = predicted < 0.0 ? change / predicted : 0.0;
      if (ratio > 0.75 && edge) bound = std::min(2.0 * bound, cap);
      if (ratio < 0.25) bound = std::max(0.25 * bound, 1.0 / 512.0);
    }
    // Near a stationary point (largest gradient element 1e-4) the Hessian
    // is searched once for a saddle, and again after each move off one.
    if (!tested && g0 <= near_minimum && std::fabs(last_electrons - nalpha) <= 0.5) {
      tested = true;
      if (saddle_moves < 3 && leave_saddle()) {
        ++saddle_moves;
        tested = false;
        continue;
      }
    }
    int stop = it >= c.iterations[0] || g0 <= conv ? 1 : 0;
    message(&stop, 1, MSG_INT, 0, 'b');
    last_gradient = g0;
    if (stop) return g0 <= conv;
    qm_newton_terms(layout, nm, p0, p1);
    // Far from the minimum (while the steps end on the edge of the region)
    // the directions are the plain conjugate gradients: the diagonal of the
    // Hessian at fixed F, without the response, is no guide there.
    if (!precondition) std::fill(Mh.data.begin(), Mh.data.end(), 1.0);
    // The residual of the solve: an eighth of the gradient, and near the
    // minimum 16 g0^2, so that the steps converge quadratically there.
    const double tol = std::max(conv / 2.0, std::min(g0 / 8.0, 16.0 * g0 * g0));
    inner_steps += qm_newton_cg(layout, nm, newton, Delta.get(), G.get(), p1, tol, 16, 1, bound);
    // The model's change of E = 2 tr(G X) + tr(X H X), with the residual
    // R = G + H X of the solve: tr(G X) + tr(X R).
    double v[3] = {local_dot(Delta, G), 0.0, local_max(Delta)};
    qm_sparse_dot_common(v + 1, Delta.get(), newton.R.table.data(), off.data(), off.data(), dl.view(), dl.view());
    reduce_scalars(v, 2, 1);
    model_gx = v[0];
    model_xhx = v[1] - v[0];
    predicted = v[0] + v[1];
    edge = v[2] >= bound * (1.0 - 1e-9);
    if (!edge) precondition = true;
    before = last_energy;
    work.copy(D);
    D.axpy(1.0, Delta);
    // Far from the minimum the stepped D is purified once: a linear step
    // turns the occupied space only to first order and leaves D off the
    // projectors by the square of the turn, where the functional curves
    // away from its quadratic model, so that the region would hold a long
    // rotation to many short steps. Near the minimum (near_minimum, the
    // saddle search's threshold) the plain Newton steps converge
    // quadratically, and a cut-off minimum is not idempotent, so D is left
    // as the step makes it.
    projected = purify_steps && g0 > near_minimum;
    if (projected) mcweeny(D);
    stepped = true;
  }
}

// Near a stationary D (the last evaluation's): Newton steps stop at any
// stationary point, so the Hessian is searched for a direction of negative
// curvature (up to 40 conjugate-gradient directions from a fixed start
// that depends only on the function indices). When there is one the state
// is a saddle: D moves along it, by an eighth in its largest element, to
// the side whose energy is lower, and true is returned; D is left as it
// was (and evaluated again) otherwise.
bool large_scf::leave_saddle() {
  const qm_newton_layout layout = newton_layout();
  qm_newton_terms(layout, nm, p0, p1);
  for (int i = 0; i < dl.view().n; ++i)
    for (int e = dl.rows[i]; e < dl.rows[i + 1]; ++e) {
      const int j = dl.columns[e], ni = off[i + 1] - off[i], nj = off[j + 1] - off[j];
      for (int r = 0; r < ni; ++r)
        for (int col = 0; col < nj; ++col) {
          const double a = off[i] + r, b = off[j] + col;
          Delta.table[e][r * nj + col] = std::sin(1.7 + 0.61 * (a + b) + 0.013 * a * b);
        }
    }
  const double curvature = qm_newton_negative_curvature(layout, nm, newton, Delta.get(), Delta.get(), p1, 40);
  if (!(curvature < -1e-6)) return false;
  const double step = 0.125 / max_abs(Delta), converged_energy = last_energy;
  work.copy(D);
  for (const double sign : {1.0, -1.0}) {
    D.copy(work);
    D.axpy(sign * step, Delta);
    evaluate(0);
    if (last_energy < converged_energy) {
      if (run_state.master) {
        std::printf(" saddle: curvature %.3e, the density moves along it (E %.10f to %.10f)\n", curvature,
                    converged_energy, last_energy);
        std::fflush(stdout);
      }
      return true;
    }
  }
  D.copy(work);
  evaluate(0);
  return false;
}

// The work of the iterations: evaluations, inner steps, and per product the
// bytes and messages sent by all processes together.
void large_scf::report_work(double wall) {
  long long t[3] = {product_bytes, product_messages, products};
  message_long(t, 2, MSG_LONG, 0, '+');
  if (!run_state.master) return;
  const double per = t[2] > 0 ? 1.0 / static_cast<double>(t[2]) : 0.0;
  std::printf(" evaluations=%d inner=%d wall=%.4f products=%lld bytes/product=%.0f messages/product=%.1f\n",
              evaluations, inner_steps, wall, t[2], per * static_cast<double>(t[0]), per * static_cast<double>(t[1]));
  std::fflush(stdout);
}

// The dipole of the models with a dipole term (1 to 3), from the
// atom-diagonal blocks (the model's dipole operator is local to each atom):
// mu = -X(Dd) - 2 X_m(Xd), Dd the deviation blocks of the first set and Xd
// those of the mixed density X = 2W, X and X_m the first-set and mixed
// operators. Collective (Xd is summed over the processes); the result is set
// on the master.
void large_scf::dipole_moment(double* dipole) {
  double mu[3] = {0.0, 0.0, 0.0};
  if (q->options.model >= 1) {
    qm_dipole_sparse(Dd.get(), mu, x, z, q, 0, n);
    if (second) {
      mixed_diag(W);
      double mixed[3] = {0.0, 0.0, 0.0};
      qm_dipole_sparse(Xd.get(), mixed, x, z, q, 1, n);
      for (int k = 0; k < 3; ++k) mu[k] += 2.0 * mixed[k];
    }
  }
  if (run_state.master) std::copy(mu, mu + 3, dipole);
}

void large_scf::nuclear_gradient(double* gradient) {
  std::vector<double> g3(3 * static_cast<std::size_t>(n), 0.0);
  qm_reference_gradient_lists(g3.data(), x, z, q, hl.columns.data(), hl.rows.data(), hg.columns.data(),
                              hg.rows.data(), n);
  work.copy(rho);
  work.scale(2.0);
  if (plain) {
    qm_large_plain_core_gradient(g3.data(), work.get(), dl.view(), off.data(), x, z, q, n);
  } else {
    const bool fo = q->options.f_kind == 1;
    qm_large_core_gradient(g3.data(), work.get(), dl.view(), off.data(), x, z, q, n, !fo);
    if (fo) third_set_gradient(g3.data(), work);
  }
  const int* cols = dl.columns.data();
  const int* rows = dl.rows.data();
  qm_switch_blocks_gradient(g3.data(), D.get(), D.get(), x, radii.data(), off.data(), w, 2.0 * p1, cols, rows, n, -1);
  qm_switch_blocks(G.get(), D.get(), nullptr, x, radii.data(), off.data(), w, -p1, cols, rows, n, -1);
  qm_switch_blocks_gradient(g3.data(), P.get(), G.get(), x, radii.data(), off.data(), w, 2.0, cols, rows, n, 1);
  qm_switch_blocks_gradient(g3.data(), rho.get(), Fsw.get(), x, radii.data(), off.data(), w, 2.0, cols, rows, n, 1);
  if (two_e) {
    // Pair tensors with the deviation blocks Dd (Coulomb) and the alpha
    // deviation (exchange), charge blocks with the total diagonal blocks
    // and the squares of the alpha deviation.
    qm_grad_2e_sparse_args a;
    a.gradient = g3.data();
    a.blocks = Dd.get();
    a.pos = x;
    a.z = z;
    a.q = q;
    a.nbr_cols = hg.columns.data();
    a.nbr_start = hg.rows.data();
    a.natoms = n;
    a.pair_cols = dl.columns.data();
    a.pair_start = dl.rows.data();
    // The short-range forms (direct 2 and above) take off the bare
    // multipole part with the moments of Dd.
    const int sign = sr ? -1 : 1;
    if (sr) far_moments(Dd);
    qm_coulomb_gradient_signed(a, moments.data(), orders.data(), sign);
    a.pair_cols = xl.columns.data();
    a.pair_start = xl.rows.data();
    qm_coulomb_gradient_signed(a, moments.data(), orders.data(), sign);
    a.blocks = rdev.get();
    a.pair_cols = dl.columns.data();
    a.pair_start = dl.rows.data();
    if (kx != 0.0) qm_grad_2e_sparse_exchange(a, exchange_gradient_weight * kx);
    qm_diag_blocks_add_diag_vector(Dd.get(), q0.data(), off.data(), n, 1.0);
    qm_charge_block_gradient_signed(g3.data(), Dd.get(), x, z, q, cols, rows, n, sign);
    qm_charge_block_gradient_signed(g3.data(), Dd.get(), x, z, q, xl.columns.data(), xl.rows.data(), n, sign);
    qm_diag_blocks_add_diag_vector(Dd.get(), q0.data(), off.data(), n, -1.0);
    if (kx != 0.0) qm_pair_coupling_grad_squared(g3.data(), rdev.get(), x, z, q, cols, -2.0 * kx, rows, n);
    if (far) far_gradient(g3.data());
    if (second) second_set_gradient(g3.data());
  }
  message(g3.data(), 3 * n, MSG_DOUBLE, 0, '+');
  if (!run_state.master) return;
  double gmax = 0.0;
  for (int i = 0; i < n; ++i)
    gmax = std::max(gmax, std::sqrt(g3[3 * i] * g3[3 * i] + g3[3 * i + 1] * g3[3 * i + 1] + g3[3 * i + 2] * g3[3 * i + 2]));
  std::copy(g3.begin(), g3.end(), gradient);
  std::printf(" gmax = %10.8lf\n", gmax);
  std::fflush(stdout);
}

void large_scf::write_record(const char* record, int have_start) {
  (void)have_start;
  record_header h;
  h.n = n;
  h.local = dl.size();
  h.global = run_state.master ? dg.size() : 0;
  h.master = run_state.master ? 1 : 0;
  h.doubles = static_cast<std::int64_t>(D.data.size());
  const std::int64_t bytes = static_cast<std::int64_t>(sizeof h) + 4LL * (n + 1) + 4LL * h.local +
                             (h.master ? 4LL * (n + 1) + 8LL * h.global : 0) + 8LL * h.doubles;
  // The previous record is replaced when it is the top record of the store
  // or large enough to be overwritten in place; a smaller one below other
  // records stays (the next call then starts from it).
  if (rec_exists(record)) {
    record_header old;
    rec_read(record, 0, &old, sizeof old);
    if (rec_on_top(record)) {
      rec_free(record);
    } else if (old.capacity >= bytes) {
      h.capacity = old.capacity;
    } else {
      return;
    }
  }
  if (h.capacity == 0) {
    h.capacity = bytes;
    rec_alloc(record, bytes);
  }
  std::int64_t pos = 0;
  rec_write(record, pos, &h, sizeof h);
  pos += sizeof h;
  rec_write(record, pos, dl.rows.data(), 4LL * (n + 1));
  pos += 4LL * (n + 1);
  rec_write(record, pos, dl.columns.data(), 4LL * h.local);
  pos += 4LL * h.local;
  if (h.master) {
    rec_write(record, pos, dg.rows.data(), 4LL * (n + 1));
    pos += 4LL * (n + 1);
    rec_write(record, pos, dg.columns.data(), 4LL * h.global);
    pos += 4LL * h.global;
    rec_write(record, pos, d_own.data(), 4LL * h.global);
    pos += 4LL * h.global;
  }
  rec_write(record, pos, D.data.data(), 8LL * h.doubles);
}

} // namespace

bool qm_scf_large(double* energy, double* gradient, double* dipole, const double* coordinates,
                  const int* atomic_numbers, const qmdata_rec* params, const qmctrl_rec& control,
                  const char* record_name, int n_atoms, int charge, int multiplicity, int open_shell,
                  int have_start) {
  // Refusals before any work, on every process alike.
  if (open_shell) refuse("open shells are not available in the large-system SCF (use restrict 1 or theory QM_N3)");
  const int model = params->options.model;
  // The functional is the energy of the self-consistent models over a
  // purified first-set density: the core-orbital model (-1), the density
  // and charge models (below -1) and the second-order correction (4) need
  // orbitals or block solvers of their own.
  if (model < 0 || model > 3) {
    char text[240];
    std::snprintf(text, sizeof text,
                  "model %d is not a model of the large-system SCF, which minimises the energy of models 0 to 3 "
                  "over a purified first-set density (use theory QM)",
                  model);
    refuse(text);
  }
  const bool second = model >= 1 && has_second_set(atomic_numbers, params, n_atoms);
  // Model 1 takes the second set into its orbital space; here the density
  // lives on the first set and a second set enters only by folding.
  if (second && model == 1)
    refuse("model 1 puts its orbitals over both function sets, but the large-system SCF keeps its density on the "
           "first set and folds the second set in (models 2 and 3): use model 2 or 3, or theory QM");
  // The three-body reference terms visit every atom triple (the form terms
  // have no cut-off); the sparse lists hold pairs only.
  if (params->options.e_kind != 0)
    refuse("the set has three-body reference terms (e kind of the m line), which the large-system SCF does not "
           "take: use theory QM or QM_N3");
  if (control.iterations[0] < 1) refuse("iterations must be at least 1: no energy or gradient without one");
  if (!(control.distance[0] > 0.0) || control.distance[1] < 0.0 || control.distance[1] > control.distance[0])
    refuse("distance needs a cut-off above 0 and a switching width from 0 to the cut-off");
  const std::string core_fault =
      qm_core_records_fault(params, atomic_numbers, n_atoms, model == 0 && params->options.d_flag);
  if (!core_fault.empty()) refuse(core_fault.c_str());
  large_scf s;
  // The `d` option sets the core matrix of model 0 alone; models 1 to 3
  // read it only for their start orbitals, which this SCF does not have.
  s.plain = model == 0 && params->options.d_flag ? 1 : 0;
  // Models 1 to 3 add the two-electron terms; the exchange weight is that
  // of the dense SCF (1 for model 1, the set's scale for models 2 and 3,
  // none without the exchange option).
  s.two_e = model >= 1 ? 1 : 0;
  s.kx = params->options.k_flag ? (model == 1 ? 1.0 : params->options.k_scale) : 0.0;
  // Models 2 and 3 fold the second set in, by the plain and the
  // shell-normalised mixing, with the set's shift of the level gaps.
  s.second = second ? 1 : 0;
  s.normalised = model == 3 ? 1 : 0;
  s.sigma = params->f0;
  s.setup(coordinates, atomic_numbers, params, control, n_atoms, charge, multiplicity);
  s.start_density(record_name, have_start);
  s.chemical_potential();
  timer_op("SCF", '0');
  timer_op("SCF", '-');
  const double start = run_wall_time();
  bool converged = s.iterate(energy);
  // The functional does not hold the electron count: when a level of the
  // Fock matrix lies on the wrong side of mu the density gains or loses
  // whole electrons and still converges, to the energy of another charge.
  // mu then moves into the gap of the converged Fock matrix, a few times
  // at most (with the two-electron terms the levels move with the
  // density). The traces are complete on every process, so all take the
  // same branches and stop alike.
  for (int moves = 0; moves < 3 && std::fabs(s.last_electrons - s.nalpha) > 0.5; ++moves) {
    if (!s.place_chemical_potential()) break;
    converged = s.iterate(energy);
  }
  if (s.no_gap && std::fabs(s.last_electrons - s.nalpha) > 0.5) {
    char text[260];
    std::snprintf(text, sizeof text,
                  "the density holds %.4f electrons per spin instead of %d, and levels %d and %d of the Fock matrix "
                  "leave no gap (%.6f, %.6f): no closed shell for this charge",
                  s.last_electrons, s.nalpha, s.nalpha, s.nalpha + 1, s.gap_levels[0], s.gap_levels[1]);
    refuse(text);
  }
  // mu lay between the two levels and the density still took another
  // count: the cut-off cannot resolve so small a gap.
  if (std::fabs(s.last_electrons - s.nalpha) > 0.5) {
    char text[360];
    std::snprintf(text, sizeof text,
                  "the density holds %.4f electrons per spin instead of %d (a level crossed the chemical potential "
                  "%.6f, set between levels %d and %d at %.6f and %.6f): the density cut-off %g does not hold this "
                  "count; a larger distance, or theory QM, resolves a small gap",
                  s.last_electrons, s.nalpha, s.mu, s.nalpha, s.nalpha + 1, s.moved_levels[0], s.moved_levels[1],
                  control.distance[0]);
    refuse(text);
  }
  const double wall = run_wall_time() - start;
  timer_op("SCF", '+');
  timer_op("SCF", 'r');
  s.report_work(wall);
  s.dipole_moment(dipole);
  s.nuclear_gradient(gradient);
  if (record_name) s.write_record(record_name, have_start);
  if (run_state.master && !converged) {
    std::printf(" not converged: largest gradient element %.3e after %d evaluations (threshold %.3e)\n",
                s.last_gradient, control.iterations[0], control.convergence[0]);
    std::fflush(stdout);
  }
  return converged;
}

} // namespace talvero
