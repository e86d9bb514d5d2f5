// The bond-model energy driver: per-atom sums, the terms in their fixed
// order, the charge equilibration, the gradient by adjoint propagation, and
// the job that stores the results.
#include "models/bond_model/bm_energy.hpp"

#include "models/bond_model/bm_fields.hpp"
#include "models/bond_model/bm_forms.hpp"
#include "models/bond_model/bm_terms.hpp"
#include "models/model_jobs.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "models/record_names.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "report/record_names.hpp"
#include "scf/record_names.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace talvero {

namespace {

constexpr double kKcal = 627.5095515769344;

// The raw total order of a pair, and with sums the sigma correction applied.
double printed_bond_order(const bm_system& m, const double* s, int j, int i) {
  const bmdata_rec* p = m.rec;
  const int tj = m.type[j], ti = m.type[i];
  const int channels = bm_three_channel(p, tj, ti) ? 3 : 1;
  double raw[3];
  bm_pair_decay(raw, m.R + 3 * j, m.R + 3 * i, p->ob[bm_pair(tj, ti)], p->oa[tj], p->oa[ti],
                channels, 0);
  double b = 0;
  for (int c = 0; c < channels; ++c) b += raw[c];
  if (!s) return b;
  double Fs[10], Fp[10];
  bm_bo_corr_pair(Fs, Fp, p->oa[tj], p->oa[ti], p->n[tj][3], p->n[ti][3], b, s[j], s[i],
                  p->ob[bm_pair(tj, ti)].flag, 0);
  return b * Fs[0];
}

} // namespace

void bm_print_sd(const double* s, const bm_system& m) {
  if (s) {
    std::printf("s,d:");
    for (int i = 0; i < m.n; ++i)
      std::printf(" %7.5lf %8.5lf\n", s[i], s[i] - m.rec->n[m.type[i]][3]);
  }
  std::printf("\nb:");
  for (int i = 1; i < m.n; ++i) {
    for (int j = 0; j < i; ++j) std::printf(" %8.6lf", printed_bond_order(m, s, j, i));
    std::printf("\n");
  }
}

void bm_print_s_table(const bm_sums& q, const double* s8, const bm_system& m) {
  std::printf("\n     s        so       sa        sn        sb        sc          s8");
  std::printf("\n");
  for (int i = 0; i < m.n; ++i) {
    const int t = m.type[i];
    double sn[3];
    bm_sf_stair(sn, m.rec->ea[t], m.rec->n[t], 0, 0, q.so[i]);
    std::printf(" %2d %8.6lf %8.6lf %8.6lf %9.6lf %9.6lf %9.6lf %11.6lf\n", m.rec->n[t][0], q.s[i],
                q.so[i], q.sa[i], sn[0], q.sb[i], q.sc[i], s8[i]);
  }
}

