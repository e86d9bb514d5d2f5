// Model 2 of MM0, the response model, as named phases over one state.
#include "models/mm0/mm0_charge_functions.hpp"
#include "models/mm0/mm0_qeq.hpp"
#include "models/mm0/mm0_response_model.hpp"
#include "models/mm0/mm0_response_terms.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

// Atom-block columns of the own polarisabilities; bond-entry columns of
// the pair charge transfer; pair columns of the transfer shifts and of the
// neighbour polarisabilities.
constexpr int kCqCol = 2, kH11 = 14, kVh11 = 17, kOvh = 20, kAvh = 21;
constexpr int kQb = 8, kQ0r = 11, kHq0r = 12;
constexpr int kUr = 2, kVr = 3, kBh1 = 10, kCvh3 = 18;

constexpr const char* kPairTransfer =
    "MM0 pair charge-transfer terms of the response model (mm0_pair_charge_terms)";
constexpr const char* kNeighbourPolarisability =
    "MM0 neighbour parts of the polarisability blocks (mm0_polar_blocks)";

int block_components(int L) { return L > 0 ? (L + 1) * (L + 1) - 1 : 0; }

std::size_t packed(std::size_t i, std::size_t j) {
  return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i;
}

double dot(const double* a, const double* b, int n) {
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += a[i] * b[i];
  return s;
}

// The parameters of terms this version does not evaluate, or null.
const char* missing_terms(const mm0data_rec* p) {
  const int T = p->type_count;
  for (int e = 0; e < T * (T + 1) / 2 + p->special_bond_count; ++e) {
    const double* b = p->bond[e].v;
    if (b[kQb] != 0.0 || b[kQ0r] != 0.0 || b[kHq0r] != 0.0) return kPairTransfer;
  }
  for (int e = 0; e < T * T + p->special_pair_count; ++e) {
    const double* q = p->pair[e];
    if (q[kUr] != 0.0 || q[kVr] != 0.0) return kPairTransfer;
    for (int k = kBh1; k <= kCvh3; ++k)
      if (q[k] != 0.0) return kNeighbourPolarisability;
  }
  return nullptr;
}

// The own polarisability blocks of every atom at its charge: per order l
// the charge polarisability on the 2l + 1 diagonal elements, with its
// first and second charge derivatives.
void own_polarisabilities(double* alpha, double* d1, double* d2, const double* q,
                          const int* types, const int* levels, const mm0data_rec* p, int n) {
  std::size_t b = 0;
  for (int i = 0; i < n; ++i) {
    const int m = block_components(levels[i]);
    if (m == 0) continue;
    const std::size_t size = static_cast<std::size_t>(m) * (m + 1) / 2;
    std::fill(alpha + b, alpha + b + size, 0.0);
    std::fill(d1 + b, d1 + b + size, 0.0);
    std::fill(d2 + b, d2 + b + size, 0.0);
    const double* A = p->atom[types[i]];
    for (int l = 1; l <= levels[i]; ++l) {
      double f[3];
      mm0_charge_polarisability(f, l, 2, q[i], A[kH11 + l - 1], A[kVh11 + l - 1], A[kCqCol],
                                A[kAvh], A[kOvh]);
      for (int c = l * l - 1; c < l * l + 2 * l; ++c) {
        const std::size_t k = b + static_cast<std::size_t>(c) * (c + 3) / 2;
        alpha[k] = f[0];
        d1[k] = f[1];
        d2[k] = f[2];
      }
    }
    b += size;
  }
}

// Everything one evaluation keeps between its phases.
struct response_run {
  const mm0_model_call& c;
  const mm0data_rec* p;
  int n, B;
  std::size_t n3;
  double* gradient;
  std::vector<double> own_gradient;
  std::vector<int> types, colon, levels, lists, mults;
  int P = 0, Pa = 0, W = 0;
  std::vector<double> bsum;
  double energy = 0.0, dipole[3] = {0.0, 0.0, 0.0};
  mm0_response_molecule mol;
  mm0_site_args site;
  // The charge model: transfer matrix (zero without pair transfer terms),
  // Coulomb and hardness matrix, reference charges and potentials.
  std::vector<double> O, A, q0, chi0;
  mm0_charge_state st;
  mm0_charge_derivs d;
  std::vector<double> alpha, alpha1, alpha2, Ea;
  mm0_multipole_part mp;
  std::vector<double> Vq, Vm;
  bool second, points_response;
  int nr;

