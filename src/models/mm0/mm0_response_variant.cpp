// Model 2 of MM0, the response model, as named phases over one state.
#include "models/mm0/mm0_charge_functions.hpp"
#include "models/mm0/mm0_pair_charge.hpp"
#include "models/mm0/mm0_polar_blocks.hpp"
#include "models/mm0/mm0_qeq.hpp"
#include "models/mm0/mm0_response_model.hpp"
#include "models/mm0/mm0_response_terms.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

int block_components_response_variant(int L) { return L > 0 ? (L + 1) * (L + 1) - 1 : 0; }

std::size_t packed_response_variant(std::size_t i, std::size_t j) {
  return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i;
}

double dot_response_variant(const double* a, const double* b, int n) {
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += a[i] * b[i];
  return s;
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
  // The charge model: transfer matrix, Coulomb and hardness matrix,
  // reference charges and potentials.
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

  // The pair charge-transfer loop over the molecule's lists; the atoms'
  // bond-number sums bound its direct transfer.
  mm0_pair_charge_args pair_args() const {
    mm0_pair_charge_args a;
    a.coords = c.coords;
    a.types = types.data();
    a.klist = c.klist;
    a.kmult = c.kmult;
    a.charges = bsum.data();
    a.params = p;
    a.K = c.K;
    a.n = n;
    return a;
  }

  // The polarisability blocks at the relaxed charges.
  mm0_polar_args polar_args() {
    mm0_polar_args a;
    a.charges = st.q();
    a.coords = c.coords;
    a.types = types.data();
    a.levels = levels.data();
    a.params = p;
    a.n = n;
    return a;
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
    // The pair charge transfer: O, and its shifts of q0, chi0 and the
    // hardnesses.
    std::vector<double> deta(n, 0.0);
    mm0_pair_charge_args pc = pair_args();
    pc.pair_matrix = O.data();
    pc.charge_vector = q0.data();
    pc.linear = chi0.data();
    pc.quadratic = deta.data();
    mm0_pair_charge_terms(pc);
    for (int i = 0; i < n; ++i) A[packed_response_variant(i, i)] += deta[i];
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
    if (P > 0) {
      mm0_polar_args pa = polar_args();
      pa.blocks = alpha.data();
      pa.dblocks = alpha1.data();
      pa.ddblocks = alpha2.data();
      mm0_polar_blocks(pa);
    }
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
    // The pair charge transfer with the weights of O, q0, chi0 and the
    // hardnesses.
    std::vector<double> Bz(st.Bz), Vy(st.Vy), S(st.S), Bv(st.Bv);
    mm0_pair_charge_args pc = pair_args();
    pc.gradient = gradient;
    pc.hessian = c.hessian;
    pc.pair_matrix = Bz.data();
    pc.charge_vector = Vy.data();
    pc.linear = S.data();
    pc.quadratic = Bv.data();
    mm0_pair_charge_terms(pc);
    // The polarisability blocks with dE/d alpha at fixed charges.
    if (P > 0) {
      mm0_polar_args pa = polar_args();
      pa.gradient = gradient;
      pa.hessian = c.hessian;
      pa.blocks = Ea.data();
      mm0_polar_blocks(pa);
    }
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
      const int m = block_components_response_variant(levels[j]);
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

  // The pair charge transfer's coordinate derivatives: of q0 and chi0, of
  // O applied to chi, y, W and Vc, of the hardnesses applied to q and dw.
  void pair_rows() {
    const std::size_t m = n3 * n;
    std::vector<double> cyw(st.cyw), qdw(st.qdw), D(4 * m, 0.0), Bqd(2 * m, 0.0);
    mm0_pair_charge_args pc = pair_args();
    pc.d_delta = d.L0.data();
    pc.d_linear = d.Lc.data();
    pc.linear = cyw.data();
    pc.s_columns = D.data();
    pc.o = 4;
    pc.charge_vector = qdw.data();
    pc.d_quadratic = Bqd.data();
    pc.m = 2;
    mm0_pair_charge_terms(pc);
    for (std::size_t k = 0; k < m; ++k) {
      d.Dc[k] += D[k];
      d.Dy[k] += D[m + k];
      d.Dw[k] += D[2 * m + k];
      d.Dv[k] += D[3 * m + k];
      d.Bq[k] += Bqd[k];
      d.Bd[k] += Bqd[m + k];
    }
  }

  // Second derivatives by coordinates, field and point charges through the
  // induced multipoles and the charges.
  void second_derivatives() {
    if (!(second || points_response)) return;
    const int nrp = n + nr;
    mm0_polarisation_rows rows;
    std::vector<double> Gx(n3 * n, 0.0);
    multipole_rows(rows, Gx);
    if (P > 0) {
      // The coordinate rows of the blocks: -(d alpha) F and -(d alpha) Zf,
      // and the explicit mixed terms of dE/d alpha.
      std::vector<double> FZ(2 * static_cast<std::size_t>(P)), dA(2 * n3 * P, 0.0);
      std::copy(mp.F.begin(), mp.F.end(), FZ.begin());
      std::copy(mp.pol.Zf.begin(), mp.pol.Zf.end(), FZ.begin() + P);
      mm0_polar_args pa = polar_args();
      pa.blocks = Ea.data();
      pa.contraction = dA.data();
      pa.columns = FZ.data();
      pa.ncolumns = 2;
      pa.mixed = second ? Gx.data() : nullptr;
      mm0_polar_blocks(pa);
      const std::size_t m = n3 * P, row0 = static_cast<std::size_t>(n) * P;
      for (std::size_t k = 0; k < m; ++k) {
        rows.Aq[row0 + k] = -dA[k];
        rows.Az[row0 + k] = -dA[m + k];
      }
    }
    std::vector<double> Hp(static_cast<std::size_t>(nrp) * (nrp + 1) / 2, 0.0);
    mm0_polarisation_second_derivatives(Hp.data(), rows, mp.pol, alpha.data(),
                                        mp.T.empty() ? nullptr : mp.T.data(), levels.data(), n);
    // Charges by charges, with alpha'' traced with dE/d alpha; the other
    // rows by the charges.
    std::vector<double> tr(n, 0.0);
    if (P > 0) mm0_block_trace(tr.data(), Ea.data(), alpha2.data(), levels.data(), n);
    for (int i = 0; i < n; ++i) {
      d.Ai[packed_response_variant(i, i)] += tr[i];
      for (int j = 0; j <= i; ++j) d.Ai[packed_response_variant(i, j)] += Hp[packed_response_variant(i, j)];
    }
    for (int r = 0; r < nr; ++r)
      for (int j = 0; j < n; ++j)
        d.Gm[static_cast<std::size_t>(r) * n + j] =
            Hp[packed_response_variant(n + r, j)] + (r < 3 * n ? Gx[static_cast<std::size_t>(r) * n + j] : 0.0);
    mm0_response_charge_rows(d, st, mol);
    pair_rows();
    if (points_response)
      for (int k = 0; k < B; ++k)
        for (int i = 0; i < n; ++i)
          d.Lc[static_cast<std::size_t>(3 * n + 3 + k) * n + i] +=
              Vq[static_cast<std::size_t>(k) * n + i];
    std::vector<double> H(static_cast<std::size_t>(nr) * (nr + 1) / 2, 0.0);
    for (int a = 0; a < nr; ++a)
      for (int b = 0; b <= a; ++b) H[packed_response_variant(a, b)] = Hp[packed_response_variant(n + a, n + b)];
    mm0_charge_second_derivatives(H.data(), d, st, O.data(), A.data());
    const int f0 = 3 * n, z0 = 3 * n + 3;
    if (c.hessian)
      for (int a = 0; a < 3 * n; ++a)
        for (int b = 0; b <= a; ++b) c.hessian[packed_response_variant(a, b)] += H[packed_response_variant(a, b)];
    if (c.dipole_derivs)
      for (int i = 0; i < 3 * n; ++i)
        for (int a = 0; a < 3; ++a) c.dipole_derivs[3 * i + a] += H[packed_response_variant(f0 + a, i)];
    if (c.polarisability)
      for (int a = 0; a < 3; ++a)
        for (int b = 0; b <= a; ++b) c.polarisability[packed_response_variant(a, b)] = H[packed_response_variant(f0 + a, f0 + b)];
    if (points_response)
      for (int k = 0; k < B; ++k)
        for (int l = 0; l <= k; ++l) c.point_response[packed_response_variant(k, l)] = H[packed_response_variant(z0 + k, z0 + l)];
  }

  void outputs() {
    *c.energy = energy;
    if (c.dipole) std::copy(dipole, dipole + 3, c.dipole);
    for (int k = 0; k < B; ++k)
      c.potentials[k] = dot_response_variant(Vq.data() + static_cast<std::size_t>(k) * n, st.S.data(), n) +
                        dot_response_variant(Vm.data() + static_cast<std::size_t>(k) * P, mp.pol.R.data(), P);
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
