// Theory MM_1 on one process: every environment-dependent quantity is
// built with its Cartesian derivative matrix when second derivatives are
// asked for; the energy is assembled from the interaction matrices; the
// chain rule runs backwards through every quantity; the Hessian is
// completed from symmetrised products of quantity derivatives with
// coefficient derivatives.
//
// Derivative matrices: 3N coordinate rows of m values, entry (k, v) at
// k m + v. Coefficient-derivative matrices hold the explicit coordinate
// derivatives in full and the parts that come from the quantities
// themselves by half, since every product is added with its transpose.
#include "models/mm/mm_drivers.hpp"

#include "models/mm/mm_site_report.hpp"
#include "models/mm_terms/mm1_atom_terms.hpp"
#include "models/mm_terms/mm1_charge_transfer.hpp"
#include "models/mm_terms/mm1_environment_pair.hpp"
#include "models/mm_terms/mm1_reference_charges.hpp"
#include "models/mm_terms/mm_angle.hpp"
#include "models/mm_terms/mm_charge_flux.hpp"
#include "models/mm_terms/mm_charge_terms.hpp"
#include "models/mm_terms/mm_coefficient_shifts.hpp"
#include "models/mm_terms/mm_coordination.hpp"
#include "models/mm_terms/mm_electrostatics.hpp"
#include "models/mm_terms/mm_environment.hpp"
#include "models/mm_terms/mm_inverse_sixth.hpp"
#include "models/mm_terms/mm_least_squares.hpp"
#include "models/mm_terms/mm_multipole_pairs.hpp"
#include "models/mm_terms/mm_short_range.hpp"
#include "models/mm_terms/mm_site_conversions.hpp"
#include "models/mm_terms/mm_site_moments.hpp"
#include "models/mm_terms/mm_site_polarisability.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <vector>

namespace talvero {

namespace {

using vec = std::vector<double>;

// A length of zero gives 0, so callers need no special case for molecules without moments or
// polarisable sites.
double dot(const double* a, const double* b, std::size_t n) {
  double s = 0.0;
  for (std::size_t i = 0; i < n; ++i) s += a[i] * b[i];
  return s;
}

// The products run on the tiled kernel; a matrix of `rows` coordinate rows
// of m values is, column-major, the m x rows matrix it is read as.

// out[k][i] += s sum_j P_ij in[k][j] over `rows` rows, P packed symmetric
// of order n.
void packed_apply_rows(double* out, const double* in, const double* P, std::size_t n,
                       std::size_t rows, double s) {
  if (n == 0 || rows == 0) return;
  // The factor 1.0 after s keeps what out already holds, so contributions from several matrices
  // can be accumulated. The 0 that follows selects the packed symmetric form of P.
  const int N = static_cast<int>(n), R = static_cast<int>(rows);
  mat_mult_blocked(P, in, out, N, N, R, s, 1.0, 0, 1, 1);
}

// B row-major nr x nc. Plain: out[k][r] += s sum_c B[r][c] in[k][c] (out
// has nr values per row, in nc); transposed: out[k][c] += s sum_r B[r][c]
// in[k][r].
void dense_apply_rows(double* out, const double* in, const double* B, std::size_t nr,
                      std::size_t nc, std::size_t rows, bool transposed, double s) {
  if (nr == 0 || nc == 0 || rows == 0) return;
  const int r = static_cast<int>(nr), c = static_cast<int>(nc), R = static_cast<int>(rows);
  // Read column-major, the row-major B is already its transpose. The transposed product therefore
  // takes B as stored (flag 1), and the plain product asks the kernel to transpose it (flag -1).
  if (transposed)
    mat_mult_blocked(B, in, out, c, r, R, s, 1.0, 1, 1, 1);
  else
    mat_mult_blocked(B, in, out, r, c, R, s, 1.0, -1, 1, 1);
}

// T (dense rows x rows) += s P Q^T for two rows x m matrices; the Hessian
// takes T + T^T at the end.
void add_product(double* T, const double* P, const double* Q, std::size_t m, std::size_t rows,
                 double s) {
  if (m == 0 || rows == 0) return;
  const int R = static_cast<int>(rows), M = static_cast<int>(m);
  // Each element is the dot product of one row of P with one row of Q. Whether it lands at (k, l)
  // or (l, k) does not matter, because T is used only after adding its transpose.
  mat_mult_blocked(P, Q, T, R, M, R, s, 1.0, -1, 1, 1);
}

// Storage of one evaluation. Derivative matrices stay empty without
// second derivatives.
struct mm1_arrays {
  // A leading d marks a coordinate derivative matrix, a leading g the energy's derivative with
  // respect to the quantity, and dg the derivative matrix of that coefficient.
  vec Cn, gCn, S, gS, dCn, dgCn, dS;
  vec T, gT, Sa, gSa, Sc, gSc, dT, dgT, dSa, dgSa, dSc, dgSc;
  // phi plays the part of a g array for the final charges q, as gb does for qb, the charges before
  // the transfer. hq collects second derivatives by charge, which are diagonal in the atoms, and
  // cq is the offset subtracted from q for the dispersion.
  vec qb, dqb, gb, dgb, q, dq, phi, dphi, hq, cq;
  // F is the coefficient of the moments M, and Fp is the field that induces mu. dFp holds the part
  // of its derivative that comes through q and M, dFpe the explicit coordinate part, and w is -A
  // dFpe.
  vec M, dM, F, dF, mu, dmu, Fp, dFp, dFpe, w;
  // J, K and BMM are packed symmetric, while the other B matrices are rectangular and row-major.
  // dA and d2A break the naming rule: they are derivatives of the blocks A by the atom's charge,
  // not by coordinates.
  vec J, K, BqM, BMM, BqP, BMP, A, dA, d2A, cprime;
};

// One evaluation: the set-up, the quantities and their derivative
// matrices, run phase by phase.
struct mm1_evaluation {
  const mm_driver_mm1_io& io;
  const mm_molecule_view& m;
  mmdata_rec* record;
  mm_driver_setup s;
  mm_term_lists lists{};
  int n = 0;
  std::size_t N = 0, N3 = 0, Q = 0, Q1 = 0, Qt = 0, St = 0;
  // These pointers lead into the vectors of s, so s must not be rebuilt or resized during the
  // evaluation, and a copied object would still point into the original.
  const int* type = nullptr;
  const int* L = nullptr;
  const int* L1 = nullptr;
  const int* Lt = nullptr;
  double* H = nullptr;
  double* grad = nullptr;
  bool deriv = false;
  std::size_t rows = 0;
  double E = 0.0;
  mm1_arrays a;
  std::vector<int> qint; // integer model: the integer charges
  vec qe;                // and the equalised ones, when reported
  vec R, DM, DP;         // dipole operators of charges, moments, induced moments