namespace {

// Charges that minimise chi.q + q.A q / 2 at total charge Q, their energy,
// and the eigen-decomposition of A that the Hessian's charge response uses.
struct ChargeModel {
  std::vector<double> q, u, V, lambda;
  double E = 0, su = 0;
};

ChargeModel equilibrate(const bm_system& m, double Q) {
  const int n = m.n;
  const std::size_t np = static_cast<std::size_t>(n) * (n + 1) / 2;
  std::vector<double> A(np), chi(n);
  ChargeModel c;
  c.V.resize(static_cast<std::size_t>(n) * n);
  c.lambda.resize(n);
  bm_eq_matrix(A.data(), chi.data(), m);
  eig_jacobi(A.data(), c.V.data(), c.lambda.data(), n, 0);
  if (n > 0 && !(c.lambda[0] > 0)) {
    std::printf(
        "\n bond model: the charge matrix is not positive definite (smallest eigenvalue "
        "%.6e); the charges would not be stationary\n"
        " (its diagonal is the hardness of each atom's type, field 'eta' of the type's 'ua' record; its"
        " couplings the shielded Coulomb terms of the fields 'gamma' and 'cutoff')\n",
        c.lambda[0]);
    // A type without its charge record (electronegativity, hardness and
    // shielding 0) is the likely cause: name it.
    for (int i = 0; i < n; ++i) {
      const double* ua = m.rec->ua[m.type[i]];
      bool first = true;
      for (int j = 0; j < i; ++j) first = first && m.type[j] != m.type[i];
      if (first && std::all_of(ua, ua + 9, [](double v) { return v == 0.0; }))
        std::printf(" the group '$bmdata' has no 'ua %d' record (the charge model of the type of atom %d)\n",
                    m.rec->n[m.type[i]][0], i + 1);
    }
    run_abort();
  }
  // u = A^-1 1 and q0 = -A^-1 chi through the eigenvectors.
  std::vector<double> q0(n, 0.0);
  c.u.assign(n, 0.0);
  for (int k = 0; k < n; ++k) {
    const double* v = c.V.data() + static_cast<std::size_t>(k) * n;
    double v1 = 0, vc = 0;
    for (int i = 0; i < n; ++i) v1 += v[i], vc += v[i] * chi[i];
    for (int i = 0; i < n; ++i) {
      c.u[i] += v[i] * v1 / c.lambda[k];
      q0[i] -= v[i] * vc / c.lambda[k];
    }
  }
  double sq = 0;
  for (int i = 0; i < n; ++i) c.su += c.u[i], sq += q0[i];
  c.q.resize(n);
  if (n == 0) return c;
  const double mu = (Q - sq) / c.su;
  double cq = 0;
  for (int i = 0; i < n; ++i) {
    c.q[i] = q0[i] + mu * c.u[i];
    cq += chi[i] * c.q[i];
  }
  c.E = cq / 2 + Q * mu / 2;
  return c;
}

// y = A^-1 x through the eigen-decomposition.
void apply_inverse(double* y, const double* x, const ChargeModel& c, int n) {
  for (int i = 0; i < n; ++i) y[i] = 0;
  for (int k = 0; k < n; ++k) {
    const double* v = c.V.data() + static_cast<std::size_t>(k) * n;
    double p = 0;
    for (int i = 0; i < n; ++i) p += v[i] * x[i];
    p /= c.lambda[k];
    for (int i = 0; i < n; ++i) y[i] += p * v[i];
  }
}

void print_line(const char* label, double e) {
  std::printf("%s%15.8lf (%13.6lf)\n", label, e, kKcal * e);
}

// The per-atom sums and their adjoints of one evaluation.
template <class T>
struct SumState {
  std::vector<T> work;
  bm_sums_t<T> q;
  T *ds, *dso, *dsa, *dsb, *dsc, *s8, *ds8;

