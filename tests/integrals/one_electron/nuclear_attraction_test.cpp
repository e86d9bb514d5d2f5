// Nuclear-attraction matrices of water and H2 in shipped library bases
// against an independent evaluation: 1/r = (2/sqrt(pi)) int exp(-t^2 r^2) dt
// (erf(sqrt(zeta) r)/r the same integral up to t = sqrt(zeta)), each t an
// exact Gauss-Hermite product rule over one Gaussian, the t integral by
// composite Gauss-Legendre after mapping t to u = t / sqrt(p + t^2). No Boys
// function, no Hermite expansion. Also published H2 values, translation,
// accumulation and screening of the off-diagonal atom blocks; the point-charge,
// per-centre (plain, cross-product, tensor) and centre-derivative matrices
// against the same quadrature, the nuclear-attraction matrix and finite
// differences in the centre position.
#include "integrals/one_electron/nuclear_attraction.hpp"

#include "../long_double_quadrature.hpp"
#include "integrals/hermite/boys.hpp"
#include "integrals/shells/cartesian_tables.hpp"
#include "molecule/record_names.hpp"
#include "overlap_test_support.hpp"
#include "test_record_names.hpp"
#include "input/record_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <type_traits>
#include <vector>

namespace talvero {
namespace nuclear_attraction_test {
namespace {

using test::BasisFunction;
using test::packed;

constexpr int kWaterElements[3] = {8, 1, 1};

// Stores "Molecule" (three atoms) and reads `set` from the shipped library
// into "Basis"; false when the library file is absent.
bool store_three_atoms(const char* set, const int z[3], const std::vector<double>& xyz) {
  const std::string file = test::source_dir() + "/data/basis/" + set;
  if (!std::filesystem::exists(file)) return false;
  test::init_runtime(64, 16);
  auto* r = static_cast<atom_input_rec*>(mem(nullptr, 3 * sizeof(atom_input_rec), 1));
  std::memset(static_cast<void*>(r), 0, 3 * sizeof(atom_input_rec));
  for (int i = 0; i < 3; ++i) {
    r[i].z = z[i];
    for (int k = 0; k < 3; ++k) r[i].coords[k] = xyz[3 * i + k];
    r[i].frag_mult = 1;
    for (int k = 0; k < MOL_LIST_WIDTH; ++k) r[i].bond_list[k] = -1;
  }
  molecule_rec* mol = mol_build_from_atoms(r, 3, 3);
  mol_store(rec::Molecule, mol);
  mem(r, 0, -1);
  test::capture_stdout([&] {
    inp_read_basis(file.c_str(), "basis", rec::Basis, rec::Molecule, rec::Nbasis, nullptr, 137.035999173,
                   nullptr, 0, 0, 0, -1);
  });
  return true;
}

// Three atoms of the given elements (default water) at the given positions,
// with the given nuclear charges; nuclear exponents start at 0 (the loaded
// copy is edited by the tests).
struct System {
  molecule_rec* mol = nullptr;
  basis_rec* basis = nullptr;
  System(const char* set, const std::vector<int>& z, const std::vector<double>& xyz,
         const int (&elements)[3] = kWaterElements) {
    if (!store_three_atoms(set, elements, xyz)) return;
    mol = mol_load(0, rec::Molecule);
    basis = bas_load(0, rec::Basis, mol);
    basis->coords = mol->coords;
    for (int i = 0; i < mol->natom; ++i) {
      mol->charge[i] = z[i];
      mol->nuc_exponent[i] = 0.0;
    }
  }
  ~System() {
    if (mol) mem(mol, 0, -1);
  }
  int n() const { return basis->nf; }
  std::size_t U() const { return static_cast<std::size_t>(n()) * (n() + 1) / 2; }
  std::vector<double> V(double threshold = 1e-15) const {
    std::vector<double> v(U(), 0.0);
    int1e_nuclear_attraction(v.data(), basis, mol, threshold);
    return v;
  }
};

const std::vector<int> kWaterZ = {8, 1, 1};
// Water, bent out of any symmetry plane (bohr).
const std::vector<double> kWaterXYZ = {0.10, -0.05, -0.13, 0.00, 1.49, 1.03, 0.20, -1.48, 1.01};

// sum over primitive pairs and nuclei of -Z_C ca cb (2/sqrt(pi)) int dt
// int poly(r, a, b) exp(-a|r-A|^2 - b|r-B|^2 - t^2|r-C|^2) dr, t up to
// sqrt(zeta_C) for a Gaussian nucleus; poly adds its values into out[0..n).
template <typename Poly>
void reference_potential(const BasisFunction& f, const BasisFunction& g, const molecule_rec* mol,
                         int n, double* out, Poly&& poly) {
  static std::vector<double> hx, hw;
  static test::GaussLegendre gl;
  if (hx.empty()) {
    test::gauss_hermite(4, hx, hw);
    gl = test::gauss_legendre(16);
  }
  static const double edges[] = {0.0,   0.001, 0.002, 0.004, 0.008, 0.016, 0.032,
                                 0.064, 0.128, 0.256, 0.45,  0.7,   0.88,  1.0};
  const auto& A = f.centre;
  const auto& B = g.centre;
  std::vector<double> inner(n), tsum(n);
  for (int k = 0; k < n; ++k) out[k] = 0.0;
  for (auto [a, ca] : f.prims)
    for (auto [b, cb] : g.prims) {
      const double p = a + b;
      double P[3], AB2 = 0.0;
      for (int k = 0; k < 3; ++k) {
        P[k] = (a * A[k] + b * B[k]) / p;
        AB2 += (A[k] - B[k]) * (A[k] - B[k]);
      }
      const double Kab = ca * cb * std::exp(-a * b / p * AB2);
      for (int c = 0; c < mol->natom; ++c) {
        const double Z = mol->charge[c], zeta = mol->nuc_exponent[c];
        if (Z == 0.0) continue;
        const double* C = mol->coords + 3 * c;
        const double umax = zeta == 0.0 ? 1.0 : std::sqrt(zeta / (p + zeta));
        std::fill(tsum.begin(), tsum.end(), 0.0);
        for (std::size_t e = 0; e + 1 < std::size(edges); ++e) {
          const double u0 = umax * edges[e], u1 = umax * edges[e + 1];
          for (std::size_t q = 0; q < gl.x.size(); ++q) {
            const double u = u0 + (u1 - u0) * 0.5 * (static_cast<double>(gl.x[q]) + 1.0);
            const double wu = (u1 - u0) * 0.5 * static_cast<double>(gl.w[q]);
            const double t2 = p * u * u / (1.0 - u * u);
            const double dt = std::sqrt(p) / std::pow(1.0 - u * u, 1.5);
            const double sq = p + t2, rs = 1.0 / std::sqrt(sq);
            double Q[3], PC2 = 0.0;
            for (int k = 0; k < 3; ++k) {
              Q[k] = (p * P[k] + t2 * C[k]) / sq;
              PC2 += (P[k] - C[k]) * (P[k] - C[k]);
            }
            const double pre = std::exp(-p * t2 / sq * PC2) * rs * rs * rs;
            std::fill(inner.begin(), inner.end(), 0.0);
            for (std::size_t i = 0; i < hx.size(); ++i)
              for (std::size_t j = 0; j < hx.size(); ++j)
                for (std::size_t l = 0; l < hx.size(); ++l) {
                  const double r[3] = {Q[0] + hx[i] * rs, Q[1] + hx[j] * rs, Q[2] + hx[l] * rs};
                  // A callback that also takes t^2 can form derivatives of
                  // exp(-t^2 |r - C|^2) with respect to r.
                  if constexpr (std::is_invocable_v<Poly, const double*, double, double, double,
                                                    double*, double>)
                    poly(r, a, b, hw[i] * hw[j] * hw[l], inner.data(), t2);
                  else
                    poly(r, a, b, hw[i] * hw[j] * hw[l], inner.data());
                }
            for (int k = 0; k < n; ++k) tsum[k] += wu * dt * pre * inner[k];
          }
        }
        for (int k = 0; k < n; ++k) out[k] -= Z * Kab * 2.0 / std::sqrt(M_PI) * tsum[k];
      }
    }
}

// <f| -sum_C Z_C erf(sqrt(zeta_C) |r - C|)/|r - C| |g> (zeta 0: point).
double reference_element(const BasisFunction& f, const BasisFunction& g, const molecule_rec* mol) {
  double v = 0.0;
  reference_potential(f, g, mol, 1, &v, [&](const double* r, double, double, double w, double* o) {
    o[0] += w * test::solid_harmonic(f.L, f.m, r[0] - f.centre[0], r[1] - f.centre[1],
                                     r[2] - f.centre[2]) *
            test::solid_harmonic(g.L, g.m, r[0] - g.centre[0], r[1] - g.centre[1],
                                 r[2] - g.centre[2]);
  });
  return v;
}

// Gradient of one primitive's polynomial factor: grad S(r - A) - 2a (r - A) S
// (the solid harmonics are at most quadratic, so central differences are
// exact).
void primitive_gradient(const BasisFunction& f, double a, const double* r, double* grad) {
  double x[3];
  for (int k = 0; k < 3; ++k) x[k] = r[k] - f.centre[k];
  const double S = test::solid_harmonic(f.L, f.m, x[0], x[1], x[2]);
  for (int k = 0; k < 3; ++k) {
    double xp[3] = {x[0], x[1], x[2]}, xm[3] = {x[0], x[1], x[2]};
    xp[k] += 0.5;
    xm[k] -= 0.5;
    grad[k] = test::solid_harmonic(f.L, f.m, xp[0], xp[1], xp[2]) -
              test::solid_harmonic(f.L, f.m, xm[0], xm[1], xm[2]) - 2.0 * a * x[k] * S;
  }
}

// G_kl = <d_k f| V |d_l g>, k and l the Cartesian directions.
std::array<double, 9> reference_gradient_tensor(const BasisFunction& f, const BasisFunction& g,
                                                const molecule_rec* mol) {
  std::array<double, 9> G{};
  reference_potential(f, g, mol, 9, G.data(),
                      [&](const double* r, double a, double b, double w, double* o) {
                        double gf[3], gg[3];
                        primitive_gradient(f, a, r, gf);
                        primitive_gradient(g, b, r, gg);
                        for (int k = 0; k < 3; ++k)
                          for (int l = 0; l < 3; ++l) o[3 * k + l] += w * gf[k] * gg[l];
                      });
  return G;
}

struct ReferenceCase {
  const char* name;
  const char* set;
  std::vector<int> z;           // nuclear charges (0: ghost atom)
  std::vector<double> exponent; // nuclear exponents (0: point nucleus)
  int stride;                   // elements (I, J) with (I + J) % stride == 0
};

const ReferenceCase kReferenceCases[] = {
    {"point nuclei STO-3G", "STO-3G", {8, 1, 1}, {0.0, 0.0, 0.0}, 1},
    {"Gaussian O nucleus STO-3G", "STO-3G", {8, 1, 1}, {3.0, 0.0, 0.0}, 1},
    {"Gaussian nuclei, ghost H STO-3G", "STO-3G", {8, 0, 1}, {40.0, 0.0, 0.7}, 1},
    {"point nuclei cc-pVDZ", "cc-pVDZ", {8, 1, 1}, {0.0, 0.0, 0.0}, 7},
    {"Gaussian nuclei cc-pVDZ", "cc-pVDZ", {8, 1, 1}, {25.0, 1.5, 0.0}, 11},
};

TEST(NuclearAttraction, WaterMatchesTransformQuadrature) {
  for (const ReferenceCase& c : kReferenceCases) {
    System w(c.set, c.z, kWaterXYZ);
    if (!w.basis) GTEST_SKIP() << "no shipped library " << c.set;
    for (int i = 0; i < 3; ++i) w.mol->nuc_exponent[i] = c.exponent[i];
    const std::vector<double> V = w.V();
    const auto f = test::basis_functions(w.basis, w.mol->coords);
    for (int I = 0; I < w.n(); ++I)
      for (int J = 0; J <= I; ++J) {
        if ((I + J) % c.stride != 0) continue;
        const double ref = reference_element(f[I], f[J], w.mol);
        EXPECT_NEAR(packed(V.data(), I, J), ref, 1e-9 * std::max(1.0, std::fabs(ref)))
            << c.name << " " << I << " " << J;
      }
  }
}

// One s primitive on one atom: -Z (2 pi / p) F_0(0) times the normalisation.
TEST(NuclearAttraction, SinglePrimitiveClosedForm) {
  System w("STO-3G", kWaterZ, kWaterXYZ);
  if (!w.basis) GTEST_SKIP() << "no shipped library STO-3G";
  // Only the oxygen nucleus; element (0, 0) is the contracted O 1s function.
  w.mol->charge[1] = w.mol->charge[2] = 0.0;
  const std::vector<double> V = w.V();
  const shell_set_rec* s = w.basis->sets[0];
  double ref = 0.0;
  for (int e = 0; e < s->ne; ++e)
    for (int k = 0; k < s->ne; ++k) {
      const double ce = s->c1[e * s->ns], ck = s->c1[k * s->ns];
      ref += ce * ck * -8.0 * (2.0 * M_PI / (s->exponent[e] + s->exponent[k]));
    }
  // Solid harmonic of degree 0 is 1, so the normalisation is in c1 alone.
  EXPECT_NEAR(V[0], ref, 1e-12 * std::fabs(ref));
  EXPECT_LT(V[0], 0.0);
}

// H2 at 1.4 bohr in STO-3G: V_11 = -1.2266 - 0.6538, V_12 = 2 x -0.5974
// (a third hydrogen basis far away carries no charge).
TEST(NuclearAttraction, HydrogenMoleculePublishedValues) {
  constexpr int hydrogens[3] = {1, 1, 1};
  System w("STO-3G", {1, 1, 0}, {0.0, 0.0, 0.0, 0.0, 0.0, 1.4, 0.0, 30.0, 0.0}, hydrogens);
  if (!w.basis) GTEST_SKIP() << "no shipped library STO-3G";
  const std::vector<double> V = w.V();
  const int h1 = w.basis->atom_first[0], h2 = w.basis->atom_first[1];
  EXPECT_NEAR(packed(V.data(), h1, h1), -1.8804, 1e-4);
  EXPECT_NEAR(packed(V.data(), h2, h2), -1.8804, 1e-4);
  EXPECT_NEAR(packed(V.data(), h2, h1), -1.1948, 1e-4);
}

TEST(NuclearAttraction, TranslationInvariance) {
  std::vector<double> shifted = kWaterXYZ;
  for (int i = 0; i < 3; ++i) {
    shifted[3 * i] += 3.7;
    shifted[3 * i + 1] -= 11.2;
    shifted[3 * i + 2] += 0.45;
  }
  std::vector<double> V0, V1;
  {
    System w("cc-pVDZ", kWaterZ, kWaterXYZ);
    if (!w.basis) GTEST_SKIP() << "no shipped library cc-pVDZ";
    V0 = w.V();
  }
  {
    System w("cc-pVDZ", kWaterZ, shifted);
    V1 = w.V();
  }
  ASSERT_EQ(V0.size(), V1.size());
  for (std::size_t k = 0; k < V0.size(); ++k)
    EXPECT_NEAR(V1[k], V0[k], 1e-11 * std::max(1.0, std::fabs(V0[k]))) << k;
}

// A finite nucleus weakens the attraction of every basis function (the
// diagonal), the less the larger its exponent.
TEST(NuclearAttraction, FiniteNucleusApproachesPointNucleus) {
  System w("cc-pVDZ", kWaterZ, kWaterXYZ);
  if (!w.basis) GTEST_SKIP() << "no shipped library cc-pVDZ";
  const std::vector<double> point = w.V();
  double previous = 1e300;
  for (double zeta : {1e2, 1e4, 1e6, 1e9}) {
    w.mol->nuc_exponent[0] = zeta;
    const std::vector<double> V = w.V();
    double change = 0.0;
    for (int I = 0; I < w.n(); ++I)
      EXPECT_GE(packed(V.data(), I, I), packed(point.data(), I, I) - 1e-12) << zeta << " " << I;
    for (std::size_t k = 0; k < V.size(); ++k) change = std::max(change, std::fabs(V[k] - point[k]));
    EXPECT_LT(change, previous) << zeta;
    EXPECT_GT(change, 0.0) << zeta;
    previous = change;
  }
  EXPECT_LT(previous, 1e-5);
}

// The driver adds to its output; a very large threshold keeps only the
// diagonal atom blocks, and those complete.
TEST(NuclearAttraction, AccumulatesAndScreensOffDiagonalBlocks) {
  System w("cc-pVDZ", kWaterZ, kWaterXYZ);
  if (!w.basis) GTEST_SKIP() << "no shipped library cc-pVDZ";
  const std::vector<double> V = w.V();
  std::vector<double> twice(V.size(), 0.5);
  int1e_nuclear_attraction(twice.data(), w.basis, w.mol, 1e-15);
  int1e_nuclear_attraction(twice.data(), w.basis, w.mol, 1e-15);
  for (std::size_t k = 0; k < V.size(); ++k) EXPECT_NEAR(twice[k], 0.5 + 2.0 * V[k], 1e-12) << k;

  const std::vector<double> D = w.V(1e30);
  const int* first = w.basis->atom_first;
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b <= a; ++b)
      for (int I = first[a]; I < first[a + 1]; ++I)
        for (int J = first[b]; J < first[b + 1]; ++J) {
          if (J > I) continue;
          EXPECT_EQ(packed(D.data(), I, J), a == b ? packed(V.data(), I, J) : 0.0) << I << " " << J;
        }
}

// Relativistic components with small-component coefficients equal to the
// large ones: V_L is the plain matrix; W_1/4 and the cross-product
// components /4 (z, x, y; antisymmetric, slot of m < n) against quadrature
// of the function gradients; mode 1 adds V_L + W_1/4.
TEST(NuclearAttraction, RelativisticComponentsMatchQuadrature) {
  System w("STO-3G", kWaterZ, kWaterXYZ);
  if (!w.basis) GTEST_SKIP() << "no shipped library STO-3G";
  w.mol->nuc_exponent[0] = 2.5;
  for (int a = 0; a < 3; ++a) {
    shell_set_rec* s = w.basis->sets[a];
    std::copy(s->c1, s->c1 + s->ne * s->ns, s->c2);
  }
  const std::size_t U = w.U();
  const std::vector<double> V = w.V();
  std::vector<double> two(2 * U, 7.0), five(5 * U, 7.0), one(U, 0.5);
  int1e_nuclear_attraction_rel(two.data(), w.basis, w.mol, 2, 1e-15);
  int1e_nuclear_attraction_rel(five.data(), w.basis, w.mol, 5, 1e-15);
  int1e_nuclear_attraction_rel(one.data(), w.basis, w.mol, 1, 1e-15);
  const auto f = test::basis_functions(w.basis, w.mol->coords);
  for (int I = 0; I < w.n(); ++I)
    for (int J = 0; J <= I; ++J) {
      const std::size_t k = static_cast<std::size_t>(I) * (I + 1) / 2 + J;
      // Packed antisymmetric slot k holds the element (J, I), J <= I.
      const auto G = reference_gradient_tensor(f[J], f[I], w.mol);
      const double W[4] = {G[0] + G[4] + G[8], G[1] - G[3], G[5] - G[7], G[6] - G[2]};
      EXPECT_NEAR(two[k], V[k], 1e-12) << I << " " << J;
      EXPECT_NEAR(two[U + k], W[0] / 4, 1e-9 * std::max(1.0, std::fabs(W[0]))) << I << " " << J;
      EXPECT_EQ(five[k], two[k]);
      EXPECT_EQ(five[U + k], two[U + k]);
      for (int q = 1; q < 4; ++q)
        EXPECT_NEAR(five[(q + 1) * U + k], I == J ? 0.0 : W[q] / 4, 1e-9) << q << " " << I << " " << J;
      EXPECT_NEAR(one[k], 0.5 + V[k] + W[0] / 4, 1e-11 * std::max(1.0, std::fabs(W[0])));
    }
}

// Field derivative with London orbitals: (B_i)_mn = 1/2 <m| [(R_n - R_m) x
// r]_i V |n> against quadrature of the first moments <m| r_j V |n>, added to
// code-2 matrices (slot of m < n); zero within an atom's own block.
TEST(NuclearAttraction, FieldDerivativeMatchesQuadrature) {
  System w("STO-3G", kWaterZ, kWaterXYZ);
  if (!w.basis) GTEST_SKIP() << "no shipped library STO-3G";
  w.mol->nuc_exponent[2] = 0.8;
  const std::size_t U = w.U();
  std::vector<double> B(3 * U, 0.0);
  for (std::size_t k = 0; k < U; ++k) B[k] = 0.125; // accumulates
  int1e_nuclear_angular(B.data(), w.basis, w.mol, 1e-15);
  const auto f = test::basis_functions(w.basis, w.mol->coords);
  for (int I = 0; I < w.n(); ++I)
    for (int J = 0; J < I; ++J) {
      const BasisFunction &m = f[J], &n = f[I];
      double M[3];
      reference_potential(m, n, w.mol, 3, M,
                          [&](const double* r, double, double, double wt, double* o) {
                            const double v =
                                wt *
                                test::solid_harmonic(m.L, m.m, r[0] - m.centre[0],
                                                     r[1] - m.centre[1], r[2] - m.centre[2]) *
                                test::solid_harmonic(n.L, n.m, r[0] - n.centre[0],
                                                     r[1] - n.centre[1], r[2] - n.centre[2]);
                            for (int k = 0; k < 3; ++k) o[k] += v * r[k];
                          });
      double d[3];
      for (int k = 0; k < 3; ++k) d[k] = n.centre[k] - m.centre[k];
      const double ref[3] = {0.5 * (d[1] * M[2] - d[2] * M[1]), 0.5 * (d[2] * M[0] - d[0] * M[2]),
                             0.5 * (d[0] * M[1] - d[1] * M[0])};
      const std::size_t k = static_cast<std::size_t>(I) * (I + 1) / 2 + J;
      for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(B[i * U + k], (i == 0 ? 0.125 : 0.0) + ref[i], 1e-9) << i << " " << I << " " << J;
    }
  const int* first = w.basis->atom_first;
  for (int a = 0; a < 3; ++a)
    for (int I = first[a]; I < first[a + 1]; ++I)
      for (int J = first[a]; J < I; ++J)
        for (int i = 0; i < 3; ++i)
          EXPECT_NEAR(B[i * U + static_cast<std::size_t>(I) * (I + 1) / 2 + J],
                      i == 0 ? 0.125 : 0.0, 1e-14);
}

// A relativistic mode other than 1, 2 or 5 stops the run without a message.
TEST(NuclearAttraction, RelativisticModeOutsideTheSetStops) {
  const test::ChildResult r = test::run_in_child([] {
    System w("STO-3G", kWaterZ, kWaterXYZ);
    std::vector<double> out(3 * w.U(), 0.0);
    int1e_nuclear_attraction_rel(out.data(), w.basis, w.mol, 3, 1e-15);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
}

// Potential centres in the form the quadrature reference reads (positions,
// weights as charges, exponents).
struct Centres {
  std::vector<double> xyz, q, zeta;
  molecule_rec mol{};
  Centres(std::vector<double> p, std::vector<double> w, std::vector<double> e)
      : xyz(std::move(p)), q(std::move(w)), zeta(std::move(e)) {
    mol.natom = static_cast<int>(q.size());
    mol.coords = xyz.data();
    mol.charge = q.data();
    mol.nuc_exponent = zeta.data();
  }
  Centres(const Centres&) = delete; // mol points into the vectors
  int n() const { return mol.natom; }
  // Centre k alone with weight 1.
  Centres single(int k) const {
    return Centres({xyz[3 * k], xyz[3 * k + 1], xyz[3 * k + 2]}, {1.0}, {zeta[k]});
  }
};

double rel_tol(double ref, double t) { return t * std::max(1.0, std::fabs(ref)); }

// Point charges at the nuclei give the point-nucleus attraction (plain and
// relativistic form); charges elsewhere match the quadrature. The driver
// adds to its output.
TEST(PointChargeMatrix, MatchesNucleiAndQuadrature) {
  System w("STO-3G", kWaterZ, kWaterXYZ);
  if (!w.basis) GTEST_SKIP() << "no shipped library STO-3G";
  for (int a = 0; a < 3; ++a) {
    shell_set_rec* s = w.basis->sets[a];
    std::copy(s->c1, s->c1 + s->ne * s->ns, s->c2);
  }
  const std::size_t U = w.U();
  const std::vector<double> V = w.V();
  std::vector<double> Vrel(U, 0.0), P(U, 0.5), Prel(U, 0.0);
  int1e_nuclear_attraction_rel(Vrel.data(), w.basis, w.mol, 1, 1e-15);
  const double Z[3] = {8.0, 1.0, 1.0};
  int1e_point_charge_matrix(P.data(), Z, w.mol->coords, w.basis, 3, 0, 1e-15);
  int1e_point_charge_matrix(Prel.data(), Z, w.mol->coords, w.basis, 3, 1, 1e-15);
  for (std::size_t k = 0; k < U; ++k) {
    EXPECT_NEAR(P[k], 0.5 + V[k], rel_tol(V[k], 1e-12)) << k;
    EXPECT_NEAR(Prel[k], Vrel[k], rel_tol(Vrel[k], 1e-12)) << k;
  }

  const Centres c({0.7, -2.1, 1.9, -1.2, 0.4, -2.6, 3.0, 0.2, 0.1}, {0.8, -1.3, 2.0},
                  {0.0, 0.0, 0.0});
  std::vector<double> Q(U, 0.0);
  int1e_point_charge_matrix(Q.data(), c.q.data(), c.xyz.data(), w.basis, 3, 0, 1e-15);
  const auto f = test::basis_functions(w.basis, w.mol->coords);
  for (int I = 0; I < w.n(); ++I)
    for (int J = 0; J <= I; ++J) {
      const double ref = reference_element(f[I], f[J], &c.mol);
      EXPECT_NEAR(packed(Q.data(), I, J), ref, rel_tol(ref, 1e-9)) << I << " " << J;
    }
}

// The per-centre matrices sum to the nuclear attraction (nuclear charges as
// weights, nuclear exponents); a zero weight gives a zero matrix; the driver
// overwrites; each matrix matches the quadrature of its centre alone.
TEST(PotentialPerCentre, SumsToNuclearAttractionAndMatchesQuadrature) {
  System w("cc-pVDZ", kWaterZ, kWaterXYZ);
  if (!w.basis) GTEST_SKIP() << "no shipped library cc-pVDZ";
  w.mol->nuc_exponent[0] = 4.0;
  const std::size_t U = w.U();
  const std::vector<double> V = w.V();
  std::vector<double> out(4 * U, 9.0);
  // Atoms 0, 1, 2 with their charges, then atom 2 again with weight 0.
  std::vector<double> pos(w.mol->coords, w.mol->coords + 9);
  pos.insert(pos.end(), w.mol->coords + 6, w.mol->coords + 9);
  const double weights[4] = {8.0, 1.0, 1.0, 0.0};
  const double expo[4] = {4.0, 0.0, 0.0, 0.0};
  int1e_potential_per_centre(out.data(), w.basis, pos.data(), weights, expo, 4, 1e-15);
  for (std::size_t k = 0; k < U; ++k) {
    EXPECT_NEAR(out[k] + out[U + k] + out[2 * U + k], V[k], rel_tol(V[k], 1e-12)) << k;
    EXPECT_EQ(out[3 * U + k], 0.0) << k;
  }
  const Centres c(pos, {8.0, 1.0, 1.0, 0.0}, {4.0, 0.0, 0.0, 0.0});
  const auto f = test::basis_functions(w.basis, w.mol->coords);
  for (int I = 0; I < w.n(); ++I)
    for (int J = 0; J <= I; ++J) {
      if ((I + J) % 4 != 0) continue;
      Centres one = c.single(0);
      one.q[0] = 8.0;
      const double ref = reference_element(f[I], f[J], &one.mol);
      EXPECT_NEAR(packed(out.data(), I, J), ref, rel_tol(ref, 1e-9)) << I << " " << J;
    }
}

// Cross-product components of <grad m| V_k x |grad n> per centre (weight 1,
// slot of m < n, storage code 2) and, within the diagonal atom blocks, the
// moment-field tensor (1/2) <m| delta_ij (r_G . grad V) - (r_G)_j dV/dr_i |n>
// (r_G = r - A), both against the quadrature; centre-major order.
TEST(PotentialPerCentre, CrossAndTensorMatchQuadrature) {
  System w("STO-3G", kWaterZ, kWaterXYZ);
  if (!w.basis) GTEST_SKIP() << "no shipped library STO-3G";
  const Centres c({0.3, 0.9, -1.1, -0.4, -0.6, 2.2}, {1.0, 1.0}, {0.0, 2.5});
  const std::size_t U = w.U();
  std::vector<double> X(6 * U, 5.0), T(18 * U, 5.0);
  int1e_potential_cross_per_centre(X.data(), w.basis, c.xyz.data(), c.zeta.data(), 2, 1e-15);
  int1e_potential_tensor_per_centre(T.data(), w.basis, c.xyz.data(), c.zeta.data(), 2, 1e-15);
  const auto f = test::basis_functions(w.basis, w.mol->coords);
  const int* first = w.basis->atom_first;
  for (int k = 0; k < 2; ++k) {
    const Centres one = c.single(k);
    for (int I = 0; I < w.n(); ++I)
      for (int J = 0; J <= I; ++J) {
        const std::size_t slot = static_cast<std::size_t>(I) * (I + 1) / 2 + J;
        const auto G = reference_gradient_tensor(f[J], f[I], &one.mol);
        const double W[3] = {G[5] - G[7], G[6] - G[2], G[1] - G[3]};
        for (int i = 0; i < 3; ++i)
          EXPECT_NEAR(X[(3 * k + i) * U + slot], I == J ? 0.0 : W[i], 1e-9)
              << k << " " << i << " " << I << " " << J;
      }
    for (int a = 0; a < 3; ++a)
      for (int I = first[a]; I < first[a + 1]; ++I)
        for (int J = first[a]; J <= I; ++J) {
          const BasisFunction &m = f[J], &n = f[I];
          const double* C = one.xyz.data();
          double R[9];
          reference_potential(
              m, n, &one.mol, 9, R,
              [&](const double* r, double, double, double wt, double* o, double t2) {
                const double v =
                    wt *
                    test::solid_harmonic(m.L, m.m, r[0] - m.centre[0], r[1] - m.centre[1],
                                         r[2] - m.centre[2]) *
                    test::solid_harmonic(n.L, n.m, r[0] - n.centre[0], r[1] - n.centre[1],
                                         r[2] - n.centre[2]);
                // The reference applies the factor of V = -1/|r - C| to the
                // t integral; g = grad exp(-t^2 |r - C|^2) = -2 t^2 (r - C)
                // there turns it into grad V.
                double g[3], rg[3], dot = 0.0;
                for (int q = 0; q < 3; ++q) {
                  g[q] = -2.0 * t2 * (r[q] - C[q]);
                  rg[q] = r[q] - m.centre[q];
                  dot += rg[q] * g[q];
                }
                for (int i = 0; i < 3; ++i)
                  for (int j = 0; j < 3; ++j)
                    o[3 * i + j] += 0.5 * v * ((i == j ? dot : 0.0) - rg[j] * g[i]);
              });
          const std::size_t slot = static_cast<std::size_t>(I) * (I + 1) / 2 + J;
          for (int q = 0; q < 9; ++q)
            EXPECT_NEAR(T[(9 * k + q) * U + slot], R[q], 1e-9) << k << " " << q << " " << I
                                                                << " " << J;
        }
  }
}

// Centre derivatives of order L of each atom's potential (weight 1, nuclear
// exponents) against central differences of the per-centre matrix in the
// centre position; outputs indexed from the first atom of the range and
// added to. Order 0 is the per-centre matrix itself.
TEST(PotentialDerivMatrices, MatchFiniteDifferencesInTheCentre) {
  System w("cc-pVDZ", kWaterZ, kWaterXYZ);
  if (!w.basis) GTEST_SKIP() << "no shipped library cc-pVDZ";
  w.mol->nuc_exponent[2] = 3.0;
  const std::size_t U = w.U();
  auto potential = [&](int atom, const double* shift) {
    std::vector<double> v(U);
    double pos[3];
    for (int q = 0; q < 3; ++q) pos[q] = w.mol->coords[3 * atom + q] + shift[q];
    const double one = 1.0;
    int1e_potential_per_centre(v.data(), w.basis, pos, &one, w.mol->nuc_exponent + atom, 1, 1e-15);
    return v;
  };
  for (int L = 0; L <= 2; ++L) {
    const int nder = (L + 1) * (L + 2) / 2;
    std::vector<double> out(2 * nder * U, 0.25);
    int1e_potential_deriv_matrices(out.data(), w.basis, w.mol, 1, 2, L, 1e-15);
    for (int k = 0; k < 2; ++k) {
      const int atom = 1 + k;
      // Triples of order L in the Cartesian table order.
      const int* const* triples = nullptr;
      gint_cart_tables(&triples, nullptr, nullptr);
      for (int q = 0; q < nder; ++q) {
        const int* t = triples[L] + 3 * q;
        // Central differences of step h, Richardson-extrapolated from h and
        // h/2 (the mixed form over two directions, the same one twice for a
        // pure second derivative).
        auto difference = [&](double h) {
          std::vector<double> d(U, 0.0);
          if (L == 1) {
            const int dir = t[0] ? 0 : (t[1] ? 1 : 2);
            double sp[3] = {0, 0, 0}, sm[3] = {0, 0, 0};
            sp[dir] = h;
            sm[dir] = -h;
            const auto vp = potential(atom, sp), vm = potential(atom, sm);
            for (std::size_t e = 0; e < U; ++e) d[e] = (vp[e] - vm[e]) / (2 * h);
            return d;
          }
          int dirs[2], nd = 0;
          for (int dir = 0; dir < 3; ++dir)
            for (int r = 0; r < t[dir]; ++r) dirs[nd++] = dir;
          for (int s1 = -1; s1 <= 1; s1 += 2)
            for (int s2 = -1; s2 <= 1; s2 += 2) {
              double sh[3] = {0, 0, 0};
              sh[dirs[0]] += s1 * h;
              sh[dirs[1]] += s2 * h;
              const auto v = potential(atom, sh);
              for (std::size_t e = 0; e < U; ++e) d[e] += s1 * s2 * v[e] / (4 * h * h);
            }
          return d;
        };
        std::vector<double> ref(U, 0.0);
        if (L == 0) {
          const double z[3] = {0, 0, 0};
          ref = potential(atom, z);
        } else {
          const auto coarse = difference(1e-3), fine = difference(5e-4);
          for (std::size_t e = 0; e < U; ++e) ref[e] = (4 * fine[e] - coarse[e]) / 3;
        }
        const double* got = out.data() + (k * nder + q) * U;
        for (std::size_t e = 0; e < U; ++e)
          EXPECT_NEAR(got[e], 0.25 + ref[e], L == 0 ? 1e-13 : rel_tol(ref[e], 1e-7))
              << L << " " << k << " " << q << " " << e;
      }
    }
  }
}

} // namespace
}  // namespace nuclear_attraction_test
} // namespace talvero