  // The requested outputs are cleared here because the later phases add to them. For 3 atoms the
  // gradient has 9 entries and the packed Hessian 45.
  mm1_evaluation(const mm_driver_mm1_io& io_, const mm_molecule_view& m_, mmdata_rec* r)
      : io(io_), m(m_), record(r) {
    n = m.n;
    mm_driver_setup_build(s, m, record, false);
    lists = s.lists(m.coords, record);
    N = n;
    N3 = 3 * N;
    Q = s.Q;
    Q1 = s.Q1;
    Qt = s.Qt;
    St = s.St;
    type = s.type.data();
    L = s.L.data();
    L1 = s.L1.data();
    Lt = s.Lt.data();
    H = io.hessian;
    grad = io.gradient;
    // Dipole derivatives need dq, dM and dmu even when no Hessian is wanted, so either request
    // turns the derivative matrices on. H can thus be null while deriv is true.
    deriv = io.hessian || io.dipole_x;
    rows = deriv ? N3 : 0;
    if (io.dipole) std::fill(io.dipole, io.dipole + 3, 0.0);
    if (grad) std::fill(grad, grad + N3, 0.0);
    if (io.polarisability) std::fill(io.polarisability, io.polarisability + 6, 0.0);
    if (io.dipole_x) std::fill(io.dipole_x, io.dipole_x + 3 * N3, 0.0);
    if (H) std::fill(H, H + N3 * (N3 + 1) / 2, 0.0);
  }

  // A quantity of len values (zeroed) and, with second derivatives, its
  // derivative matrix.
  void quantity(vec& v, vec* d, std::size_t len) {
    // At least one element is allocated, so data() is not null for a quantity of length zero. A
    // null pointer passed to the term routines can then mean that the array is not requested.
    v.assign(std::max<std::size_t>(len, 1), 0.0);
    if (d) d->assign(std::max<std::size_t>(rows * len, 1), 0.0);
  }
  // With deriv false this hands the term routines null, and they are run for values alone.
  double* ptr(vec& v) { return deriv ? v.data() : nullptr; }

  // Coordination numbers and the environment moments with their norms.
  void environment() {
    quantity(a.Cn, &a.dCn, N);
    quantity(a.gCn, &a.dgCn, N);
    quantity(a.S, &a.dS, N);
    quantity(a.gS, nullptr, N);
    // The start values must be in Cn before the pair sums are added. The same pair routine is
    // called again in chain_rule with the value arguments null and the gradient arguments set,
    // which runs it backwards.
    mm_coordination_start(a.Cn.data(), type, record, n);
    mm_coordination_mm1(a.Cn.data(), a.S.data(), ptr(a.dCn), ptr(a.dS), nullptr, nullptr, nullptr,
                        nullptr, lists);
    quantity(a.T, &a.dT, Qt);
    quantity(a.gT, &a.dgT, Qt);
    quantity(a.Sa, &a.dSa, St);
    quantity(a.gSa, &a.dgSa, St);
    quantity(a.Sc, &a.dSc, St);
    quantity(a.gSc, &a.dgSc, St);
    {
      // The moments T and Sa come first because the norms Sc below are formed from them. Both
      // steps have a backward counterpart in chain_rule, run in the opposite order.
      mm_environment_io e;
      e.A = a.T.data();
      e.S = a.Sa.data();
      e.dA = ptr(a.dT);
      e.dS = ptr(a.dSa);
      e.Lt = Lt;
      mm_tb_moments_mm1(e, lists);
      mm_tb_norms_io t;
      t.Sc = a.Sc.data();
      t.dSc = ptr(a.dSc);
      t.T = a.T.data();
      t.Sa = a.Sa.data();
      t.dT = ptr(a.dT);
      t.dSa = ptr(a.dSa);
      t.Lt = Lt;
      mm_tb_norms(t, n);
    }
  }

