// Large-system SCF of the QM model: set-up, density minimisation, nuclear
// gradient and the per-process start record.
#include "models/qm_scale/qm_scf_large.hpp"

#include "models/qm_large/qm_partition_atoms.hpp"
#include "models/qm_large/qm_pattern_algebra.hpp"
#include "models/qm_large/qm_purify_density.hpp"
#include "models/qm_large/qm_sparse_exchange.hpp"
#include "models/qm_large/qm_sparse_multiply.hpp"
#include "models/qm_large/qm_terms_reference.hpp"
#include "models/qm_kernels/qm_core_matrix.hpp"
#include "models/qm_model/qm_setup.hpp"
#include "models/qm_model/qm_sparse_blocks.hpp"
#include "models/qm_scf/qm_atom_charges.hpp"
#include "models/qm_scale/qm_scale_core.hpp"
#include "models/qm_scale/qm_switch_blocks.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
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
  void lay_out(const int* off, const qm_pair_pattern& p) {
    data.assign(static_cast<std::size_t>(qm_block_layout(nullptr, off, off, p, 0)), 0.0);
    table.assign(static_cast<std::size_t>(p.row_offsets[p.n]) + 1, nullptr);
    table[0] = data.data();
    if (p.row_offsets[p.n] > 0) qm_block_layout(table.data(), off, off, p, 0);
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

[[noreturn]] void refuse(const char* text) {
  if (run_state.master) {
    std::printf("\n QM_N2: %s\n", text);
    std::fflush(stdout);
  }
  run_stop_all();
}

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
  pattern dg, ddg, hg, dl, ddl, ddf, hl;
  ints d_own, dd_own, h_own;
  blocks H, D, P, P2, P3, rho, F, G, T, X, Xp, Xs, HX, PX, A1, M2, Delta, Fsw, work;
  double e0 = 0.0, last_energy = 0.0, mu = 0.0;

  qm_distributed_matrix sym_d(blocks& b) { return {b.get(), dl.view(), dg.view(), d_own.data()}; }
  qm_distributed_matrix sym_dd(blocks& b) { return {b.get(), ddl.view(), ddg.view(), dd_own.data()}; }
  qm_distributed_matrix full_dd(blocks& b) { return {b.get(), ddf.view(), ddg.view(), dd_own.data()}; }
  // Products and the traffic they made (this process).
  long long products = 0, product_bytes = 0, product_messages = 0;
  int evaluations = 0, inner_steps = 0;
  void mul(blocks& W, const pattern& wp, const qm_distributed_matrix& A, const qm_distributed_matrix& B, double a,
           int oa, int ob) {
    const qm_exchange_counts before = qm_exchange_traffic();
    qm_sparse_multiply(A, B, W.get(), wp.view(), off.data(), off.data(), off.data(), a, oa, ob);
    ++products;
    product_bytes += qm_exchange_traffic().bytes - before.bytes;
    product_messages += qm_exchange_traffic().messages - before.messages;
  }
  void report_work(double wall);
  double dot(blocks& Y, blocks& X_) {
    double s = 0.0;
    qm_sparse_dot_distributed(&s, Y.get(), sym_d(X_), off.data(), off.data(), dl.view(), 0);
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

  void chemical_potential();
  void setup(const double* coords, const int* zz, const qmdata_rec* qq, const qmctrl_rec& ctrl, int natoms,
             int charge, int mult);
  void start_density(const char* record, int have_start);
  double evaluate(int print);
  void hessian_product(blocks& out, blocks& Z);
  void iterate(double* energy);
  void nuclear_gradient(double* gradient);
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
  if (nel < 0 || nbeta < 0 || (nel - mult + 1) % 2 != 0 || nalpha > np) {
    char text[160];
    std::snprintf(text, sizeof text, "charge %d and multiplicity %d do not fit %d valence electrons", charge, mult,
                  static_cast<int>(std::lround(nval)));
    refuse(text);
  }
  // Only a closed shell runs: a restricted doublet has Na != Nb as well.
  if (nalpha != nbeta) refuse("open shells are not available in the large-system SCF (a closed shell is needed)");
  if (run_state.master) {
    std::printf("\n SCF: No=%d,%d N=%d N1=%d\n", nalpha, nbeta, np, 0);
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
  // Patterns: d from the density cut-off, dd = d d, h from the atoms' radii
  // (reference energy and its environment terms).
  radii.assign(static_cast<std::size_t>(n), 0.5 * rc);
  dg = distance_pattern(x, radii.data(), n);
  ddg.rows.assign(static_cast<std::size_t>(n) + 1, 0);
  ddg.columns.assign(static_cast<std::size_t>(qm_pattern_product(nullptr, ddg.rows.data(), dg.view(), dg.view(), nullptr)),
                     0);
  qm_pattern_product(ddg.columns.data(), ddg.rows.data(), dg.view(), dg.view(), nullptr);
  std::vector<double> r0(static_cast<std::size_t>(n));
  if (qm_atom_param_lookup(r0.data(), z, q, n) != 0) refuse("an atom has no parameters (cut-off radius below 0.5)");
  hg = distance_pattern(x, r0.data(), n);
  d_own.assign(dg.columns.size(), 0);
  dd_own.assign(ddg.columns.size(), 0);
  h_own.assign(hg.columns.size(), 0);
  qm_assign_entry_owners(d_own.data(), dg.view(), atom_owner.data(), nproc, 0);
  qm_assign_entry_owners(dd_own.data(), ddg.view(), atom_owner.data(), nproc, 0);
  qm_assign_entry_owners(h_own.data(), hg.view(), atom_owner.data(), nproc, 0);
  dl = owned(dg, d_own, 0);
  ddl = owned(ddg, dd_own, 0);
  ddf = owned(ddg, dd_own, 1);
  hl = owned(hg, h_own, 0);
  if (run_state.master) {
    std::printf("Nrrh=%d\nNrrd=%d\nNrrdd=%d\n", hg.size(), dg.size(), ddg.size());
    std::printf("Nrrv=%8d\n", dl.size());
    std::fflush(stdout);
  }
  for (blocks* b : {&H, &D, &P, &P3, &rho, &F, &G, &X, &Xp, &Xs, &HX, &A1, &Delta, &Fsw, &work})
    b->lay_out(off.data(), dl.view());
  P2.lay_out(off.data(), ddl.view());
  M2.lay_out(off.data(), ddl.view());
  T.lay_out(off.data(), ddf.view());
  PX.lay_out(off.data(), ddf.view());
  // Reference energy over the process's pairs of h, and the core matrix.
  qm_reference_energy_lists(&e0, x, z, q, hl.columns.data(), hl.rows.data(), hg.columns.data(), hg.rows.data(), n);
  message(&e0, 1, MSG_DOUBLE, 0, '+');
  message(&e0, 1, MSG_DOUBLE, 0, 'b');
  qm_large_core_blocks(H.get(), dl.view(), off.data(), x, z, q, n);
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
  qm_purify_args a;
  a.P = D.get();
  a.H = H.get();
  a.P2 = P2.get();
  a.Psave = work.get();
  a.offsets = off.data();
  a.p0 = p0;
  a.d_local = dl.view();
  a.d_global = dg.view();
  a.d_owners = d_own.data();
  a.dd_local = ddl.view();
  a.dd_global = ddg.view();
  a.dd_owners = dd_own.data();
  a.electrons = nalpha;
  a.functions = np;
  a.size_p = static_cast<std::int64_t>(D.data.size());
  a.size_p2 = static_cast<std::int64_t>(P2.data.size());
  a.max_steps = 24;
  qm_purify_density(a);
}

// The one-electron functional alone does not keep the electron count: with
// every level below zero, a truncated density gains electrons. The levels
// are therefore taken from mu = the midpoint of the mean occupied and the
// mean empty level of the start density (H - mu on the diagonal), and the
// energy gets 2 mu Na back: at an idempotent density of Na electrons it is
// unchanged.
void large_scf::chemical_potential() {
  double occupied = dot(D, H), total = 0.0;
  for (int i = 0; i < n; ++i)
    for (int e = dl.rows[i]; e < dl.rows[i + 1]; ++e) {
      if (dl.columns[e] != i) continue;
      const int m = off[i + 1] - off[i];
      for (int r = 0; r < m; ++r) total += H.table[e][r * m + r];
    }
  message(&total, 1, MSG_DOUBLE, 0, '+');
  message(&total, 1, MSG_DOUBLE, 0, 'b');
  const double mean_occ = nalpha > 0 ? occupied / nalpha : 0.0;
  const double mean_empty = np > nalpha ? (total - occupied) / (np - nalpha) : mean_occ;
  mu = nalpha > 0 && np > nalpha ? 0.5 * (mean_occ + mean_empty) : 0.0;
  qm_sparse_shift_diag(H.get(), off.data(), dl.view(), -mu);
  e0 += 2.0 * mu * nalpha;
  if (run_state.master) {
    std::printf(" mu=%14.8lf\n", mu);
    std::fflush(stdout);
  }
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
  qm_sparse_add_distributed(rho.get(), sym_dd(P2), off.data(), off.data(), dl.view(), 3.0, 0);
  rho.axpy(-2.0, P3);
  switch_trunc(rho);
  const double t2 = dot(P, P);
  double t3 = 0.0;
  qm_sparse_dot_distributed(&t3, P.get(), sym_dd(P2), off.data(), off.data(), dl.view(), 0);
  double t4 = 0.0;
  qm_sparse_dot_distributed(&t4, P2.get(), sym_dd(P2), off.data(), off.data(), ddl.view(), 0);
  const double eh = 2.0 * dot(rho, H);
  const double Q = 2.0 * (t2 - 2.0 * t3 + t4);
  // Gradient of tr(rho F) + p0 |P - P^2|^2 by P, F the switched H.
  Fsw.copy(H);
  switch_trunc(Fsw);
  T.zero();
  mul(T, ddf, sym_d(Fsw), sym_d(P), 1.0, 0, 0);
  G.zero();
  qm_sparse_add_distributed(G.get(), full_dd(T), off.data(), off.data(), dl.view(), 3.0, 1);
  qm_sparse_add_distributed(G.get(), full_dd(T), off.data(), off.data(), dl.view(), 3.0, -1);
  mul(G, dl, sym_d(Fsw), sym_dd(P2), -2.0, 0, 0);
  mul(G, dl, sym_dd(P2), sym_d(Fsw), -2.0, 0, 0);
  mul(G, dl, sym_d(P), full_dd(T), -2.0, 0, 1);
  G.axpy(2.0 * p0, P);
  G.axpy(4.0 * p0, P3);
  qm_sparse_add_distributed(G.get(), sym_dd(P2), off.data(), off.data(), dl.view(), -6.0 * p0, 0);
  switch_trunc(G);
  const double eoa = zone_penalty(G, D);
  sym_diag(G);
  const double g = max_abs(G);
  const double ep = e0 + eh + p0 * Q, e = ep + 2.0 * eoa;
  if (run_state.master && print) {
    std::printf("na=%14.8lf\nQ =%14.8lf\nEH=%14.8lf\nE'=%14.8lf\nEo=%14.8lf\nE =%14.8lf\nG=%10.8lf\n",
                3.0 * t2 - 2.0 * t3 - nalpha, Q, eh, ep, 2.0 * eoa, e, g);
    std::fflush(stdout);
  }
  last_energy = e;
  return g;
}

// out = the response of G to the step Z of D: the Hessian of the functional
// by P between two switches, plus the zone penalty of Z.
void large_scf::hessian_product(blocks& out, blocks& Z) {
  Xs.copy(Z);
  switch_trunc(Xs);
  PX.zero();
  mul(PX, ddf, sym_d(P), sym_d(Xs), 1.0, 0, 0);
  out.zero();
  mul(out, dl, sym_d(A1), full_dd(PX), 1.0, 0, -1);
  mul(out, dl, full_dd(PX), sym_d(A1), 1.0, 1, 0);
  mul(out, dl, sym_dd(M2), sym_d(Xs), 1.0, 0, 0);
  mul(out, dl, sym_d(Xs), sym_dd(M2), 1.0, 0, 0);
  switch_trunc(out);
  qm_switch_blocks(out.get(), Z.get(), nullptr, x, radii.data(), off.data(), w, p1, dl.columns.data(), dl.rows.data(),
                   n, -1);
  sym_diag(out);
}

void large_scf::iterate(double* energy) {
  const double conv = c.convergence[0];
  for (int it = 1;; ++it) {
    const double g0 = evaluate(1);
    if (run_state.master) *energy = last_energy;
    // The pieces of the Hessian of the functional by P (F fixed):
    // A1 = -2F + 2 p0 P, M2 = 3F - 2(FP + PF) + p0 (I - 6P + 4P^2).
    A1.copy(P);
    A1.scale(2.0 * p0);
    A1.axpy(-2.0, Fsw);
    M2.copy(P2);
    M2.scale(4.0 * p0);
    qm_sparse_add_distributed(M2.get(), sym_d(Fsw), off.data(), off.data(), ddl.view(), 3.0, 0);
    qm_sparse_add_distributed(M2.get(), sym_d(P), off.data(), off.data(), ddl.view(), -6.0 * p0, 0);
    qm_sparse_add_distributed(M2.get(), full_dd(T), off.data(), off.data(), ddl.view(), -2.0, 1);
    qm_sparse_add_distributed(M2.get(), full_dd(T), off.data(), off.data(), ddl.view(), -2.0, -1);
    qm_sparse_shift_diag(M2.get(), off.data(), ddl.view(), p0);
    int stop = it >= c.iterations[0] || g0 <= conv ? 1 : 0;
    message(&stop, 1, MSG_INT, 0, 'b');
    if (stop) return;
    double g = g0, xy_prev = 1.0;
    const double target = std::max(conv / 2.0, std::min(g0 / 16.0, 16.0 * g0 * g0));
    Delta.zero();
    for (int k = 0; k < c.iterations[1]; ++k) {
      X.copy(G);
      X.scale(-1.0);
      if (k >= 1) {
        double beta = -2.0 * dot(X, HX) / xy_prev;
        message(&beta, 1, MSG_DOUBLE, 0, 'b');
        X.axpy(beta, Xp);
      }
      hessian_product(HX, X);
      ++inner_steps;
      const double xg = 2.0 * dot(X, G), xy = 2.0 * dot(X, HX), xmax = max_abs(X);
      double cx = -xg / std::max(std::fabs(xy), 1e-300);
      int clipped = 0;
      if (std::fabs(cx) * xmax > 0.125) {
        cx = (cx < 0 ? -0.125 : 0.125) / xmax;
        clipped = 1;
      }
      message(&cx, 1, MSG_DOUBLE, 0, 'b');
      Delta.axpy(cx, X);
      G.axpy(cx, HX);
      const double gn = max_abs(G), xa = max_abs(Delta);
      Xp.copy(X);
      xy_prev = xy;
      int done = gn <= target || xy < 0.0 || clipped || xa > 0.125 ? 1 : 0;
      if (run_state.master) {
        std::printf("xg=%12.8lf\nxy=%12.8lf\ncx=%12.8lf x=%12.8lf\ng=%10.8lf x=%10.8lf\n", xg, xy, cx, cx * xmax, gn,
                    xa);
        std::fflush(stdout);
      }
      message(&done, 1, MSG_INT, 0, 'b');
      g = gn;
      if (done) break;
    }
    (void)g;
    D.axpy(1.0, Delta);
  }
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

void large_scf::nuclear_gradient(double* gradient) {
  std::vector<double> g3(3 * static_cast<std::size_t>(n), 0.0);
  qm_reference_gradient_lists(g3.data(), x, z, q, hl.columns.data(), hl.rows.data(), hg.columns.data(),
                              hg.rows.data(), n);
  work.copy(rho);
  work.scale(2.0);
  qm_large_core_gradient(g3.data(), work.get(), dl.view(), off.data(), x, z, q, n);
  const int* cols = dl.columns.data();
  const int* rows = dl.rows.data();
  qm_switch_blocks_gradient(g3.data(), D.get(), D.get(), x, radii.data(), off.data(), w, 2.0 * p1, cols, rows, n, -1);
  qm_switch_blocks(G.get(), D.get(), nullptr, x, radii.data(), off.data(), w, -p1, cols, rows, n, -1);
  qm_switch_blocks_gradient(g3.data(), P.get(), G.get(), x, radii.data(), off.data(), w, 2.0, cols, rows, n, 1);
  qm_switch_blocks_gradient(g3.data(), rho.get(), Fsw.get(), x, radii.data(), off.data(), w, 2.0, cols, rows, n, 1);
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

void qm_scf_large(double* energy, double* gradient, double* dipole, const double* coordinates,
                  const int* atomic_numbers, const qmdata_rec* params, const qmctrl_rec& control,
                  const char* record_name, int n_atoms, int charge, int multiplicity, int open_shell,
                  int have_start) {
  // Refusals before any work, on every process alike.
  if (open_shell) refuse("open shells are not available in the large-system SCF (use restrict 1 or theory QM_N3)");
  if (params->options.model != 0 || params->options.d_flag)
    run_not_available("two-electron terms and the plain core of the large-system QM SCF (qm_scf_large)");
  if (control.iterations[0] < 1) refuse("iterations must be at least 1: no energy or gradient without one");
  if (!(control.distance[0] > 0.0) || control.distance[1] < 0.0 || control.distance[1] > control.distance[0])
    refuse("distance needs a cut-off above 0 and a switching width from 0 to the cut-off");
  large_scf s;
  s.setup(coordinates, atomic_numbers, params, control, n_atoms, charge, multiplicity);
  s.start_density(record_name, have_start);
  s.chemical_potential();
  timer_op("SCF", '0');
  timer_op("SCF", '-');
  const double start = run_wall_time();
  s.iterate(energy);
  const double wall = run_wall_time() - start;
  timer_op("SCF", '+');
  timer_op("SCF", 'r');
  s.report_work(wall);
  s.nuclear_gradient(gradient);
  if (run_state.master) std::fill(dipole, dipole + 3, 0.0);
  if (record_name) s.write_record(record_name, have_start);
}

} // namespace talvero
