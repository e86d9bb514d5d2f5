// Orbital response of the QM self-consistent models on water with the model
// terms of a synthetic set (exchange, one-centre spin and third-order
// terms) in the combined storage. The orbital Hessian product is half the
// second derivative of the SCF energy along pairs of orbital rotations at
// the converged orbitals (central differences), closed shell and
// unrestricted; the conjugate-gradient solutions equal a dense solve of
// the assembled matrix, and the second-derivative term is U.B + B.U; with
// the dipole matrices as perturbations it is the second field derivative
// of the SCF energy (central differences in the field).
#include "models/qm_kernels/qm_block_tensor.hpp"
#include "models/qm_kernels/qm_core_matrix.hpp"
#include "models/qm_kernels/qm_dipole.hpp"
#include "models/qm_kernels/qm_onecentre_tensors.hpp"
#include "models/qm_model/qm_reference.hpp"
#include "models/qm_model/qm_setup.hpp"
#include "models/qm_scf/qm_orbital_optimiser.hpp"
#include "models/qm_scf/qm_response.hpp"
#include "numeric/linear_algebra/jacobi.hpp"

#include "linear_solve.hpp"
#include "qm_sections.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace talvero {
namespace qm_response_test {

using Vec = std::vector<double>;

const std::vector<int> Z = {8, 1, 1};
const Vec POS = {0.0, 0.0, 0.0, 1.45, 1.12, 0.05, -1.40, 1.15, -0.1};
// Six functions give 6 * 7 / 2 = 21 elements in a packed lower triangle, so NP sizes each
// symmetric matrix below.
constexpr int N = 3, NB = 6, NP = 21;

// Everything that depends only on geometry and parameters is built once here: offsets, reference
// occupations, core matrix and the three tensor sets. scf and args store raw pointers into these
// vectors, so a Water must outlive each argument block made from it.
struct Water {
  const qmdata_rec* q;
  std::vector<int> s = std::vector<int>(2 * N + 1);
  Vec D0 = Vec(NB), H = Vec(NP), tensor, onecentre, cubic;
  Water() {
    q = test::qm_section_set(test::qm_section_with("m 1 0 0 0", "m 2 K 0 0 0", test::QM_HO_SCF_SECTION));
    qm_function_layout l;
    l.off1 = s.data();
    // The offsets come first, because the tensor size calls below read them from s.
    qm_function_offsets(l, Z.data(), q, N);
    qm_reference_occupations(D0.data(), Z.data(), q, N);
    qm_build_1e_first(H.data(), POS.data(), Z.data(), q, N, 0);
    std::int64_t t1 = 0, t2 = 0, o1 = 0, o2 = 0, c3 = 0;
    qm_block_tensor_sizes(&t1, &t2, s.data(), N, 2);
    // Both reported sizes go into one buffer, which the build call then fills as a whole.
    tensor.assign(static_cast<std::size_t>(t1 + t2), 0.0);
    qm_build_block_tensor(tensor.data(), POS.data(), Z.data(), q, N, 1);
    qm_onecentre_tensor_sizes(&o1, &o2, s.data(), N);
    onecentre.assign(static_cast<std::size_t>(o1), 0.0);
    qm_onecentre_tensors_first(onecentre.data(), POS.data(), Z.data(), q, N);
    qm_cubic_tensor_size(&c3, s.data(), N);
    cubic.assign(static_cast<std::size_t>(c3), 0.0);
    qm_cubic_tensors(cubic.data(), POS.data(), Z.data(), q, N);
  }
};

// Results of one optimiser run. C holds one or two NB x NB orbital sets, one orbital after
// another, and e their levels; F, f, h and m are packed matrices that the response later reads
// through args.
struct Scf {
  double energy = 0;
  int status = -1;
  Vec C, e, F, f, h, m;
};

// SCF energy (outer 0 with start orbitals: the energy of those orbitals).
Scf scf(const Water& w, int na, int nb, int restricted, const Vec* start, int outer = 64, const Vec* core = nullptr) {
  Scf r;
  // The restricted form has one orbital set shared by both spins, the unrestricted form one set
  // per spin, alpha first.
  const int sets = restricted ? 1 : 2;
  r.C.assign(sets * NB * NB, 0.0);
  r.e.assign(sets * NB, 0.0);
  if (start) {
    r.C = *start;
  } else {
    // The diagonalisation gets a copy, since w is const and its core matrix is still needed as
    // input to the optimiser.
    Vec h = w.H;
    eig_jacobi(h.data(), r.C.data(), r.e.data(), NB, 0);
    // Both spins start from the same core orbitals; only the occupation counts na and nb tell them
    // apart.
    if (sets == 2) std::copy(r.C.begin(), r.C.begin() + NB * NB, r.C.begin() + NB * NB);
  }
  r.F.assign(NP, 0.0);
  r.f.assign(NP, 0.0);
  r.h.assign(NP, 0.0);
  r.m.assign(NP, 0.0);
  qm_optimiser_args a;
  a.exchange_scale = 1.0;
  a.tolerance = 1e-12;
  a.energy = &r.energy;
  a.orbitals = r.C.data();
  a.orbital_energies = r.e.data();
  a.F = r.F.data();
  a.f = r.f.data();
  a.h = r.h.data();
  a.m = r.m.data();
  // A caller can replace the core matrix, which is how the field test adds its perturbation
  // without rebuilding the tensors.
  a.core = core ? core->data() : w.H.data();
  a.coulomb = w.tensor.data();
  a.onecentre = w.onecentre.data();
  a.cubic = w.cubic.data();
  a.reference = w.D0.data();
  a.pattern = w.s.data();
  a.status = &r.status;
  a.na = na;
  a.nb = nb;
  a.n = NB;
  a.natoms = N;
  a.storage = 1;
  a.exchange = 1;
  a.restricted = restricted;
  a.inner = 12;
  a.outer = outer;
  qm_orbital_optimiser(a);
  return r;
}

// Plane rotation of orbitals p and q of a set by angle t.
void rotate(Vec& C, std::size_t set, int p, int q, double t) {
  double* a = C.data() + set * NB * NB + static_cast<std::size_t>(p) * NB;
  double* b = C.data() + set * NB * NB + static_cast<std::size_t>(q) * NB;
  for (int x = 0; x < NB; ++x) {
    // Both old values are read before either is written, since each new column mixes the two. The
    // turn keeps the orbitals orthonormal, so the energy can be evaluated without orthogonalising
    // again.
    const double u = a[x], v = b[x];
    a[x] = std::cos(t) * u + std::sin(t) * v;
    b[x] = std::cos(t) * v - std::sin(t) * u;
  }
}

// Binds a converged SCF result to the response input. Only pointers are stored, so w and r must
// stay alive and unchanged while the block is used. The perturbations, tolerances and result
// buffers are left for the caller to set.
qm_response_args args(const Water& w, const Scf& r, int na, int nb, int restricted) {
  qm_response_args a;
  a.coefficients = r.C.data();
  a.xw = 1.0;
  a.eps = r.e.data();
  a.P = r.h.data();
  a.S = r.m.data();
  a.F0 = r.F.data();
  a.G0 = r.f.data();
  a.T_block = w.tensor.data();
  a.T_one = w.onecentre.data();
  a.T_cubic = w.cubic.data();
  a.t = w.D0.data();
  a.s = w.s.data();
  a.na = na;
  a.nb = nb;
  a.Y = NB;
  a.form = 1;
  a.n_at = N;
  a.restricted = restricted;
  return a;
}

struct Case {
  int na, nb, restricted;
};
// Closed shell, unrestricted doublet and restricted open shell. By the block sizes in rotation
// they have 8, 8 + 9 = 17 and 3 + 6 + 2 = 11 rotation parameters.
const Case CASES[] = {{4, 4, 1}, {4, 3, 0}, {4, 3, 1}};

// (set, occupied-like, virtual-like orbital) of rotation parameter k.
std::vector<int> rotation(const qm_response_args& a, int k) {
  // Alpha rotations come before beta ones, with the virtual index running fastest. For na = 4, nb
  // = 3, k = 9 leaves 1 after the 8 alpha pairs and gives set 1, orbitals 0 and 4.
  if (!a.restricted) {
    for (int sp = 0; sp < 2; ++sp) {
      const int no = sp == 0 ? a.na : a.nb, nv = NB - no;
      if (k < no * nv) return {sp, k / nv, no + k % nv};
      k -= no * nv;
    }
  }
  // The restricted order is closed-open, closed-virtual, open-virtual. For 4 alpha and 3 beta
  // electrons k = 10 becomes 7, then 1, and gives orbitals 3 and 5. In a closed shell no is 0, so
  // the first test fails before the division by no.
  const int nc = std::min(a.na, a.nb), no = std::max(a.na, a.nb) - nc, nv = NB - nc - no;
  if (k < nc * no) return {0, k / no, nc + k % no};
  k -= nc * no;
  if (k < nc * nv) return {0, k / nv, nc + no + k % nv};
  k -= nc * nv;
  return {0, nc + k / nv, nc + no + k % nv};
}

TEST(QmResponse, ProductIsHalfTheEnergyCurvatureAlongRotations) {
  test::init_runtime();
  const Water w;
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.na * 10 + c.restricted);
    const Scf r = scf(w, c.na, c.nb, c.restricted, nullptr);
    // Convergence is essential here: with a nonzero orbital gradient the mixed derivative would
    // also depend on the order in which two non-commuting rotations are applied.
    ASSERT_EQ(r.status, 0);
    const qm_response_args a = args(w, r, c.na, c.nb, c.restricted);
    const int nrot = qm_response_rotation_count(a);
    // A few diagonal and off-diagonal elements.
    const int picks[][2] = {{0, 0}, {nrot - 1, nrot - 1}, {1, nrot - 2}, {nrot / 2, 0}};
    for (const auto& pq : picks) {
      Vec e(nrot, 0.0), Ae(nrot);
      // A unit vector picks out one column of the Hessian, from which element pq[0] is compared.
      e[pq[1]] = 1.0;
      qm_response_product(a, e.data(), Ae.data());
      const std::vector<int> x = rotation(a, pq[0]), y = rotation(a, pq[1]);
      const double h = 1e-3;
      auto energy = [&](double s, double t) {
        Vec C = r.C;
        rotate(C, x[0], x[1], x[2], s);
        rotate(C, y[0], y[1], y[2], t);
        return scf(w, c.na, c.nb, c.restricted, &C, 0).energy;
      };
      // The formula also covers equal pairs: the turns then add up to 2h, 0, 0 and -2h, which is
      // the ordinary second difference with step 2h. Dividing by 4e-6 magnifies energy errors
      // 250000 times, which limits how small h can be.
      const double d2 = (energy(h, h) - energy(h, -h) - energy(-h, h) + energy(-h, -h)) / (4 * h * h);
      EXPECT_NEAR(Ae[pq[0]], 0.5 * d2, 2e-6) << pq[0] << " " << pq[1];
    }
  }
}