  // Reference charges: the plain model, or the integer charge levels.
  void reference_charges() {
    quantity(a.qb, &a.dqb, N);
    quantity(a.gb, &a.dgb, N);
    quantity(a.cq, nullptr, N);
    // Both branches leave qb and cq filled and dqb at zero: the reference charges are constants,
    // and coordinate dependence enters with the flux terms of the next phase.
    if (record->mq == 0) {
      mm_reference_charges(a.qb.data(), a.cq.data(), type, s.formal.data(), record, n);
    } else {
      vec uq(std::max<std::size_t>(N, 1)), vq(std::max<std::size_t>(N, 1));
      mm_level_parameters(a.cq.data(), uq.data(), vq.data(), type, record, n);
      mm_level_pair_shifts(uq.data(), vq.data(), lists);
      qint.assign(std::max<std::size_t>(N, 1), 0);
      // The pair shifts must already be in uq and vq here, as they influence which integer charges
      // are chosen. A total charge that cannot be reached ends the run, since no later phase could
      // work without charges.
      if (mm_integer_charges(qint.data(), uq.data(), vq.data(), type, record, n,
                             io.total_charge) != 0) {
        std::printf(" mm: the total charge %d cannot be distributed over the atoms' charge"
                    " levels\n", io.total_charge);
        run_abort();
      }
      for (std::size_t i = 0; i < N; ++i) a.qb[i] = qint[i];
      // The equalised charges are only reported: found when asked for.
      if (io.report || io.equalised) {
        qe.assign(std::max<std::size_t>(N, 1), 0.0);
        mm_equalised_charges(qe.data(), uq.data(), vq.data(), n, io.total_charge);
        if (io.equalised) std::copy(qe.begin(), qe.begin() + N, io.equalised);
      }
    }
  }

  // Charge flux, charge transfer and the site moments.
  void charges_and_moments() {
    {
      // The three flux terms add to qb and dqb in place. They read Cn, Sc and T, so the
      // environment phase must be finished.
      mm_bond_flux_io b;
      b.q = a.qb.data();
      b.dq = ptr(a.dqb);
      b.Nw = a.Cn.data();
      b.sigma = a.Sc.data();
      b.dNw = ptr(a.dCn);
      b.dsigma = ptr(a.dSc);
      b.Lt = Lt;
      mm_bond_charge_flux_mm1(b, lists);
      mm_ql_term_io l;
      l.q = a.qb.data();
      l.dq = ptr(a.dqb);
      l.A = a.T.data();
      l.dA = ptr(a.dT);
      l.Lt = Lt;
      mm_ql_term_mm1(l, lists);
      mm_angle_charge_flux_mm1(a.qb.data(), ptr(a.dqb), nullptr, nullptr, nullptr, lists);
    }
    // The transfer reads qb and adds its changes to q, so q has to start as a copy. Keeping both
    // sets lets the chain rule hold separate coefficients for the charges before and after the
    // transfer.
    a.q = a.qb;
    a.dq = a.dqb;
    {
      mm_charge_transfer_io t;
      t.qout = a.q.data();
      t.dqout = ptr(a.dq);
      t.q = a.qb.data();
      t.dq = ptr(a.dqb);
      mm_charge_transfer_mm1(t, lists);
    }
    if (io.charge_sum) *io.charge_sum = std::accumulate(a.q.begin(), a.q.begin() + n, 0.0);

    // Site moments.
    quantity(a.M, &a.dM, Q);
    {
      // The moments depend on the geometry and on Cn but not on the charges, so chain_rule passes
      // F back to gCn and not to gb.
      mm_site_moment_io p;
      p.M = a.M.data();
      p.dM = ptr(a.dM);
      p.n = a.Cn.data();
      p.dn = ptr(a.dCn);
      p.L = L;
      mm_pb_moments_mm1(p, lists);
    }
  }