  explicit SumState(std::size_t N) : work(12 * N, T(0)) {
    T* w = work.data();
    q = {w, w + N, w + 2 * N, w + 3 * N, w + 4 * N};
    ds = w + 5 * N, dso = w + 6 * N, dsa = w + 7 * N, dsb = w + 8 * N, dsc = w + 9 * N;
    s8 = w + 10 * N, ds8 = w + 11 * N;
  }
  bm_sums_view_t<T> view() const { return {q.s, q.so, q.sa, s8}; }
};

// The energy terms in their printed order (Eq apart).
template <class T>
struct TermEnergies {
  T E0 = 0, Eb = 0, Ep = 0, Es = 0, Ec = 0, Eu1 = 0, Eu2 = 0, Ey = 0, Ez = 0, Ez2 = 0;
};

// The derivative columns J_q, chain columns C_q (3N x N each) and the
// Hessian by the sums S (6N x 6N) of an analytic Hessian run.
struct HessianWork {
  std::vector<double> work;
  double* J[kBmQuantities];
  double* C[kBmQuantities];
  double* S;
  explicit HessianWork(std::size_t N)
      : work(2 * kBmQuantities * 3 * N * N + kBmQuantities * kBmQuantities * N * N, 0.0) {
    double* w = work.data();
    for (int q = 0; q < kBmQuantities; ++q) {
      J[q] = w + q * 3 * N * N;
      C[q] = w + (kBmQuantities + q) * 3 * N * N;
    }
    S = w + 2 * kBmQuantities * 3 * N * N;
  }
  bm_hessian_sink sink(double* H, int n) const {
    bm_hessian_sink k{H, {}, S, n};
    for (int q = 0; q < kBmQuantities; ++q) k.C[q] = C[q];
    return k;
  }
};

// Sums in dependence order (with their derivative columns in an analytic
// Hessian run), then the energies with their adjoints of the terms in
// `terms` (all in ordinary runs).
template <class T>
TermEnergies<T> energy_phase(SumState<T>& st, const bm_system_t<T>& m,
                             unsigned terms = kBmAllTerms, HessianWork* hw = nullptr) {
  TermEnergies<T> e;
  const bm_hessian_sink* sink = nullptr;
  bm_hessian_sink k{};
  if constexpr (std::is_same_v<T, double>) {
    double* const none[kBmQuantities] = {};
    double* const* J = hw ? hw->J : none;
    bm_raw_bo_sums(st.q.s, J[kBmQs], m);
    bm_bo_sums(st.q.so, st.q.sa, J[kBmQso], J[kBmQsa], st.q.s, J[kBmQs], m);
    bm_weighted_bo_sums(st.q.sb, st.q.sc, J[kBmQsb], J[kBmQsc], st.q.so, st.q.s, J[kBmQso],
                        J[kBmQs], m);
    bm_bo8_sums(st.s8, J[kBmQs8], st.q.s, J[kBmQs], m);
    if (hw) {
      k = hw->sink(nullptr, m.n);
      sink = &k;
    }
  } else {
    (void)hw;
    bm_raw_bo_sums(st.q.s, m);
    bm_bo_sums(st.q.so, st.q.sa, st.q.s, m);
    bm_weighted_bo_sums(st.q.sb, st.q.sc, st.q.so, st.q.s, m);
    bm_bo8_sums(st.s8, st.q.s, m);
  }
  e.E0 = bm_e0_energy(m);
  if (terms & kBmTermEb) e.Eb = bm_eb_energy(st.ds, st.q.s, m);
  if (terms & kBmTermStab) e.Eb += bm_eb_stab_energy(st.dso, st.ds, st.q.so, st.q.s, m);
  if constexpr (std::is_same_v<T, double>) {
    if (terms & kBmTermEp) e.Ep = bm_ep_term(st.dso, st.q.so, m, sink);
    if (terms & kBmTermEs)
      e.Es = bm_es_term(st.dsb, st.dsc, st.dso, st.q.sb, st.q.sc, st.q.so, m, sink);
  } else {
    (void)sink;
    if (terms & kBmTermEp) e.Ep = bm_ep_term(st.dso, st.q.so, m);
    if (terms & kBmTermEs) e.Es = bm_es_term(st.dsb, st.dsc, st.dso, st.q.sb, st.q.sc, st.q.so, m);
  }
  if (terms & kBmTermEc) e.Ec = bm_ec_energy(st.ds8, st.dsa, st.dso, st.ds, st.view(), m);
  if (terms & kBmTermEu) bm_ec_extra_energy(&e.Eu1, &e.Eu2, st.dso, st.ds, st.q.so, st.q.s, m);
  if (terms & kBmTermEy) e.Ey = bm_ey_energy(st.ds, st.q.s, m);
  if (terms & kBmTermEz) bm_ez_energy(&e.Ez, &e.Ez2, st.dso, st.ds, st.q.so, st.q.s, m);
  return e;
}

// Direct gradients of the bond-order terms in `terms` and the adjoints
// carried down through the sums (E0 and the charge model apart).
template <class T>
void bonded_gradient_phase(T* g, SumState<T>& st, const bm_system_t<T>& m,
                           unsigned terms = kBmAllTerms) {
  const bm_sums_view_t<T> v = st.view();
  if (terms & kBmTermEb) bm_eb_gradient(g, st.q.s, m);
  if (terms & kBmTermStab) bm_eb_stab_gradient(g, st.q.so, st.q.s, m);
  if (terms & kBmTermEc) bm_ec_gradient(g, v, m);
  if (terms & kBmTermEu) bm_ec_extra_gradient(g, st.q.so, st.q.s, m);
  if (terms & kBmTermEy) bm_ey_gradient(g, st.q.s, m);
  if (terms & kBmTermEz) bm_ez_gradient(g, st.q.so, st.q.s, m);
  bm_bo8_sums_gradient(g, st.ds, st.ds8, st.q.s, m);
  bm_weighted_bo_sums_gradient(g, st.dso, st.ds, st.dsb, st.dsc, st.q.so, st.q.s, m);
  bm_bo_sums_gradient(g, st.ds, st.dso, st.dsa, st.q.s, m);
  bm_raw_bo_sums_gradient(g, st.ds, m);
}

// The whole gradient: E0, the bond-order terms, and last the explicit
// charge-model gradient at the charges q (added to g).
void gradient_phase(double* g, SumState<double>& st, const bm_system& m, const double* q) {
  bm_e0_gradient(g, m);
  bonded_gradient_phase(g, st, m);
  bm_eq_gradient(g, q, m);
}

// The reference Hessian of the bond-order terms in `terms`, column by
// column: each column is the exact derivative of their analytic gradient
// along one coordinate, carried through every kernel and through the
// per-atom sums by the dual scalar (3N gradient passes). The packed result
// (added to H) is the symmetric part of the 3N x 3N matrix.
void bonded_hessian_dual(double* H, const bm_system& m, unsigned terms) {
  if (terms == 0) return;
  const int n = m.n, n3 = 3 * n;
  const std::size_t N = static_cast<std::size_t>(n);
  std::vector<double> full(static_cast<std::size_t>(n3) * n3);
  std::vector<bm_dual> R(n3), g(n3);
  for (int k = 0; k < n3; ++k) {
    for (int c = 0; c < n3; ++c) R[c] = {m.R[c], c == k ? 1.0 : 0.0};
    const bm_system_t<bm_dual> md{R.data(), m.type, m.rec, n};
    SumState<bm_dual> st(N);
    energy_phase(st, md, terms);
    for (bm_dual& x : g) x = 0;
    bonded_gradient_phase(g.data(), st, md, terms);
    for (int c = 0; c < n3; ++c) full[static_cast<std::size_t>(c) * n3 + k] = g[c].d;
  }
  for (int p = 0; p < n3; ++p)
    for (int c = 0; c <= p; ++c)
      H[static_cast<std::size_t>(p) * (p + 1) / 2 + c] +=
          (full[static_cast<std::size_t>(p) * n3 + c] +
           full[static_cast<std::size_t>(c) * n3 + p]) /
          2;
}

// The charges' response: with G (3N x N) the derivatives of A q by the
// coordinates, H += -G A^-1 G^T + S (G u)(G u)^T, S = 1 / sum(u) (the
// charges follow the coordinates under the fixed total charge).
void charge_response(double* H, const double* G, const ChargeModel& c, int n) {
  const int n3 = 3 * n;
  const std::size_t N = static_cast<std::size_t>(n);
  std::vector<double> W(static_cast<std::size_t>(n3) * N), v(n3);
  for (int a = 0; a < n3; ++a) {
    const double* Ga = G + a * N;
    apply_inverse(W.data() + a * N, Ga, c, n);
    double p = 0;
    for (std::size_t i = 0; i < N; ++i) p += Ga[i] * c.u[i];
    v[a] = p;
  }
  const double S = 1 / c.su;
  for (int a = 0; a < n3; ++a)
    for (int b = 0; b <= a; ++b) {
      const double* Wa = W.data() + a * N;
      const double* Gb = G + b * N;
      double p = 0;
      for (std::size_t i = 0; i < N; ++i) p += Wa[i] * Gb[i];
      H[static_cast<std::size_t>(a) * (a + 1) / 2 + b] += S * v[a] * v[b] - p;
    }
}

// The Hessian blocks of the bond-order terms in `terms` (added to H), given
// the sums with their derivative columns and the adjoints completed by the
// gradient phase: the terms' direct blocks and chain terms, the sums'
// adjoint-weighted second derivatives, and the assembly of the chain terms.
void bonded_hessian_blocks(double* H, SumState<double>& st, HessianWork& hw, const bm_system& m,
                           unsigned terms) {
  const bm_hessian_sink sink = hw.sink(H, m.n);
  const bm_sums_view v = st.view();
  if (terms & kBmTermEb) bm_eb_hessian(sink, st.q.s, m);
  if (terms & kBmTermStab) bm_eb_stab_hessian(sink, st.q.so, st.q.s, m);
  if (terms & kBmTermEc) bm_ec_hessian(sink, v, m);
  if (terms & kBmTermEu) bm_ec_extra_hessian(sink, st.q.so, st.q.s, m);
  if (terms & kBmTermEy) bm_ey_hessian(sink, st.q.s, m);
  if (terms & kBmTermEz) bm_ez_hessian(sink, st.q.so, st.q.s, m);
  bm_bo8_sums_hessian(sink, st.ds8, st.q.s, m);
  bm_weighted_bo_sums_hessian(sink, st.dsb, st.dsc, st.q.so, st.q.s, m);
  bm_bo_sums_hessian(sink, st.dso, st.dsa, st.q.s, m);
  bm_raw_bo_sums_hessian(H, st.ds, m);
  bm_hessian_chain_assembly(H, hw.C, hw.J, hw.S, m.n);
}

// The analytic Hessian of the bond-order terms in `terms` alone (added to
// H): an energy pass of its own with the derivative columns, the gradient
// phase that completes the adjoints, then the Hessian blocks.
void bonded_hessian_analytic(double* H, const bm_system& m, unsigned terms) {
  const std::size_t N = static_cast<std::size_t>(m.n);
  if (N == 0) return;
  HessianWork hw(N);
  SumState<double> st(N);
  energy_phase(st, m, terms, &hw);
  std::vector<double> g(3 * N, 0.0);
  bonded_gradient_phase(g.data(), st, m, terms);
  bonded_hessian_blocks(H, st, hw, m, terms);
}

// The full Hessian from the sums, derivative columns and adjoints of the
// energy and gradient phases: the bond-order terms, the direct E0 and
// charge-model blocks at fixed charges, and the charge response.
void hessian_phase(double* H, SumState<double>& st, HessianWork* hw, const bm_system& m,
                   const ChargeModel& charges) {
  const int n = m.n;
  const std::size_t n3 = 3 * static_cast<std::size_t>(n);
  for (std::size_t k = 0; k < n3 * (n3 + 1) / 2; ++k) H[k] = 0;
  if (hw) bonded_hessian_blocks(H, st, *hw, m, kBmAllTerms);
  bm_e0_hessian(H, m);
  std::vector<double> G(n3 * static_cast<std::size_t>(n), 0.0);
  bm_eq_hessian(H, G.data(), charges.q.data(), m);
  charge_response(H, G.data(), charges, n);
}

// An atom whose element has no 'n' record: named, then the model's stop.
[[noreturn]] void stop_untyped_atom(const int* z, const bmdata_rec* record, int n) {
  for (int i = 0; i < n; ++i)
    if (bm_type_index(record, z[i]) < 0) {
      std::printf("\n bond model: atom %d (Z = %d) has no type: the group '$bmdata' has no 'n'"
                  " record %d\n",
                  i + 1, z[i], z[i]);
      break;
    }
  std::printf("num?\n");
  run_abort();
}

// Whether the molecule has distinct atoms of these types (atoms: the
// molecule's atoms per type).
bool has_atoms(const std::vector<int>& atoms, std::initializer_list<int> types) {
  for (int t : types) {
    int need = 0;
    for (int u : types) need += u == t;
    if (atoms[static_cast<std::size_t>(t)] < need) return false;
  }
  return true;
}

// The types of the molecule that its torsion chains j-l-k-i with an 'ez'
// entry (their own or the wildcard's) pass through, as any of the four
// atoms; companion: whether such an entry has the amplitude of the
// companion sum, whose bond-order Gaussians weigh every chain.
struct TorsionTypes {
  std::vector<char> reached;
  bool companion = false;
};
TorsionTypes torsion_types(const bmdata_rec* record, const std::vector<int>& present, const std::vector<int>& atoms) {
  const int tw = bm_type_index(record, 0);
  TorsionTypes r;
  r.reached.assign(static_cast<std::size_t>(record->ntypes), 0);
  for (int tl : present)
    for (int tk : present)
      for (int ti : present)
        for (int tj : present) {
          const double* ez = bm_ez_chain_entry(record, tw, tj, tl, tk, ti);
          if (!ez || !has_atoms(atoms, {tj, tl, tk, ti})) continue;
          for (int t : {tj, tl, tk, ti}) r.reached[static_cast<std::size_t>(t)] = 1;
          r.companion = r.companion || ez[4] != 0;
        }
  return r;
}

// The records the model reads for the types and type pairs of the molecule
// whose default 0 switches no term off but leaves it without a meaning (the
// writer writes them for every type and pair): 'oa' (a zero record makes
// every bond-order correction 1/4), 'ea' (the atom energies), 'eb' (the
// bond energies) and 'ob' whose channels need a decay constant and an
// exponent (with either 0 the raw bond order exp(-k (r/r0)^p) is the same at
// any distance, so that far-apart atoms stay bonded); 'ac' of a centre type
// of the angles with an 'ec' amplitude and 'az' of every type a torsion
// chain with an 'ez' entry passes through, its outer atoms' types too (the
// bond-order Gaussians of the angle sums and of the torsions' companion sum
// are means over a bond's types: one of centre and width 0 weighs every far
// pair, angle and chain). The records the writer leaves out when they are 0
// ('ub', 'ec', 'ey', 'ez') switch their terms off. Each fault is named with
// its atom and type, then the model's stop.
void require_records(const int* z, const int* type, const bmdata_rec* record, int n) {
  auto zero = [](const double* v, int count) { return std::all_of(v, v + count, [](double x) { return x == 0.0; }); };
  auto stop_type = [](const char* word, int zt, int atom, const char* what) {
    std::printf("\n bond model: atom %d (type %d): the group '$bmdata' has no '%s %d' record (%s)\n", atom + 1, zt,
                word, zt, what);
    run_abort();
  };
  auto stop_pair = [](const char* word, int za, int zb, int atom_a, int atom_b, const char* what) {
    std::printf("\n bond model: atoms %d and %d: the group '$bmdata' has no '%s %d %d' record (%s)\n", atom_a + 1,
                atom_b + 1, word, std::min(za, zb), std::max(za, zb), what);
    run_abort();
  };
  const int T = record->ntypes;
  std::vector<int> first(static_cast<std::size_t>(T), -1), atoms(static_cast<std::size_t>(T), 0);
  for (int i = 0; i < n; ++i) {
    if (first[static_cast<std::size_t>(type[i])] < 0) first[static_cast<std::size_t>(type[i])] = i;
    ++atoms[static_cast<std::size_t>(type[i])];
  }
  auto present = [&](int t) { return first[static_cast<std::size_t>(t)] >= 0; };
  std::vector<int> types;
  for (int t = 0; t < T; ++t)
    if (present(t)) types.push_back(t);
  // A Gaussian of the record that a term of the molecule uses: one the
  // reader took (w c^2 above the bound) or centre and width 0.
  auto stop_gaussian = [](const char* word, int zt, int atom, const char* which, const double* v, int c, int w,
                          const char* centre, const char* width, const std::string& user) {
    if (bm_far_gaussian(v[c], v[w])) return;
    std::printf("\n bond model: atom %d (type %d): %s of the record '%s %d' of '$bmdata' (%s): %s\n", atom + 1, zt,
                which, word, zt, user.c_str(), bm_far_gaussian_refusal(centre, v[c], width, v[w]).c_str());
    run_abort();
  };
  const TorsionTypes torsions = torsion_types(record, types, atoms);
  for (int t : types) {
    const int a = first[static_cast<std::size_t>(t)], zt = record->n[t][0];
    if (zero(record->oa[t], 10)) stop_type("oa", zt, a, "the bond-order correction of the type");
    if (zero(record->ea[t], 12)) stop_type("ea", zt, a, "the atom energy and one-centre terms of the type");
    // Angles u-t-v of the molecule's types: the first with each amplitude.
    const double* angle[3] = {nullptr, nullptr, nullptr};
    int outer[3][2] = {};
    for (int u : types)
      for (int v : types) {
        const double* ec = record->ec[bm_ec_index(record, u, t, v)];
        if (!has_atoms(atoms, {u, t, v})) continue;
        for (int k = 0; k < 3; ++k)
          if (ec[k] != 0 && !angle[k]) {
            angle[k] = ec;
            outer[k][0] = record->n[std::min(u, v)][0];
            outer[k][1] = record->n[std::max(u, v)][0];
          }
      }
    if ((angle[0] || angle[1] || angle[2]) && zero(record->ac[t], 14))
      stop_type("ac", zt, a, "the angle terms at the type");
    auto ec_user = [&](int k) {
      return "the angle sums of the record 'ec " + std::to_string(outer[k][0]) + " " + std::to_string(zt) + " " +
             std::to_string(outer[k][1]) + "' use it";
    };
    if (angle[1])
      stop_gaussian("ac", zt, a, "the first angle sum", record->ac[t], 6, 9, "centre", "width", ec_user(1));
    if (angle[2])
      stop_gaussian("ac", zt, a, "the second angle sum", record->ac[t], 10, 13, "centre2", "width2", ec_user(2));
    if (!torsions.reached[static_cast<std::size_t>(t)]) continue;
    if (zero(record->az[t], 5)) stop_type("az", zt, a, "the torsion chains through the type's atoms");
    if (torsions.companion)
      stop_gaussian("az", zt, a, "the torsions' companion sum", record->az[t], 3, 4, "centre", "width",
                    "the 'ez' entries of the molecule's chains with a companion amplitude use it");
  }
  for (int i = 1; i < n; ++i)
    for (int j = 0; j < i; ++j) {
      const int ti = type[i], tj = type[j];
      const int channels = record->n[ti][1] != 0 && record->n[tj][1] != 0 ? 3 : 1;
      const bm_ob_entry& ob = record->ob[bm_pair(ti, tj)];
      if (zero(record->eb[bm_pair(ti, tj)], 12)) stop_pair("eb", z[i], z[j], j, i, "the bond energies of the pair");
      if (zero(ob.v, 9)) stop_pair("ob", z[i], z[j], j, i, "the bond orders of the pair");
      for (int c = 0; c < channels; ++c) {
        if (ob.v[3 + c] != 0 && ob.v[6 + c] != 0) continue;
        std::printf("\n bond model: atoms %d and %d: channel %d of the record 'ob %d %d' of '$bmdata' has decay"
                    " %g and exponent %g: its bond order would be the same at any distance\n",
                    j + 1, i + 1, c + 1, std::min(z[i], z[j]), std::max(z[i], z[j]), ob.v[3 + c], ob.v[6 + c]);
        run_abort();
      }
    }
}

} // namespace

