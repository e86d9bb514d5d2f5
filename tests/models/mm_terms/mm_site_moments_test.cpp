// Neighbour-directed site moments and moment-neighbour coupling: every
// derivative array against finite differences of the weighted sums (with
// the coordination numbers a linear function of the coordinates made up in
// the test), rotation covariance of the moments, MM against MM_1 where
// their coefficients agree, partial sums of a cyclic deal over processes,
// direction-only entries, the cut-off and sites of rank 0.
#include "models/mm_terms/mm_site_moments.hpp"

#include "mm_term_fixtures.hpp"
#include "packed_matrix.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <string>
#include <unistd.h>
#include <vector>

namespace talvero::mm_site_moments_test {
namespace {

// Profiled (k = 0) and direction-only (k = 1) "pb" and "vb" entries in both
// directions of bonded and near classes, with "sb" shares of both forms.
const std::string kFa = "fa { r0 } H 6.0 C 7.0 O 6.5\n";
// Holds one entry for each class whose "pb" row has a nonzero w: O 1 H (1.0), C 1 O (0.8), C 1 H
// (0.7) and O 0 H (0.6). A "pb" row with w != 0 and no entry here stops the run, so a new weighted
// row needs its "sb" entry as well.
const std::string kSb =
    "sb { si sj a o k } O 1 H 0.9 1.1 1.5 1.8 1  C 1 O 0.6 0.8 1.2 2.5 0"
    "  C 1 H 0.5 0.7 1.0 2.0 1  O 0 H 0.3 0.4 1.0 2.0 1\n";
// Gives the order of the 13 numbers that follow the three type tokens of a row. pb_text picks
// fields by position, so a column added or moved here must be followed there.
const std::string kPbHead = "pb { c1 c2 c3 c1i c2i c3i c1j c2j c3j w a o k }";
const std::string kPbRows[] = {
    " O 1 H 0.7 -0.4 0.3 0.2 0.1 -0.15 0.12 -0.08 0.05 1.0 1.1 1.8 0",
    " H 1 O 0.5 0.6 -0.2 -0.1 0.3 0.2 0.07 0.1 -0.06 0 0 0 1",
    " C 1 O 0.4 -0.5 0.9 0.1 0.2 0.3 -0.1 0.05 0.2 0.8 1.2 2.4 0",
    " O 1 C -0.3 0.8 0.5 0.15 -0.2 0.1 0.09 -0.04 0.1 0 0.9 2.0 0",
    " C 1 H 0.6 0.2 -0.7 -0.05 0.1 0.2 0.11 0.06 -0.03 0.7 0 0 1",
    " O 0 H 0.25 -0.35 0.45 0.05 0.08 -0.1 -0.07 0.09 0.04 0.6 1.0 2.2 0"};
// These entries carry no site or partner coefficients, and the coupling passes below are never
// given coordination numbers. C 1 O has no row, so in that bond only the O side, through O 1 C,
// has an entry.
const char* const kVb = "vb { c1 c2 c3 a o k } O 1 H 0.7 -0.4 0.3 1.1 1.8 0"
                        "  H 1 O 0.5 0.6 -0.2 0 0 1  C 1 H -0.3 0.8 0.5 0.9 2.0 0"
                        "  O 1 C 0.4 -0.5 0.9 1.2 2.4 0"
                        "  O 0 H 0.3 0.7 0.2 1.0 2.2 0\n";

// The "pb" rows with the partner coefficients and w set to 0 (the MM form).
std::string pb_text(bool mm_form) {
  std::string t = kPbHead;
  for (std::string row : kPbRows) {
    // The row is a copy, so blanking fields leaves kPbRows as it is for the next call.
    if (mm_form) {
      // Fields 7..10 of the row after the three type tokens: c1j c2j c3j w.
      std::vector<std::string> f;
      // Splits on runs of blanks. For the last token find returns npos; p then becomes row.size()
      // and the loop ends, while substr clips the oversized length to the end of the row.
      std::size_t p = 0;
      while (p < row.size()) {
        const std::size_t q = row.find_first_not_of(' ', p);
        if (q == std::string::npos) break;
        const std::size_t e = row.find(' ', q);
        f.push_back(row.substr(q, e - q));
        p = e == std::string::npos ? row.size() : e;
      }
      // Indices count from 0 with the type tokens at 0..2, c1..c3 at 3..5 and c1i..c3i at 6..8, so
      // 9..11 are the partner coefficients and 12 is w. The site coefficients stay, and the
      // moments still depend on the site's own number.
      for (int k = 9; k <= 12; ++k) f[k] = "0";
      row.clear();
      // The blank before each token also parts this row from the previous one, since rows are
      // joined without a separator.
      for (const auto& s : f) row += " " + s;
    }
    t += row;
  }
  return t + "\n";
}

std::string params(bool mm_form) {
  return "ta\n 1 H\n 6 C\n 8 O\n" + kFa + kSb + pb_text(mm_form) + kVb;
}

double dot(const std::vector<double>& a, const std::vector<double>& b) {
  return std::inner_product(a.begin(), a.end(), b.begin(), 0.0);
}

// Seven-atom molecule C0 O1 H2 H3 H4 H5 H6 with mixed ranks, shared by the tests below. The
// helpers copy mol before they change coordinates, so mol.x remains the reference point of every
// derivative.
class MmSiteMoments : public ::testing::Test {
protected:
  static void SetUpTestSuite() { test::init_runtime(16, 8); }
  void SetUp() override {
    r = test::mm_record_from_text(params(false));
    ASSERT_NE(r, nullptr);
    H = test::mm_type_of(r, "H");
    C = test::mm_type_of(r, "C");
    O = test::mm_type_of(r, "O");
    mol.add(C, 0.0, 0.0, 0.0);
    mol.add(O, 2.65, 0.1, -0.1);
    mol.add(H, 3.3, 1.7, 0.3);
    mol.add(H, -0.7, 1.9, 0.2);
    mol.add(H, -0.6, -1.0, 1.6);
    mol.add(H, -0.8, -1.1, -1.5);
    mol.add(H, 4.1, -1.9, 0.8);
    const int co = mm_bond_rank(r, C, O, 1), oh = mm_bond_rank(r, O, H, 1),
              ch = mm_bond_rank(r, C, H, 1);
    // The ranks come from the record, so the order of the entries in the parameter text may change
    // without touching this list.
    mol.bonds = {{0, 1, co}, {1, 2, oh}, {0, 3, ch}, {0, 4, ch}, {0, 5, ch}};
    // O1-H6 is the pair that uses the O 0 H entries. H2-H6 has no H-H entry in any table and tests
    // that such a pair is passed over.
    mol.near = {{1, 6}, {2, 6}};
    // Ranks give 15, 8, 3, 0, 8, 3 and 15 components, so the sites start at 0, 15, 23, 26, 26, 34
    // and 37 and Q is 52. The closed form for H2 in the coupling test relies on the offset 23.
    L = {3, 2, 1, 0, 2, 1, 3};
    for (int l : L) Q += l > 0 ? (l + 1) * (l + 1) - 1 : 0;
    // G weights the moments, so that one scalar G . M tests gradient, Hessian and dEdn of all
    // components at once.
    const int N = mol.n();
    for (int c = 0; c < Q; ++c) G.push_back(0.3 * std::sin(1.7 * c + 0.2));
    for (int m = 0; m < N; ++m) n0.push_back(1.5 + 0.3 * std::cos(2.1 * m));
    // n(x) = n0 + A x: dn(k, m) = A(m, k) at k N + m.
    for (int k = 0; k < 3 * N; ++k)
      for (int m = 0; m < N; ++m) dn.push_back(0.05 * std::sin(0.7 * k + 1.3 * m + 0.4));
  }
  void TearDown() override {
    if (r) mem(r, 0, -1);
  }
  // Equals n0 at mol.x, and its derivative is dn at every x because it is linear. Moving
  // coordinates through this function therefore gives total derivatives, while passing n0
  // unchanged gives partial ones.
  std::vector<double> numbers(const std::vector<double>& x) const {
    std::vector<double> n = n0;
    const int N = mol.n();
    for (int k = 0; k < 3 * N; ++k)
      for (int m = 0; m < N; ++m) n[m] += dn[k * N + m] * (x[k] - mol.x[k]);
    return n;
  }
  // Moments at x with numbers n (MM_1 or MM value pass).
  std::vector<double> moments(const std::vector<double>& x, const std::vector<double>& n,
                              bool mm1, mmdata_rec* rec = nullptr) {
    test::MmTermMolecule m = mol;
    m.x = x;
    // If the MM pass added to M instead of setting it, the offset of 7 would cancel in finite
    // differences but show in the comparison with MM_1 and in the partial sums over processes.
    std::vector<double> M(Q, mm1 ? 0.0 : 7.0); // the MM pass zeroes M itself
    mm_site_moment_io io;
    io.M = M.data();
    io.n = n.data();
    io.L = L.data();
    if (mm1)
      mm_pb_moments_mm1(io, m.lists(rec ? rec : r));
    else
      mm_pb_moments(io, m.lists(rec ? rec : r));
    return M;
  }
  struct derivative_pass {
    std::vector<double> g, dEdn, D, hess;
  };
  // Coordinates and numbers are separate arguments, so a caller can vary one and hold the other
  // fixed.
  derivative_pass derivatives(const std::vector<double>& x, const std::vector<double>& n,
                              bool mm1, bool hessian) {
    test::MmTermMolecule m = mol;
    m.x = x;
    const int N = mol.n();
    derivative_pass d{std::vector<double>(3 * N, 0.0), std::vector<double>(N, 0.0),
                      std::vector<double>(3 * N * N, 0.0), {}};
    // Packed triangle of a symmetric 3N x 3N matrix: for N = 7 it has 21 * 22 / 2 = 231 elements.
    if (hessian) d.hess.assign(3 * N * (3 * N + 1) / 2, 0.0);
    mm_site_moment_io io;
    io.gradient = d.g.data();
    io.G = G.data();
    io.dEdn = d.dEdn.data();
    io.n = n.data();
    io.L = L.data();
    // D and the Hessian are requested from MM_1 alone; after an MM pass D is still all zeros and
    // says nothing about that model.
    if (mm1) {
      io.D = d.D.data();
      io.hessian = hessian ? d.hess.data() : nullptr;
      mm_pb_moments_mm1(io, m.lists(r));
    } else {
      mm_pb_moments(io, m.lists(r));
    }
    return d;
  }