  explicit response_run(const mm0_model_call& call)
      : c(call), p(call.params), n(call.n), B(call.npoints), n3(3 * static_cast<std::size_t>(n)),
        gradient(call.gradient) {
    if (!gradient) {
      own_gradient.assign(n3, 0.0);
      gradient = own_gradient.data();
    }
    second = c.polarisability || c.dipole_derivs || c.hessian;
    points_response = B >= 1 && c.point_response;
    nr = 3 * n + 3 + (points_response ? B : 0);
  }

  // Types, formal charges, levels, interaction lists, bond-number sums;
  // every output cleared.
  void setup() {
    types.assign(n, 0);
    colon.assign(n, 0);
    levels.assign(n, 0);
    mm0_assign_types(types.data(), colon.data(), nullptr, c.z, c.type_names, p, n);
    mm0_multipole_ranks(levels.data(), &P, &Pa, types.data(), p, n);
    W = mm0_build_neighbours(nullptr, nullptr, c.klist, c.kmult, c.coords, types.data(), p, 0,
                             c.K, n);
    lists.assign(static_cast<std::size_t>(n) * W, -1);
    mults.assign(lists.size(), 0);
    if (W > 0)
      mm0_build_neighbours(lists.data(), mults.data(), c.klist, c.kmult, c.coords, types.data(),
                           p, W, c.K, n);
    bsum.assign(n, 0.0);
    mm0_pair_increment_sums(bsum.data(), types.data(), c.klist, c.kmult, p, c.K, n);
    std::fill(gradient, gradient + n3, 0.0);
    if (c.hessian) std::fill(c.hessian, c.hessian + n3 * (n3 + 1) / 2, 0.0);
    if (c.dipole_derivs) std::fill(c.dipole_derivs, c.dipole_derivs + 3 * n3, 0.0);

    mol.coords = c.coords;
    mol.types = types.data();
    mol.colon = colon.data();
    mol.lists = lists.data();
    mol.mults = mults.data();
    mol.width = W;
    mol.klist = c.klist;
    mol.kmult = c.kmult;
    mol.K = c.K;
    mol.bsum = bsum.data();
    mol.field = c.field;
    mol.params = p;
    mol.n = n;
    site.pos = c.coords;
    site.types = types.data();
    site.levels = levels.data();
    site.lists = c.klist;
    site.mults = c.kmult;
    site.nk = c.K;
    site.params = p;
    site.n = n;
  }

  // Reference energies and the geometry-only valence terms.
  void geometry_terms() {
    mm0_atom_reference_energy(&energy, types.data(), p, n);
    mm0_term_args t;
    t.energy = &energy;
    t.gradient = gradient;
    t.hessian = c.hessian;
    t.coords = c.coords;
    t.types = types.data();
    t.params = p;
    t.n = n;
    t.lists = c.klist;
    t.mults = c.kmult;
    t.width = c.K;
    mm0_pair_terms(t);
    t.lists = lists.data();
    t.mults = mults.data();
    t.width = W;
    mm0_angle_terms(t);
    mm0_four_body_terms(t);
  }

  // The charge model's inputs and the relaxed charges.
  void relax_charges() {
    const std::size_t np = static_cast<std::size_t>(n) * (n + 1) / 2;
    q0.assign(n, 0.0);
    chi0.assign(n, 0.0);
    A.assign(np, 0.0);
    O.assign(np, 0.0);
    mm0_response_charge_inputs(q0.data(), chi0.data(), A.data(), mol);
    energy += mm0_relax_charges(st, O.data(), A.data(), q0.data(), chi0.data(), n,
                                "MM0 response model");
  }