void bm_energy(const bm_outputs& out, const double* positions, const int* z,
               const bmdata_rec* record, double Q, int n, int print) {
  std::vector<int> type(n > 0 ? n : 1);
  if (bm_map_types(type.data(), z, record, n) != 0) stop_untyped_atom(z, record, n);
  require_records(z, type.data(), record, n);
  const bm_system m{positions, type.data(), record, n};
  const std::size_t N = n > 0 ? static_cast<std::size_t>(n) : 0;
  SumState<double> st(N);
  // A Hessian run forms the sums' derivative columns in the same energy pass
  // and reuses its adjoints, so energy and gradient are not evaluated twice.
  std::optional<HessianWork> hw;
  if (out.hessian && N > 0) hw.emplace(N);
  const TermEnergies<double> e = energy_phase(st, m, kBmAllTerms, hw ? &*hw : nullptr);
  if (print) {
    bm_print_sd(nullptr, m);
    bm_print_sd(st.q.s, m);
    bm_print_s_table(st.q, st.s8, m);
  }
  const ChargeModel charges = equilibrate(m, Q);
  const double Eq = charges.E;
  const double E = e.E0 + e.Eb + e.Ep + e.Es + e.Ec + e.Eu1 + e.Eu2 + e.Ey + e.Ez + e.Ez2 + Eq;
  if (print) {
    print_line(" E  = ", E);
    print_line(" E0 = ", e.E0);
    print_line(" Eb = ", e.Eb);
    print_line(" Ep = ", e.Ep);
    print_line(" Es = ", e.Es);
    print_line(" Ec = ", e.Ec);
    print_line("      ", e.Eu1);
    print_line("      ", e.Eu2);
    print_line(" Ey = ", e.Ey);
    print_line(" Ez = ", e.Ez);
    print_line("      ", e.Ez2);
    print_line(" Eq = ", Eq);
  }
  if (out.energy) *out.energy = E;
  if (out.dipole)
    for (int k = 0; k < 3; ++k) out.dipole[k] = 0;
  if (out.polar)
    for (int k = 0; k < 6; ++k) out.polar[k] = 0;
  if (out.gradient) {
    double* g = out.gradient;
    for (std::size_t k = 0; k < 3 * N; ++k) g[k] = 0;
    gradient_phase(g, st, m, charges.q.data());
  } else if (hw) {
    std::vector<double> g(3 * N, 0.0);
    bonded_gradient_phase(g.data(), st, m);
  }
  if (out.hessian) hessian_phase(out.hessian, st, hw ? &*hw : nullptr, m, charges);
  if (out.dipole_x)
    for (std::size_t k = 0; k < 9 * N; ++k) out.dipole_x[k] = 0;
}

