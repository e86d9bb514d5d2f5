#include "nddo_gauss_elements.hpp"

#include "integrals/one_electron/radial_integrals.hpp"

#include <cmath>

namespace talvero::test {

void nddo_gauss_set_shell(nddo_atom_type_rec& e, int l, int set, const std::vector<double>& exps,
                          const std::vector<double>& coefs) {
  e.np[l] = static_cast<int>(exps.size());
  double* c = set == 0 ? e.co[l] : set == 1 ? e.cv[l] : e.cc[l][set - 2];
  for (std::size_t k = 0; k < exps.size(); ++k) {
    e.alpha[l][k] = exps[k];
    c[k] = coefs[k] / std::sqrt(int1e_radial_gauss_integral(2 * l + 2, 2 * exps[k]));
  }
}

namespace {

std::unique_ptr<nddo_atom_type_rec> element(int Z, int L, int Lv, std::vector<int> ne) {
  auto e = std::make_unique<nddo_atom_type_rec>();
  e->Z = Z;
  e->L = L;
  e->Lv = Lv;
  e->no = (L + 1) * (L + 1);
  e->nv = Lv < 0 ? 0 : (Lv + 1) * (Lv + 1);
  e->lcore = -1;
  e->ecp = -1;
  for (std::size_t l = 0; l < ne.size(); ++l) {
    e->ne[l] = ne[l];
    e->nval += ne[l];
  }
  return e;
}

} // namespace

NddoGaussElements nddo_gauss_elements() {
  NddoGaussElements out;
  // Hydrogen: STO-3G 1s (zeta 1.24) as the o set, and a v function over the
  // same exponents plus a diffuse one.
  out.H = element(1, 0, 0, {1});
  {
    auto& e = *out.H;
    const double z2 = 1.24 * 1.24;
    e.np[0] = 4;
    const double a[4] = {2.2276605842799406 * z2, 0.4057711561990637 * z2,
                         0.10981751038705118 * z2, 0.06};
    const double co[4] = {0.15432897, 0.53532814, 0.44463454, 0.0};
    const double cv[4] = {0.0, -0.3, 0.2, 0.9};
    for (int k = 0; k < 4; ++k) {
      e.alpha[0][k] = a[k];
      const double norm = 1.0 / std::sqrt(int1e_radial_gauss_integral(2, 2 * a[k]));
      e.co[0][k] = co[k] * norm;
      e.cv[0][k] = cv[k] * norm;
    }
  }
  // Carbon-like: s and p shells of three primitives, a 1s core function.
  out.C = element(6, 1, 1, {2, 2});
  {
    auto& e = *out.C;
    const std::vector<double> s = {71.6, 13.0, 3.53, 0.9, 0.28};
    const std::vector<double> p = {2.94, 0.68, 0.21};
    // One primitive list per l; the o, v and core functions share it.
    e.np[0] = 5;
    e.np[1] = 3;
    auto fill = [&](int l, const std::vector<double>& x, double* c, const std::vector<double>& w) {
      for (std::size_t k = 0; k < x.size(); ++k) {
        e.alpha[l][k] = x[k];
        c[k] = w[k] / std::sqrt(int1e_radial_gauss_integral(2 * l + 2, 2 * x[k]));
      }
    };
    fill(0, s, e.cc[0][0], {0.154, 0.535, 0.445, 0.0, 0.0});
    fill(0, s, e.co[0], {-0.02, -0.1, -0.05, 0.6, 0.5});
    fill(0, s, e.cv[0], {0.0, 0.0, 0.1, -0.7, 1.2});
    fill(1, p, e.co[1], {0.16, 0.6, 0.4});
    fill(1, p, e.cv[1], {0.2, -0.8, 1.1});
    e.lcore = 0;
    e.nc[0] = 1;
    e.ncore = 1;
    e.ncore_el = 2;
    e.ec[0][0] = -11.3;
  }
  // Oxygen-like: s, p and d o shells, no v set, no core.
  out.O = element(8, 2, -1, {2, 4, 0});
  {
    auto& e = *out.O;
    auto fill = [&](int l, const std::vector<double>& x, const std::vector<double>& w) {
      e.np[l] = static_cast<int>(x.size());
      for (std::size_t k = 0; k < x.size(); ++k) {
        e.alpha[l][k] = x[k];
        e.co[l][k] = w[k] / std::sqrt(int1e_radial_gauss_integral(2 * l + 2, 2 * x[k]));
      }
    };
    fill(0, {5.03, 1.17, 0.38}, {-0.1, 0.4, 0.7});
    fill(1, {5.03, 1.17, 0.38}, {0.16, 0.6, 0.4});
    fill(2, {1.2}, {1.0});
  }
  return out;
}

} // namespace talvero::test