  // The higher-order charge energies and the induced multipoles at the
  // relaxed charges, with their charge derivative W.
  void charge_energies_and_multipoles() {
    d.clear(second || points_response ? nr : 0, n);
    mm0_atom_charge_terms(&energy, st.W(), d.Ai.data(), st.q(), types.data(), p, n);
    alpha.assign(Pa, 0.0);
    alpha1.assign(Pa, 0.0);
    alpha2.assign(Pa, 0.0);
    Ea.assign(Pa, 0.0);
    own_polarisabilities(alpha.data(), alpha1.data(), alpha2.data(), st.q(), types.data(),
                         levels.data(), p, n);
    mm0_multipole_setup(mp, site);
    mm0_multipole_evaluate(mp, st.q(), c.field, alpha.data(), st.W());
    energy += mp.pol.energy;
    if (P == 0) return;
    std::vector<double> tr(n);
    mm0_polarisation_block_weights(Ea.data(), mp.pol, mp.F.data(), levels.data(), n);
    mm0_block_trace(tr.data(), Ea.data(), alpha1.data(), levels.data(), n);
    for (int i = 0; i < n; ++i) st.W()[i] += tr[i];
  }

  // The charge response, the gradient and the dipole.
  void first_derivatives() {
    mm0_charge_response(st, O.data(), A.data());
    mm0_response_charge_gradient(gradient, c.hessian, dipole, c.dipole_derivs, st, mol);
    mm0_multipole_gradient(mp, site, st.q(), gradient, c.hessian, dipole);
  }

  // Rows of the interactions of unit charges at the outside points.
  void point_rows() {
    Vq.assign(static_cast<std::size_t>(B) * n, 0.0);
    Vm.assign(static_cast<std::size_t>(B) * P, 0.0);
    for (int k = 0; k < B; ++k)
      mm0_point_potential_row(Vq.data() + static_cast<std::size_t>(k) * n,
                              Vm.data() + static_cast<std::size_t>(k) * P, c.points + 3 * k,
                              c.coords, levels.data(), n);
  }