TEST(QmResponse, ConjugateGradientEqualsDenseSolve) {
  test::init_runtime();
  const Water w;
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.na * 10 + c.restricted);
    const Scf r = scf(w, c.na, c.nb, c.restricted, nullptr);
    ASSERT_EQ(r.status, 0);
    qm_response_args a = args(w, r, c.na, c.nb, c.restricted);
    const int nrot = qm_response_rotation_count(a), npert = 3;
    // Random packed matrices suffice, because the linear equations can be checked for any
    // right-hand side, physical or not.
    Vec Fx = test::random_vec(npert * NP, 71u), Gx = test::random_vec(npert * NP, 72u);
    // The third perturbation has no right-hand side.
    std::fill(Fx.begin() + 2 * NP, Fx.end(), 0.0);
    std::fill(Gx.begin() + 2 * NP, Gx.end(), 0.0);
    Vec E2(npert * (npert + 1) / 2, 0.0), U(npert * nrot);
    int its[npert] = {};
    a.E2 = E2.data();
    a.Fx = Fx.data();
    a.Gx = Gx.data();
    a.n_pert = npert;
    a.tol = 1e-13;
    a.max_iter = 200;
    a.solutions = U.data();
    a.iterations = its;
    qm_response_second_derivs(a);
    Vec A(static_cast<std::size_t>(nrot) * nrot);
    for (int k = 0; k < nrot; ++k) {
      Vec e(nrot, 0.0);
      e[k] = 1.0;
      // Each product fills one stretch of nrot values. The matrix is a second derivative and so
      // symmetric, which makes it irrelevant whether these are read as rows or columns.
      qm_response_product(a, e.data(), A.data() + static_cast<std::size_t>(k) * nrot);
    }
    Vec B(npert * nrot);
    for (int x = 0; x < npert; ++x) {
      Vec b(nrot);
      qm_response_rhs(a, x, b.data());
      // B keeps the right-hand side with its own sign for the E2 check below; only the local b is
      // negated, because the response solves A u = -b.
      std::copy(b.begin(), b.end(), B.begin() + x * nrot);
      for (double& v : b) v = -v;
      const Vec u = test::solve_linear(A, b, nrot);
      for (int k = 0; k < nrot; ++k) EXPECT_NEAR(U[x * nrot + k], u[k], 1e-10) << x << " " << k;
    }
    // A zero right-hand side is already solved by zero, so no iteration may be spent on it.
    EXPECT_EQ(its[2], 0);
    for (int x = 0; x < npert; ++x)
      for (int y = 0; y <= x; ++y) {
        double s = 0.0;
        for (int k = 0; k < nrot; ++k) s += U[x * nrot + k] * B[y * nrot + k] + B[x * nrot + k] * U[y * nrot + k];
        // E2 is a packed lower triangle over perturbations: x = 2, y = 1 is element 4.
        EXPECT_NEAR(E2[x * (x + 1) / 2 + y], s, 1e-12);
      }
    // No iterations: nothing added.
    Vec E0(E2.size(), 0.0);
    // A fresh zero buffer is used because the routine adds to E2, and the earlier results would
    // hide whether anything was added.
    a.E2 = E0.data();
    a.max_iter = 0;
    qm_response_second_derivs(a);
    for (double v : E0) EXPECT_EQ(v, 0.0);
  }
}