void bm_bonded_hessian(double* H, const double* positions, const int* z,
                       const bmdata_rec* record, int n, unsigned terms, bool dual) {
  std::vector<int> type(n > 0 ? n : 1);
  if (bm_map_types(type.data(), z, record, n) != 0) stop_untyped_atom(z, record, n);
  const bm_system m{positions, type.data(), record, n};
  terms &= kBmAllTerms;
  if (dual) {
    bonded_hessian_dual(H, m, terms);
  } else {
    bonded_hessian_analytic(H, m, terms);
  }
}

void bm_fd_check(const double* positions, const int* z, const bmdata_rec* record, double Q, int n,
                 double* gmax_out, double* hmax_out) {
  // The variables are the 3N coordinates and the three field components;
  // the model ignores the field, so its rows are zero on both sides.
  const int n3 = 3 * n, M = n3 + 3;
  const std::size_t packed = static_cast<std::size_t>(M) * (M + 1) / 2;
  std::vector<double> x(positions, positions + n3), g(n3), gp(n3), gm(n3);
  std::vector<double> H(packed, 0.0), Hn(packed, 0.0),
      h3(static_cast<std::size_t>(n3) * (n3 + 1) / 2);
  double E = 0, Ep = 0, Em = 0;
  bm_energy({.energy = &E, .gradient = g.data(), .hessian = h3.data()}, x.data(), z, record, Q, n,
            0);
  for (int p = 0; p < n3; ++p)
    for (int c = 0; c <= p; ++c)
      H[static_cast<std::size_t>(p) * (p + 1) / 2 + c] =
          h3[static_cast<std::size_t>(p) * (p + 1) / 2 + c];
  std::printf("\nE=%18.15lf\n", E);
  const double h = 0x1p-16;
  double gmax = 0, hmax = 0;
  for (int k = 0; k < M; ++k) {
    double num = 0;
    if (k < n3) {
      const double x0 = x[k];
      x[k] = x0 + h;
      bm_energy({.energy = &Ep, .gradient = gp.data()}, x.data(), z, record, Q, n, 0);
      x[k] = x0 - h;
      bm_energy({.energy = &Em, .gradient = gm.data()}, x.data(), z, record, Q, n, 0);
      x[k] = x0;
      num = (Ep - Em) * 32768;
      for (int c = 0; c <= k; ++c)
        Hn[static_cast<std::size_t>(k) * (k + 1) / 2 + c] = (gp[c] - gm[c]) * 32768;
    }
    const double ga = k < n3 ? g[k] : 0;
    std::printf(" g%c=%13.10lf (%13.10lf)\n", "xyz"[k % 3], ga, ga - num);
    gmax = std::fmax(gmax, std::fabs(ga - num));
    std::fflush(stdout);
  }
  for (std::size_t k = 0; k < packed; ++k) {
    Hn[k] -= H[k];
    hmax = std::fmax(hmax, std::fabs(Hn[k]));
  }
  std::printf("H:\n");
  out_print_matrix(H.data(), M, 0, 0);
  std::printf("d:\n");
  out_print_matrix(Hn.data(), M, 0, 0);
  std::printf("gmax=%14.12lf\n", gmax);
  std::printf("hmax=%14.12lf\n", hmax);
  if (gmax_out) *gmax_out = gmax;
  if (hmax_out) *hmax_out = hmax;
}