  // The response rows of the induced multipoles: the charges, the
  // coordinates, the field and the outside points; Gx receives the explicit
  // mixed coordinate-charge terms.
  void multipole_rows(mm0_polarisation_rows& rows, std::vector<double>& Gx) const {
    rows.clear(n + nr, P);
    if (P == 0) return;
    mm0_multipole_rows(rows, second ? Gx.data() : nullptr, mp, site, st.q());
    // Charge rows: alpha'_j on atom j's block applied to F and to Zf.
    std::vector<double> blk(Pa), tmp(P);
    std::size_t b = 0;
    for (int j = 0; j < n; ++j) {
      const int m = block_components(levels[j]);
      if (m == 0) continue;
      const std::size_t size = static_cast<std::size_t>(m) * (m + 1) / 2;
      std::fill(blk.begin(), blk.end(), 0.0);
      std::copy(alpha1.begin() + static_cast<std::ptrdiff_t>(b),
                alpha1.begin() + static_cast<std::ptrdiff_t>(b + size),
                blk.begin() + static_cast<std::ptrdiff_t>(b));
      b += size;
      mm0_block_apply(tmp.data(), blk.data(), mp.F.data(), levels.data(), n);
      for (int k = 0; k < P; ++k) rows.Aq[static_cast<std::size_t>(j) * P + k] = -tmp[k];
      mm0_block_apply(tmp.data(), blk.data(), mp.pol.Zf.data(), levels.data(), n);
      for (int k = 0; k < P; ++k) rows.Az[static_cast<std::size_t>(j) * P + k] = -tmp[k];
    }
    if (points_response)
      std::copy(Vm.begin(), Vm.end(),
                rows.Ab.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(4 * n + 3) * P));
  }

  // Second derivatives by coordinates, field and point charges through the
  // induced multipoles and the charges.
  void second_derivatives() {
    if (!(second || points_response)) return;
    const int nrp = n + nr;
    mm0_polarisation_rows rows;
    std::vector<double> Gx(n3 * n, 0.0);
    multipole_rows(rows, Gx);
    std::vector<double> Hp(static_cast<std::size_t>(nrp) * (nrp + 1) / 2, 0.0);
    mm0_polarisation_second_derivatives(Hp.data(), rows, mp.pol, alpha.data(),
                                        mp.T.empty() ? nullptr : mp.T.data(), levels.data(), n);
    // Charges by charges, with alpha'' traced with dE/d alpha; the other
    // rows by the charges.
    std::vector<double> tr(n, 0.0);
    if (P > 0) mm0_block_trace(tr.data(), Ea.data(), alpha2.data(), levels.data(), n);
    for (int i = 0; i < n; ++i) {
      d.Ai[packed(i, i)] += tr[i];
      for (int j = 0; j <= i; ++j) d.Ai[packed(i, j)] += Hp[packed(i, j)];
    }
    for (int r = 0; r < nr; ++r)
      for (int j = 0; j < n; ++j)
        d.Gm[static_cast<std::size_t>(r) * n + j] =
            Hp[packed(n + r, j)] + (r < 3 * n ? Gx[static_cast<std::size_t>(r) * n + j] : 0.0);
    mm0_response_charge_rows(d, st, mol);
    if (points_response)
      for (int k = 0; k < B; ++k)
        for (int i = 0; i < n; ++i)
          d.Lc[static_cast<std::size_t>(3 * n + 3 + k) * n + i] +=
              Vq[static_cast<std::size_t>(k) * n + i];
    std::vector<double> H(static_cast<std::size_t>(nr) * (nr + 1) / 2, 0.0);
    for (int a = 0; a < nr; ++a)
      for (int b = 0; b <= a; ++b) H[packed(a, b)] = Hp[packed(n + a, n + b)];
    mm0_charge_second_derivatives(H.data(), d, st, O.data(), A.data());
    const int f0 = 3 * n, z0 = 3 * n + 3;
    if (c.hessian)
      for (int a = 0; a < 3 * n; ++a)
        for (int b = 0; b <= a; ++b) c.hessian[packed(a, b)] += H[packed(a, b)];
    if (c.dipole_derivs)
      for (int i = 0; i < 3 * n; ++i)
        for (int a = 0; a < 3; ++a) c.dipole_derivs[3 * i + a] += H[packed(f0 + a, i)];
    if (c.polarisability)
      for (int a = 0; a < 3; ++a)
        for (int b = 0; b <= a; ++b) c.polarisability[packed(a, b)] = H[packed(f0 + a, f0 + b)];
    if (points_response)
      for (int k = 0; k < B; ++k)
        for (int l = 0; l <= k; ++l) c.point_response[packed(k, l)] = H[packed(z0 + k, z0 + l)];
  }

  void outputs() {
    *c.energy = energy;
    if (c.dipole) std::copy(dipole, dipole + 3, c.dipole);
    for (int k = 0; k < B; ++k)
      c.potentials[k] = dot(Vq.data() + static_cast<std::size_t>(k) * n, st.S.data(), n) +
                        dot(Vm.data() + static_cast<std::size_t>(k) * P, mp.pol.R.data(), P);
    if (c.multipoles)
      mm0_pack_site_multipoles(c.multipoles, st.S.data(), mp.pol.R.data(), levels.data(), n);
    if (c.scalar) mm0_sum_c6(c.scalar, types.data(), p, n);
    if (c.print) {
      std::printf(" E=%13.10lf\n", energy);
      mm0_print_type_multipoles(st.S.data(), mp.pol.R.data(), types.data(), levels.data(), p, n);
    }
  }
};

} // namespace

void mm0_model_response(const mm0_model_call& call) {
  if (const char* what = missing_terms(call.params)) run_not_available_alone(what);
  response_run run(call);
  run.setup();
  run.geometry_terms();
  run.relax_charges();
  run.charge_energies_and_multipoles();
  run.first_derivatives();
  run.point_rows();
  run.second_derivatives();
  run.outputs();
}

} // namespace talvero