TEST(QmResponse, FieldResponseIsSecondFieldDerivative) {
  test::init_runtime();
  const Water w;
  Vec M(3 * NP);
  qm_dipole_matrices(M.data(), POS.data(), Z.data(), w.q, N);
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.na * 10 + c.restricted);
    const Scf r = scf(w, c.na, c.nb, c.restricted, nullptr);
    ASSERT_EQ(r.status, 0);
    qm_response_args a = args(w, r, c.na, c.nb, c.restricted);
    Vec Fx = M, E2(6, 0.0);
    a.E2 = E2.data();
    // The dipole matrices serve as the first-order core matrices, as the field enters the core
    // linearly. Gx is left unset for this perturbation.
    a.Fx = Fx.data();
    a.n_pert = 3;
    a.tol = 1e-12;
    a.max_iter = 64;
    qm_response_second_derivs(a);
    // Energy in a field f: core H + sum_c f_c M_c.
    auto energy = [&](const double* f) {
      Vec H = w.H;
      for (int k = 0; k < 3; ++k)
        for (int x = 0; x < NP; ++x) H[x] += f[k] * M[k * NP + x];
      // The start from the field-free orbitals keeps the SCF on the same state, while the full
      // iterations let the orbitals relax; that relaxation is what the response term measures.
      const Scf s = scf(w, c.na, c.nb, c.restricted, &r.C, 64, &H);
      EXPECT_EQ(s.status, 0);
      return s.energy;
    };
    // The larger component comes first, as the packed index into E2 below requires.
    for (const auto& cd : {std::array<int, 2>{0, 0}, std::array<int, 2>{2, 1}, std::array<int, 2>{2, 2}}) {
      auto diff = [&](double h) {
        double d2 = 0.0;
        for (int sx = -1; sx <= 1; sx += 2)
          for (int sy = -1; sy <= 1; sy += 2) {
            double f[3] = {0, 0, 0};
            // Adding instead of assigning matters for equal components: the field is then 2h, 0, 0
            // or -2h, and the signed sum is still a second difference.
            f[cd[0]] += sx * h;
            f[cd[1]] += sy * h;
            d2 += sx * sy * energy(f);
          }
        return d2 / (4 * h * h);
      };
      // Central differences with one Richardson step.
      const double d2 = (4 * diff(1e-3) - diff(2e-3)) / 3;
      EXPECT_NEAR(E2[cd[0] * (cd[0] + 1) / 2 + cd[1]], d2, 1e-6) << cd[0] << cd[1];
    }
  }
}

} // namespace qm_response_test
} // namespace talvero