  // Dipole operators, the external field and the first-order terms.
  void first_order_terms() {
    // These three matrices store component c of all entries together, at c N, c Q and c Q1, so a
    // dipole component or a field term is a single dot product or loop.
    R.assign(3 * std::max<std::size_t>(N, 1), 0.0);
    DM.assign(3 * std::max<std::size_t>(Q, 1), 0.0);
    DP.assign(3 * std::max<std::size_t>(Q1, 1), 0.0);
    mm_transpose_n3(R.data(), m.coords, n);
    mm_dipole_moment_matrix(DM.data(), L, static_cast<int>(Q), n);
    mm_dipole_moment_matrix(DP.data(), L1, static_cast<int>(Q1), n);
    quantity(a.phi, &a.dphi, N);
    quantity(a.hq, nullptr, N);
    quantity(a.F, &a.dF, Q);
    quantity(a.Fp, &a.dFp, Q1);
    if (io.field)
      for (int c = 0; c < 3; ++c) {
        // The field enters as a first-order coefficient, r_i . f for a charge: an atom at x = 2 in
        // a field of 0.1 along x gets 0.2. DM and DP are built without coordinates, so F and Fp
        // need no explicit derivative here.
        for (std::size_t i = 0; i < N; ++i) a.phi[i] += R[c * N + i] * io.field[c];
        for (std::size_t i = 0; i < Q; ++i) a.F[i] += DM[c * Q + i] * io.field[c];
        for (std::size_t i = 0; i < Q1; ++i) a.Fp[i] += DP[c * Q1 + i] * io.field[c];
        // The potential r_i . f of the field moves with its atom: without this
        // explicit derivative the Hessian would lack the dq x f cross terms.
        if (deriv)
          for (std::size_t i = 0; i < N; ++i) a.dphi[(3 * i + c) * N + i] += io.field[c];
      }

    // First-order terms.
    mm_atom_constants_mm1(&E, type, record, n);
    // At this point gCn holds just these shifts, which are linear in Cn, so the dot product below
    // is their whole energy. The terms after it receive &E and add their own energy while also
    // adding to gCn. Moving the dot product further down would count them twice.
    mm_angle_coefficient_shifts(a.gCn.data(), grad, H, ptr(a.dgCn), a.Cn.data(), lists, 1);
    E += dot(a.Cn.data(), a.gCn.data(), N);
    mm_bond_pairs_hess(&E, grad, H, a.gCn.data(), ptr(a.dgCn), a.Cn.data(), lists);
    {
      mm_fb_term_io f;
      f.energy = &E;
      f.gradient = grad;
      f.hessian = H;
      f.dEdn = a.gCn.data();
      f.Dn = ptr(a.dgCn);
      f.GA = a.gT.data();
      f.X = ptr(a.dgT);
      f.n = a.Cn.data();
      f.dn = ptr(a.dCn);
      f.A = a.T.data();
      f.dA = ptr(a.dT);
      f.Lt = Lt;
      mm_fb_term_mm1(f, lists);
    }
    mm_bond_angles_hess(&E, grad, H, lists);
    // phi and F now gather the terms linear in q and M. No energy is added for them yet;
    // pair_terms does that together with the pair interactions.
    mm_pair_coefficient_shifts(a.phi.data(), grad, H, ptr(a.dphi), a.q.data(), lists);
    mm_angle_coefficient_shifts(a.phi.data(), grad, H, ptr(a.dphi), a.q.data(), lists, 0);
    {
      mm_coupling_io v;
      v.G = a.F.data();
      v.gradient = grad;
      v.hessian = H;
      v.dV = ptr(a.dF);
      v.M = a.M.data();
      v.L = L;
      mm_vb_coupling_mm1(v, lists);
    }
  }