  mmdata_rec* r = nullptr;
  int H = 0, C = 0, O = 0;
  test::MmTermMolecule mol;
  std::vector<int> L;
  int Q = 0;
  std::vector<double> G, n0, dn;
};

TEST_F(MmSiteMoments, Mm1DerivativesMatchFiniteDifferences) {
  const int N = mol.n(), K = 3 * N;
  // Total coordinate derivatives of M(x, n(x)).
  std::vector<double> dM(static_cast<std::size_t>(K) * Q, 0.0);
  {
    mm_site_moment_io io;
    io.dM = dM.data();
    io.n = n0.data();
    io.dn = dn.data();
    io.L = L.data();
    mm_pb_moments_mm1(io, mol.lists(r));
  }
  // The numbers follow the coordinates here, so the differences contain both the direct change of
  // M and the part that passes through dn.
  auto Mx = [&](const std::vector<double>& x) { return moments(x, numbers(x), true); };
  test::mm_expect_close(dM, test::mm_fd_jacobian_rows(Mx, mol.x), 1e-8, "dM");

  // At fixed numbers: gradient and Hessian of G . M, dEdn and D.
  const derivative_pass d = derivatives(mol.x, n0, true, true);
  // Holding n0 while x moves leaves out the chain-rule term, which is reported apart in dEdn.
  auto E = [&](const std::vector<double>& x) {
    return std::vector<double>{dot(G, moments(x, n0, true))};
  };
  test::mm_expect_close(d.g, test::mm_fd_jacobian(E, mol.x), 1e-8, "gradient");
  auto grad = [&](const std::vector<double>& x) { return derivatives(x, n0, true, false).g; };
  test::mm_expect_close(test::unpack(d.hess, K), test::mm_fd_jacobian(grad, mol.x), 1e-7,
                        "hessian");
  auto En = [&](const std::vector<double>& n) {
    return std::vector<double>{dot(G, moments(mol.x, n, true))};
  };
  test::mm_expect_close(d.dEdn, test::mm_fd_jacobian(En, n0), 1e-8, "dEdn");
  auto gn = [&](const std::vector<double>& n) { return derivatives(mol.x, n, true, false).g; };
  // FD by n_m of gradient k lands at k + 3N m; D holds (k, m) at k N + m.
  const std::vector<double> J = test::mm_fd_jacobian(gn, n0);
  std::vector<double> ref(static_cast<std::size_t>(K) * N);
  // Transposes the layout: for k = 2, m = 1 and N = 7, J[2 + 21 * 1] = J[23] goes to ref[2 * 7 +
  // 1] = ref[15].
  for (int k = 0; k < K; ++k)
    for (int m = 0; m < N; ++m) ref[k * N + m] = J[k + K * m];
  test::mm_expect_close(d.D, ref, 1e-8, "mixed derivatives");
  // The site coefficients matter at the first site.
  EXPECT_GT(std::fabs(d.dEdn[0]), 1e-6);
}

TEST_F(MmSiteMoments, MmDerivativesAndAgreementWithMm1) {
  const derivative_pass d = derivatives(mol.x, n0, false, false);
  auto E = [&](const std::vector<double>& x) {
    return std::vector<double>{dot(G, moments(x, n0, false))};
  };
  test::mm_expect_close(d.g, test::mm_fd_jacobian(E, mol.x), 1e-8, "gradient");
  auto En = [&](const std::vector<double>& n) {
    return std::vector<double>{dot(G, moments(mol.x, n, false))};
  };
  test::mm_expect_close(d.dEdn, test::mm_fd_jacobian(En, n0), 1e-8, "dEdn");
  // Only sites with moments feel their number (atom 3 has rank 0).
  EXPECT_EQ(d.dEdn[3], 0.0);

  // Without partner coefficients and shares MM_1 builds the MM moments.
  mmdata_rec* plain = test::mm_record_from_text(params(true));
  ASSERT_NE(plain, nullptr);
  // The site coefficients remain in the plain record, so the two models are compared with their
  // dependence on n0 still in force.
  test::mm_expect_close(moments(mol.x, n0, true, plain), moments(mol.x, n0, false, plain), 1e-14,
                        "MM_1 = MM");
  mem(plain, 0, -1);
}

TEST_F(MmSiteMoments, CyclicDealGivesPartialSums) {
  const derivative_pass whole = derivatives(mol.x, n0, false, false);
  const std::vector<double> M = moments(mol.x, n0, false);
  std::vector<double> Vwhole(Q, 0.0), gv(3 * mol.n(), 0.0);
  {
    mm_coupling_io io;
    io.G = Vwhole.data();
    io.gradient = gv.data();
    io.M = M.data();
    io.L = L.data();
    mm_vb_coupling(io, mol.lists(r));
  }
  // run_state is global to the program. It is copied before the deal is imitated, as the same
  // process plays ranks 0, 1 and 2 in turn without any message passing.
  const RunState saved = run_state;
  std::vector<double> Msum(Q, 0.0), g(whole.g.size(), 0.0), e(whole.dEdn.size(), 0.0),
      V(Q, 0.0), gc(gv.size(), 0.0);
  run_state.nproc = 3;
  for (int p = 0; p < 3; ++p) {
    run_state.rank = p;
    // Each call returns a fresh array with this rank's share, so the shares are added by hand.
    const std::vector<double> part = moments(mol.x, n0, false);
    const derivative_pass d = derivatives(mol.x, n0, false, false);
    for (int c = 0; c < Q; ++c) Msum[c] += part[c];
    for (std::size_t k = 0; k < g.size(); ++k) g[k] += d.g[k];
    for (std::size_t k = 0; k < e.size(); ++k) e[k] += d.dEdn[k];
    // V and gc are not cleared between ranks: the coupling pass adds to them, and after the third
    // rank they hold the full sums. It is given the whole M, not this rank's part, because only
    // the pairs are dealt out.
    mm_coupling_io io;
    io.G = V.data();
    io.gradient = gc.data();
    io.M = M.data();
    io.L = L.data();
    mm_vb_coupling(io, mol.lists(r));
  }
  // Restored before the comparisons; with nproc left at 3, later tests in this program would
  // compute only a share of their pairs.
  run_state = saved;
  test::mm_expect_close(Msum, M, 1e-14, "moments");
  test::mm_expect_close(g, whole.g, 1e-14, "gradient");
  test::mm_expect_close(e, whole.dEdn, 1e-14, "dEdn");
  test::mm_expect_close(V, Vwhole, 1e-14, "coupling");
  test::mm_expect_close(gc, gv, 1e-14, "coupling gradient");
}

TEST_F(MmSiteMoments, MomentsRotateWithTheMolecule) {
  // Rotation by 0.9 rad about the unit axis (1, 2, 2)/3 (Rodrigues).
  const double u[3] = {1.0 / 3, 2.0 / 3, 2.0 / 3}, t = 0.9, c = std::cos(t), s = std::sin(t);
  double R[3][3];
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b) R[a][b] = (a == b ? c : 0.0) + (1 - c) * u[a] * u[b];
  // The antisymmetric part s [u]x, added to the symmetric part above: row 0, column 1 gets -s u_z
  // and its mirror element +s u_z.
  R[0][1] -= s * u[2];
  R[1][0] += s * u[2];
  R[0][2] += s * u[1];
  R[2][0] -= s * u[1];
  R[1][2] -= s * u[0];
  R[2][1] += s * u[0];
  std::vector<double> y(mol.x.size());
  for (int i = 0; i < mol.n(); ++i)
    for (int a = 0; a < 3; ++a) {
      y[3 * i + a] = 1.3; // and a shift
      for (int b = 0; b < 3; ++b) y[3 * i + a] += R[a][b] * mol.x[3 * i + b];
    }
  for (bool mm1 : {false, true}) {
    // Both orientations use the same n0. The made-up linear numbers() does not keep its values
    // under rotation, so calling it for y would change the moments for a reason unrelated to
    // covariance.
    const std::vector<double> A = moments(mol.x, n0, mm1), B = moments(y, n0, mm1);
    int off = 0;
    for (int i = 0; i < mol.n(); ++i) {
      // A rank-0 site has no components, so skipping it without moving off is right: atom 4 starts
      // at 26, where atom 3 would have.
      if (L[i] == 0) continue;
      // Rank 1 as the Cartesian vector (s1, s2, s0) turns with R.
      const double p[3] = {A[off + 1], A[off + 2], A[off]}, q[3] = {B[off + 1], B[off + 2], B[off]};
      for (int a = 0; a < 3; ++a) {
        double Rp = 0.0;
        for (int b = 0; b < 3; ++b) Rp += R[a][b] * p[b];
        EXPECT_NEAR(q[a], Rp, 1e-12) << "atom " << i;
      }
      // Every rank keeps its norm.
      for (int l = 1; l <= L[i]; ++l) {
        // The block of rank l starts at l * l - 1 within the site: 0..2 for l = 1, 3..7 for l = 2,
        // 8..14 for l = 3. Comparing norms avoids the rotation matrices of the higher ranks.
        double na = 0.0, nb = 0.0;
        for (int m = 0; m < 2 * l + 1; ++m) {
          na += A[off + l * l - 1 + m] * A[off + l * l - 1 + m];
          nb += B[off + l * l - 1 + m] * B[off + l * l - 1 + m];
        }
        EXPECT_NEAR(na, nb, 1e-12 * (1 + na)) << "atom " << i << " rank " << l;
        // The size check keeps the rank-1 comparison from passing on zeros alone for C0, O1 and
        // H2.
        if (l == 1 && i < 3) { // H4, H5, H6 have no entries towards their partners
          EXPECT_GT(na, 1e-6);
        }
      }
      off += (L[i] + 1) * (L[i] + 1) - 1;
    }
  }
}

TEST_F(MmSiteMoments, CouplingDerivativesMatchFiniteDifferences) {
  const int N = mol.n(), K = 3 * N;
  std::vector<double> M(Q);
  for (int c = 0; c < Q; ++c) M[c] = 0.4 * std::cos(0.9 * c + 0.3);
  // hess and dV may be null, as in the finite-difference calls, which need just V and the
  // gradient. V and g start from zero in each call because the passes add to them.
  auto run = [&](const std::vector<double>& x, bool mm1, double* hess, double* dV) {
    test::MmTermMolecule m = mol;
    m.x = x;
    std::vector<double> V(Q, 0.0), g(K, 0.0);
    mm_coupling_io io;
    io.G = V.data();
    io.gradient = g.data();
    io.hessian = hess;
    io.dV = dV;
    io.M = M.data();
    io.L = L.data();
    if (mm1)
      mm_vb_coupling_mm1(io, m.lists(r));
    else
      mm_vb_coupling(io, m.lists(r));
    return std::pair{V, g};
  };
  std::vector<double> hess(K * (K + 1) / 2, 0.0), dV(static_cast<std::size_t>(K) * Q, 0.0);
  const auto [V, g] = run(mol.x, true, hess.data(), dV.data());
  auto Vx = [&](const std::vector<double>& x) { return run(x, true, nullptr, nullptr).first; };
  // M is held fixed, so g is the gradient of the full sum M . V, with no factor 1/2.
  auto E = [&](const std::vector<double>& x) { return std::vector<double>{dot(M, Vx(x))}; };
  auto grad = [&](const std::vector<double>& x) { return run(x, true, nullptr, nullptr).second; };
  test::mm_expect_close(dV, test::mm_fd_jacobian_rows(Vx, mol.x), 1e-8, "dV");
  test::mm_expect_close(g, test::mm_fd_jacobian(E, mol.x), 1e-8, "gradient");
  test::mm_expect_close(test::unpack(hess, K), test::mm_fd_jacobian(grad, mol.x), 1e-7, "hessian");
  const auto [Vm, gm] = run(mol.x, false, nullptr, nullptr);
  test::mm_expect_close(Vm, V, 1e-14, "MM V");
  test::mm_expect_close(gm, g, 1e-14, "MM gradient");
  // H2 (rank 1, components 23..25) couples only to O1 through the
  // direction-only entry c1 = 0.5: V = +-0.5 sqrt(3) (dz, dx, dy)/r.
  double d[3], rr = 0.0;
  for (int a = 0; a < 3; ++a) {
    d[a] = mol.x[6 + a] - mol.x[3 + a];
    rr += d[a] * d[a];
  }
  rr = std::sqrt(rr);
  const double u[3] = {d[2] / rr, d[0] / rr, d[1] / rr};
  // The common sign is read from component 23, and the other two must then agree with it. With d =
  // (0.65, 1.6, 0.4) and r about 1.7727, that component has size 0.866 * 0.4 / 1.7727, about
  // 0.195.
  const double sign = V[23] * u[0] > 0 ? 1.0 : -1.0;
  for (int m = 0; m < 3; ++m) EXPECT_NEAR(V[23 + m], sign * 0.5 * std::sqrt(3.0) * u[m], 1e-14);
}

TEST_F(MmSiteMoments, DirectionOnlyEntriesAndCutOff) {
  // Two atoms O (site) and H; H's "H 1 O" entries are direction only, O's
  // "O 1 H" entries are profiled and cut off at 6.25 bohr.
  test::MmTermMolecule two;
  two.add(O, 0.0, 0.0, 0.0);
  two.add(H, 0.6, 1.6, 0.4);
  two.bonds = {{0, 1, mm_bond_rank(r, O, H, 1)}};
  const std::vector<double> n{1.2, 0.8};
  // Scales the O-H distance, about 1.755 bohr at scale 1. With mm1 it returns moments, coupling
  // fields and dE joined in one vector and needs a valid g; without mm1 it returns the moments and
  // g may be null.
  auto at = [&](double scale, std::vector<int> ranks, bool mm1, std::vector<double>* g) {
    test::MmTermMolecule m = two;
    for (int a = 0; a < 3; ++a) m.x[3 + a] *= scale;
    int q = 0;
    // No test for rank 0 is needed, since (0 + 1)^2 - 1 is already 0.
    for (int l : ranks) q += (l + 1) * (l + 1) - 1;
    std::vector<double> M(q, 0.0), G1(q, 1.0), dE(2, 0.0), V(q, 0.0);
    mm_site_moment_io io;
    io.M = M.data();
    io.n = n.data();
    io.L = ranks.data();
    if (mm1) {
      io.G = G1.data();
      io.dEdn = dE.data();
      io.gradient = g->data();
      mm_pb_moments_mm1(io, m.lists(r));
      mm_coupling_io c;
      c.G = V.data();
      c.gradient = g->data();
      c.M = G1.data();
      c.L = ranks.data();
      mm_vb_coupling_mm1(c, m.lists(r));
      // Appending may move the storage of M, which io.M still points to, so it has to wait until
      // both passes are done.
      for (double v : V) M.push_back(v);
      for (double v : dE) M.push_back(v);
    } else {
      mm_pb_moments(io, m.lists(r));
    }
    return M;
  };
  // Only H carries moments here, so just the H 1 O entry acts. Stretching the bond from 1.755 to
  // about 2.98 bohr must leave them unchanged.
  test::mm_expect_close(at(1.7, {0, 3}, false, nullptr), at(1.0, {0, 3}, false, nullptr), 1e-13,
                        "direction only");
  std::vector<double> g(6, 0.0);
  // Only O carries moments, which keeps the direction-only H 1 O entry out of the result. The
  // profiled O 1 H entries end before 7.02 bohr, so exact zeros are expected, not merely small
  // values.
  for (double v : at(4.0, {3, 0}, true, &g)) EXPECT_EQ(v, 0.0); // 7 bohr
  for (double v : g) EXPECT_EQ(v, 0.0);
}

TEST(MmSiteMomentParameters, IncompleteSetsStopWithAMessage) {
  test::init_runtime(16, 8);
  // w is 1.0, which makes the "sb" entry and the "fa" radii necessary. Each case below spoils one
  // of these and names the message it must give.
  const std::string pb = "pb { c1 c1i c1j w a o k } O 1 H 0.5 0.2 0.1 1.0 1.0 2.0 0\n";
  const struct {
    std::string body, message;
  } cases[] = {
      {"fa { r0 } H 6 O 6\nsb { si sj a o k } O 1 H 0.8 0.6 1 2 2\n" + pb,
       "form k=2 is not 0 or 1"},
      {"fa { r0 } H 6 O 6\n" + pb, "pb entry O-H with w != 0 has no sb entry"},
      {"fa { r0 } O 6\nsb { si sj a o k } O 1 H 0.8 0.6 1 2 0\n" + pb,
       "type H has no fa entry"},
  };
  for (const auto& c : cases) {
    mmdata_rec* w = test::mm_record_from_text("ta\n 1 H\n 8 O\n" + c.body);
    ASSERT_NE(w, nullptr);
    test::MmTermMolecule m;
    m.add(test::mm_type_of(w, "O"), 0.0, 0.0, 0.0);
    m.add(test::mm_type_of(w, "H"), 1.8, 0.0, 0.0);
    m.bonds = {{0, 1, 1}};
    // Built in the parent, before the exit test, so a failure in setting up the lists is not
    // mistaken for the expected stop.
    const mm_term_lists l = m.lists(w);
    std::vector<double> M(3, 0.0), n(2, 1.0);
    const std::vector<int> L{1, 0};
    mm_site_moment_io io;
    io.M = M.data();
    io.n = n.data();
    io.L = L.data();
    // The statement runs in a child process, and its exit leaves this process free to go on to the
    // next case. The message is matched against the child's standard error, hence the redirection
    // inside the statement.
    EXPECT_EXIT(
        {
          dup2(2, 1); // the message goes to standard output
          mm_pb_moments_mm1(io, l);
        },
        ::testing::ExitedWithCode(1), c.message);
    mem(w, 0, -1);
  }
}

} // namespace
} // namespace talvero::mm_site_moments_test