void bm_evaluate(int mode, int) {
  molecule_rec* mol = mol_load(1, rec::Molecule);
  auto* head = static_cast<char*>(mem(nullptr, 120, 1));
  if (run_state.master) rec_read(rec::bmdata, 0, head, 120);
  message(head, 120, MSG_CHAR, 0, 'b');
  const int nd = reinterpret_cast<bmdata_rec*>(head)->nd;
  auto* record = static_cast<bmdata_rec*>(mem(head, nd, 1));
  if (run_state.master) rec_read(rec::bmdata, 0, record, nd);
  message(record, nd, MSG_CHAR, 0, 'b');
  bm_params_fixup(record);
  // The master evaluates alone: a stop of its evaluation (a charge matrix
  // that is not positive definite) ends the waiting processes with it.
  run_master_alone();
  if (run_state.master) {
    const int n = mol->natom;
    const std::int64_t n3 = 3 * static_cast<std::int64_t>(n);
    const bool second = mode >= 2;
    std::vector<double> grad(n3 > 0 ? n3 : 1), dipole(3);
    std::vector<double> hess(second ? n3 * (n3 + 1) / 2 + 1 : 0), dipole_x(second ? 3 * n3 + 1 : 0);
    double field[3] = {0, 0, 0}, E = 0;
    if (rec_exists(rec::field)) rec_read(rec::field, 0, field, sizeof field); // not used
    bm_energy({.energy = &E,
               .gradient = grad.data(),
               .dipole = dipole.data(),
               .hessian = second ? hess.data() : nullptr,
               .dipole_x = second ? dipole_x.data() : nullptr},
              mol->coords, mol->z, record, mol->frag_charge[0], n, mode < 1);
    // The model has no response to a field: its dipole and dipole
    // derivatives are zero by construction, not results, and are not stored.
    rec_write(rec::Energy, 0, &E, sizeof E);
    rec_write(rec::Gradient, 0, grad.data(), n3 * 8);
    rec_write(rec::Hessian, 0, second ? hess.data() : nullptr, second ? n3 * (n3 + 1) / 2 * 8 : 0);
    if (mode < 0)
      bm_fd_check(mol->coords, mol->z, record, mol->frag_charge[0], n, nullptr, nullptr);
  }
  run_master_done();
  mem(record, 0, -1);
  mem(mol, 0, -1);
}

} // namespace talvero