  // Interaction matrices, their energy and the dispersion.
  void pair_terms() {
    a.J.assign(std::max<std::size_t>(N * (N + 1) / 2, 1), 0.0);
    a.BqM.assign(std::max<std::size_t>(N * Q, 1), 0.0);
    a.BMM.assign(std::max<std::size_t>(Q * (Q + 1) / 2, 1), 0.0);
    a.BqP.assign(std::max<std::size_t>(N * Q1, 1), 0.0);
    a.BMP.assign(std::max<std::size_t>(Q * Q1, 1), 0.0);
    // These calls fill the interaction matrices and add the explicit coordinate derivatives at
    // fixed q and M to the gradient, the Hessian, dphi and dF. The energy and the parts that come
    // through the quantities follow from the matrices below.
    mm_charge_second_order_hess(a.J.data(), grad, H, ptr(a.dphi), a.q.data(), lists);
    mm_multipole_charge_term_mm1(a.BqM.data(), grad, H, ptr(a.dF), ptr(a.dphi), a.M.data(),
                                 a.q.data(), L, lists, 0);
    mm_multipole_pair_term_mm1(a.BMM.data(), grad, H, ptr(a.dF), ptr(a.dF), a.M.data(), a.M.data(),
                               L, L, lists, 0);
    // Two values are reserved per component of Q1, for the blocks and for their first and second
    // derivatives by charge. They depend on q, which is final by now.
    a.A.assign(std::max<std::size_t>(2 * Q1, 1), 0.0);
    a.dA.assign(std::max<std::size_t>(2 * Q1, 1), 0.0);
    a.d2A.assign(std::max<std::size_t>(2 * Q1, 1), 0.0);
    if (Q1 > 0)
      mm_pol_blocks(a.A.data(), a.dA.data(), a.d2A.data(), a.q.data(), type, L1, record, n);
    // Without a gradient or moments this call builds the matrix alone. The explicit derivatives
    // have to wait until mu is known, and induction then calls the routine again with the matrix
    // argument null.
    mm_multipole_charge_term_mm1(a.BqP.data(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 L1, lists, 1);
    mm_multipole_pair_term_mm1(a.BMP.data(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               L1, L, lists, 1);

    // Energy: first-order coefficients in full, pair interactions by half.
    E += 0.5 * dot(a.q.data(), a.phi.data(), N) + 0.5 * dot(a.M.data(), a.F.data(), Q);
    packed_apply_rows(a.phi.data(), a.q.data(), a.J.data(), N, 1, 1.0);
    dense_apply_rows(a.phi.data(), a.M.data(), a.BqM.data(), N, Q, 1, false, 1.0);
    dense_apply_rows(a.F.data(), a.q.data(), a.BqM.data(), N, Q, 1, true, 1.0);
    packed_apply_rows(a.F.data(), a.M.data(), a.BMM.data(), Q, 1, 1.0);
    // Half before and half after the interactions are added gives the linear terms in full and the
    // pair terms by half. For one charge q = 2 with phi = 3 and J = 0.5, the first half is 3, phi
    // becomes 4 and the second half is 4. The total of 7 equals 2 * 3 + 0.5 * 0.5 * 4.
    E += 0.5 * dot(a.q.data(), a.phi.data(), N) + 0.5 * dot(a.M.data(), a.F.data(), Q);
    if (deriv) {
      // The factor 0.5 balances the later addition of the transpose. With one coordinate, dq = 1
      // and J = 4, dphi receives 2, the product is 2, and adding the transpose gives the required
      // 4.
      packed_apply_rows(a.dphi.data(), a.dq.data(), a.J.data(), N, N3, 0.5);
      dense_apply_rows(a.dphi.data(), a.dM.data(), a.BqM.data(), N, Q, N3, false, 0.5);
      dense_apply_rows(a.dF.data(), a.dq.data(), a.BqM.data(), N, Q, N3, true, 0.5);
      packed_apply_rows(a.dF.data(), a.dM.data(), a.BMM.data(), Q, N3, 0.5);
    }

    // Dispersion with charge-dependent coefficients c' = q - cq.
    a.cprime.assign(std::max<std::size_t>(N, 1), 0.0);
    // cq does not depend on the coordinates, so c' has the same derivative matrix as q, and dq can
    // be used with K below.
    for (std::size_t i = 0; i < N; ++i) a.cprime[i] = a.q[i] - a.cq[i];
    if (io.dispersion_sum) mm_dispersion_sum(io.dispersion_sum, a.cprime.data(), type, record, n);
    a.K.assign(std::max<std::size_t>(N * (N + 1) / 2, 1), 0.0);
    {
      mm_c6_mm1_out c;
      c.pair = a.K.data();
      c.gradient = grad;
      c.hessian = H;
      c.dgrad = ptr(a.dphi);
      mm_c6_term_mm1(c, a.cprime.data(), lists);
    }
    {
      // K c' is kept apart from phi because phi already holds coefficients whose energy has been
      // counted. Half of c' . K c' is the energy, and K c' in full is its derivative by charge.
      vec Kc(std::max<std::size_t>(N, 1), 0.0);
      packed_apply_rows(Kc.data(), a.cprime.data(), a.K.data(), N, 1, 1.0);
      E += 0.5 * dot(a.cprime.data(), Kc.data(), N);
      for (std::size_t i = 0; i < N; ++i) a.phi[i] += Kc[i];
      if (deriv) packed_apply_rows(a.dphi.data(), a.dq.data(), a.K.data(), N, N3, 0.5);
    }
  }

  // Per-atom energy terms.
  void atom_terms() {
    // This adds the energy, its first derivative to phi and its second derivative to hq. hq
    // reaches dphi only in induction, after the polarisability has added its share.
    mm_charge_anharmonic_mm1(&E, a.phi.data(), a.hq.data(), a.q.data(), type, record, n);
    {
      // Both calls add to coefficients that chain_rule later sends back to the coordinates, gCn
      // and gS here, gSc and gCn in the next, so they must run before it.
      mm_coordination_energy_io c;
      c.energy = &E;
      c.gCn = a.gCn.data();
      c.gS = a.gS.data();
      c.dgCn = ptr(a.dgCn);
      c.Cn = a.Cn.data();
      c.S = a.S.data();
      c.dCn = ptr(a.dCn);
      c.type = type;
      mm_coordination_energy_mm1(c, record, n);
      mm_tb_norm_terms_io t;
      t.energy = &E;
      t.gSc = a.gSc.data();
      t.gCn = a.gCn.data();
      t.dgSc = ptr(a.dgSc);
      t.dgCn = ptr(a.dgCn);
      t.Sc = a.Sc.data();
      t.Cn = a.Cn.data();
      t.dSc = ptr(a.dSc);
      t.dCn = ptr(a.dCn);
      t.type = type;
      t.Lt = Lt;
      mm_tb_norm_terms_mm1(t, record, n);
    }
  }

  // Direct induction and its derivatives.
  void induction() {
    quantity(a.mu, &a.dmu, Q1);
    // Fp already holds the external field, and the charges and moments are added here. Induced
    // moments do not act on each other, so no iteration is needed.
    dense_apply_rows(a.Fp.data(), a.q.data(), a.BqP.data(), N, Q1, 1, true, 1.0);
    dense_apply_rows(a.Fp.data(), a.M.data(), a.BMP.data(), Q, Q1, 1, true, 1.0);
    if (Q1 > 0) {
      // mu = -A Fp, and the energy is half of mu . Fp: A = 2 and Fp = 3 give mu = -6 and an energy
      // of -9. The next lines add its derivatives, first through the charge dependence of A, then
      // through Fp. The latter has no factor 0.5 because the energy is quadratic in Fp.
      mm_pol_apply(a.A.data(), a.Fp.data(), nullptr, a.mu.data(), L1, n, -1.0, 1, 1);
      E += 0.5 * dot(a.mu.data(), a.Fp.data(), Q1);
      mm_pol_apply(a.dA.data(), a.Fp.data(), a.Fp.data(), a.phi.data(), L1, n, -0.5, 1, 0);
      dense_apply_rows(a.phi.data(), a.mu.data(), a.BqP.data(), N, Q1, 1, false, 1.0);
      dense_apply_rows(a.F.data(), a.mu.data(), a.BMP.data(), Q, Q1, 1, false, 1.0);
    }
    if (deriv) {
      if (Q1 > 0)
        mm_pol_apply(a.d2A.data(), a.Fp.data(), a.Fp.data(), a.hq.data(), L1, n, -0.25, 1, 0);
      // hq is now complete, and because it is diagonal each dq entry is just scaled by its own
      // atom's value. -0.25 above is half of the energy's -0.5, by the same half rule as for J.
      for (std::size_t k = 0; k < N3; ++k)
        for (std::size_t i = 0; i < N; ++i) a.dphi[k * N + i] += a.dq[k * N + i] * a.hq[i];
    }
    if (deriv && Q1 > 0) {
      const int cols = static_cast<int>(N3);
      // dFp holds the response through q and M alone. It is used below with 0.5 because the result
      // is quadratic in the quantities. The mixed term through dA keeps its full factor: it is
      // entered on the charge side only, and the transpose supplies the other side.
      dense_apply_rows(a.dFp.data(), a.dq.data(), a.BqP.data(), N, Q1, N3, true, 1.0);
      dense_apply_rows(a.dFp.data(), a.dM.data(), a.BMP.data(), Q, Q1, N3, true, 1.0);
      mm_pol_apply(a.A.data(), a.dFp.data(), nullptr, a.dmu.data(), L1, n, -1.0, cols, 1);
      mm_pol_apply(a.dA.data(), a.dFp.data(), a.Fp.data(), a.dphi.data(), L1, n, -1.0, cols, 0);
      dense_apply_rows(a.dphi.data(), a.dmu.data(), a.BqP.data(), N, Q1, N3, false, 0.5);
      dense_apply_rows(a.dF.data(), a.dmu.data(), a.BMP.data(), Q, Q1, N3, false, 0.5);
      a.dFpe.assign(N3 * Q1, 0.0);
      // With mu known, the explicit derivatives at fixed q, M and mu can be added to the gradient,
      // the Hessian, dphi and dF. dFpe collects the explicit derivative of the field for the steps
      // below.
      mm_multipole_charge_term_mm1(nullptr, grad, H, a.dFpe.data(), a.dphi.data(), a.mu.data(),
                                   a.q.data(), L1, lists, 1);
      mm_multipole_pair_term_mm1(nullptr, grad, H, a.dFpe.data(), a.dF.data(), a.mu.data(),
                                 a.M.data(), L1, L, lists, 1);
      a.w.assign(N3 * Q1, 0.0);
      // The explicit part of the field derivative enters dphi and dF in full, unlike the part
      // through q and M. That is why w is kept separate from dmu until those products are done.
      // chain_rule also needs w alone for its product with dFpe.
      mm_pol_apply(a.A.data(), a.dFpe.data(), nullptr, a.w.data(), L1, n, -1.0, cols, 1);
      mm_pol_apply(a.dA.data(), a.dFpe.data(), a.Fp.data(), a.dphi.data(), L1, n, -1.0, cols, 0);
      dense_apply_rows(a.dphi.data(), a.w.data(), a.BqP.data(), N, Q1, N3, false, 1.0);
      dense_apply_rows(a.dF.data(), a.w.data(), a.BMP.data(), Q, Q1, N3, false, 1.0);
      for (std::size_t k = 0; k < N3 * Q1; ++k) a.dmu[k] += a.w[k];
      // This last share comes from the charge dependence of A and makes dmu the total derivative.
      // It is added after dmu has been used for dphi and dF, where the dA terms were already
      // entered separately, and outputs uses the result for the dipole derivatives.
      mm_pol_apply(a.dA.data(), a.Fp.data(), a.dq.data(), a.dmu.data(), L1, n, -1.0, cols, 1);
    } else if (Q1 > 0) {
      // Without derivative matrices there is no Hessian either, so just the explicit gradient at
      // fixed mu is needed.
      mm_multipole_charge_term_mm1(nullptr, grad, H, nullptr, nullptr, a.mu.data(), a.q.data(), L1,
                                   lists, 1);
      mm_multipole_pair_term_mm1(nullptr, grad, H, nullptr, nullptr, a.mu.data(), a.M.data(), L1, L,
                                 lists, 1);
    }
  }

  // Chain rule back to the coordinates and the Hessian products.
  void chain_rule() {
    // The steps run against the order in which the quantities were built. Each one turns the
    // finished coefficient of its result into additions to the coefficients of its inputs, so a
    // coefficient must be complete before it is passed on.
    if (grad || H) {
      mm_site_moment_io p;
      p.gradient = grad;
      p.hessian = H;
      p.G = a.F.data();
      p.dEdn = a.gCn.data();
      p.D = ptr(a.dgCn);
      p.n = a.Cn.data();
      p.L = L;
      mm_pb_moments_mm1(p, lists);
      // q started as a copy of qb, so phi carries over to gb unchanged before the transfer adds
      // its part. dgb is not started from dphi, because the product of dq with dphi already covers
      // that share.
      a.gb = a.phi;
      mm_charge_transfer_io t;
      t.gradient = grad;
      t.hessian = H;
      t.phi = a.phi.data();
      t.phiout = a.gb.data();
      t.Hq = ptr(a.dgb);
      t.q = a.qb.data();
      mm_charge_transfer_mm1(t, lists);
      mm_ql_term_io l;
      l.gradient = grad;
      l.hessian = H;
      l.phi = a.gb.data();
      l.GA = a.gT.data();
      l.X = ptr(a.dgT);
      l.A = a.T.data();
      l.dA = ptr(a.dT);
      l.Lt = Lt;
      mm_ql_term_mm1(l, lists);
      // This step adds to gCn and gSc, so it must come before the norms, which consume gSc, and
      // before the coordination step, which consumes gCn.
      mm_bond_flux_io b;
      b.gradient = grad;
      b.hessian = H;
      b.phi = a.gb.data();
      b.dEdNw = a.gCn.data();
      b.dEdsigma = a.gSc.data();
      b.Hw = ptr(a.dgCn);
      b.Hs = ptr(a.dgSc);
      b.Nw = a.Cn.data();
      b.sigma = a.Sc.data();
      b.dNw = ptr(a.dCn);
      b.dsigma = ptr(a.dSc);
      b.Lt = Lt;
      mm_bond_charge_flux_mm1(b, lists);
        mm_angle_charge_flux_mm1(nullptr, nullptr, grad, H, a.gb.data(), lists);
      // The norm coefficients are passed on to gT and gSa, with their derivative matrices. For
      // this reason Sc has no product of its own in the Hessian below, and the moments' step to
      // the coordinates has to follow.
      mm_tb_norms_io t2;
      t2.gSc = a.gSc.data();
      t2.dgSc = ptr(a.dgSc);
      t2.T = a.T.data();
      t2.Sa = a.Sa.data();
      t2.dT = ptr(a.dT);
      t2.dSa = ptr(a.dSa);
      t2.gT = a.gT.data();
      t2.gSa = a.gSa.data();
      t2.dgT = ptr(a.dgT);
      t2.dgSa = ptr(a.dgSa);
      t2.Lt = Lt;
      mm_tb_norms(t2, n);
      mm_environment_io e;
      e.gradient = grad;
      e.hessian = H;
      e.GA = a.gT.data();
      e.GS = a.gSa.data();
      e.Lt = Lt;
      mm_tb_moments_mm1(e, lists);
      // Coordination comes last, once the site moments and the bond flux have added their shares
      // to gCn.
      mm_coordination_mm1(nullptr, nullptr, nullptr, nullptr, grad, H, a.gCn.data(), a.gS.data(),
                          lists);
    }
    if (H) {
      // H += P Q^T + Q P^T for each quantity and its coefficient derivative,
      // and dFpe w^T, which is symmetric (w = -A dFpe), as half of it twice.
      vec T(N3 * N3, 0.0);
      add_product(T.data(), a.dCn.data(), a.dgCn.data(), N, N3, 1.0);
      add_product(T.data(), a.dT.data(), a.dgT.data(), Qt, N3, 1.0);
      add_product(T.data(), a.dSa.data(), a.dgSa.data(), St, N3, 1.0);
      add_product(T.data(), a.dqb.data(), a.dgb.data(), N, N3, 1.0);
      add_product(T.data(), a.dq.data(), a.dphi.data(), N, N3, 1.0);
      add_product(T.data(), a.dM.data(), a.dF.data(), Q, N3, 1.0);
      if (Q1 > 0) add_product(T.data(), a.dFpe.data(), a.w.data(), Q1, N3, 0.5);
      // Only the lower triangle is stored: k = 2, l = 1 goes to 3 + 1 = 4. A diagonal element
      // receives twice its T value, as the half weights require.
      for (std::size_t k = 0; k < N3; ++k)
        for (std::size_t l = 0; l <= k; ++l)
          H[k * (k + 1) / 2 + l] += T[k * N3 + l] + T[l * N3 + k];
    }
  }

  // Potentials at points, dipole, polarisability, dipole derivatives, report.
  void outputs() {
    if (io.g > 0) {
      const std::size_t g = io.g;
      vec G(g * std::max<std::size_t>(N, 1)), PM(g * std::max<std::size_t>(Q, 1), 0.0),
          PP(g * std::max<std::size_t>(Q1, 1), 0.0);
      mm_point_charge_potentials(G.data(), m.coords, io.points, n, io.g);
      mm_point_moment_potentials(PM.data(), m.coords, io.points, L, n, io.g);
      mm_point_moment_potentials(PP.data(), m.coords, io.points, L1, n, io.g);
      // A negative iv replaces the model's charges by ones fitted to the target potentials. At -1
      // the charges alone are fitted and the moments stay zero; below -1 the moments are fitted
      // too. The potentials, the dipole and the report then show the fitted values, while the
      // energy E is not recomputed.
      if (record->iv < 0) {
        std::fill(a.M.begin(), a.M.end(), 0.0);
        std::fill(a.mu.begin(), a.mu.end(), 0.0);
        mm_lsq_design d;
        d.A1 = G.data();
        d.A2 = record->iv < -1 ? PM.data() : nullptr;
        d.y = io.target;
        d.w = io.weights;
        d.g = io.g;
        d.c = n;
        d.d = record->iv < -1 ? static_cast<int>(Q) : 0;
        mm_pseudo_inverse_lsq(a.q.data(), record->iv < -1 ? a.M.data() : nullptr, d);
      }
      if (io.potentials)
        for (std::size_t k = 0; k < g; ++k)
          io.potentials[k] = dot(G.data() + k * N, a.q.data(), N) +
                             dot(PM.data() + k * Q, a.M.data(), Q) +
                             dot(PP.data() + k * Q1, a.mu.data(), Q1);
    }

    // Dipole, polarisability and dipole derivatives.
    if (io.dipole) {
      mm_dipole_charges(io.dipole, a.q.data(), m.coords, n);
      mm_dipole_moments(io.dipole, a.M.data(), L, n);
      mm_dipole_moments(io.dipole, a.mu.data(), L1, n);
    }
    if (io.polarisability && Q1 > 0) {
      vec P3(3 * Q1, 0.0); // column c at c Q1
      // The field enters Fp as DP f and mu = -A Fp, so P3 holds the induced moments per unit
      // field. The result is packed as xx, xy, yy, xz, yz, zz; for example yz is at 2 * 3 / 2 + 1
      // = 4.
      mm_pol_apply(a.A.data(), DP.data(), nullptr, P3.data(), L1, n, -1.0, 3, 1);
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c <= r; ++c)
          io.polarisability[r * (r + 1) / 2 + c] = dot(DP.data() + r * Q1, P3.data() + c * Q1, Q1);
    }
    if (io.dipole_x) {
      for (std::size_t k = 0; k < N3; ++k)
        for (int c = 0; c < 3; ++c)
          io.dipole_x[3 * k + c] = dot(a.dq.data() + k * N, R.data() + c * N, N) +
                                   dot(a.dM.data() + k * Q, DM.data() + c * Q, Q) +
                                   dot(a.dmu.data() + k * Q1, DP.data() + c * Q1, Q1);
      // The products above hold the positions fixed. The dipole q_i r_i also changes when atom i
      // itself moves, which adds q_i to the matching component.
      mm_add_block_diagonal(io.dipole_x, a.q.data(), n);
    }
    // This is the explicit derivative of q_i r_i . f. The change of the charges in the field has
    // already passed through phi and the chain rule.
    if (grad && io.field) mm_add_scaled_vec3(grad, a.q.data(), io.field, n);

    if (io.report) {
      // The integer and equalised charges only for the integer model.
      const vec qi(qint.begin(), qint.end());
      // Null pointers tell the report that there are no integer or equalised charges, which is the
      // case for the plain model.
      const mm_site_report r{m.type_names, m.z, a.q.data(), a.M.data(), a.mu.data(),
                             qi.empty() ? nullptr : qi.data(), qe.empty() ? nullptr : qe.data(),
                             a.Cn.data(), a.S.data(), a.T.data(), a.Sa.data(), L, L1, Lt, n};
      mm_print_sites(r);
    }
    *io.energy = E;
  }

};

} // namespace

// The phases share their state through e and each reads what earlier ones left, so the order is
// fixed. io.energy is written at the end of outputs without a test, so it must not be null, unlike
// the optional results.
void mm_driver_mm1(const mm_driver_mm1_io& io, const mm_molecule_view& m, mmdata_rec* record) {
  mm1_evaluation e(io, m, record);
  e.environment();
  e.reference_charges();
  e.charges_and_moments();
  e.first_order_terms();
  e.pair_terms();
  e.atom_terms();
  e.induction();
  e.chain_rule();
  e.outputs();
}

} // namespace talvero
