// Per distinct exponent q of an atom: Boys values at q |A - R|^2 (the
// reduced exponent for a Gaussian charge) scaled 2 pi sqrt(q) (-2q)^n, the
// Hermite table of A - R, its first ncomp(L) entries (or those shifted by
// one order for the derivatives) dotted with the exponent's solid-harmonic
// Hermite sets (which carry q^(-3/2) (2q)^(-l)), and the component values
// scattered to the shells with their coefficients. The molecule-wide
// routines sum the Hermite entries over all centres first, so that the
// spherical dot products are done once per exponent.
#include "integrals/coulomb_fit/fit_point_potentials.hpp"

#include "integrals/hermite/boys.hpp"
#include "integrals/hermite/hermite_coulomb.hpp"
#include "integrals/hermite/onecentre_hermite.hpp"
#include "integrals/shells/cartesian_tables.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

constexpr double kTwoPi = 6.283185307179586;
// Offsets of one order up in x, y and z in the Hermite table.
constexpr int kShift[3] = {1, 41, 1681};

// One centre acting on one atom's exponents: position, Gaussian exponent (0:
// point) and weight.
struct Centre {
  const double* R;
  double zeta;
  double weight;
};

// Work of one atom: per exponent and per derivative block, the summed
// Hermite entries (nblock blocks of ncomp(L_e)).
class AtomSums {
public:
  AtomSums(const prim_centre_rec* tables, const shell_set_rec* set, int nblock)
      : tables_(tables), set_(set), nblock_(nblock), offset_(set->ne + 1, 0) {
    gint_cart_tables(nullptr, nullptr, &codes_);
    for (int e = 0; e < set->ne; ++e)
      offset_[e + 1] = offset_[e] + static_cast<i64>(nblock) * gint_ncomp(tables[e].Lsum);
    sums_.assign(static_cast<std::size_t>(offset_[set->ne]), 0.0);
    work_ = mem_take_doubles(HERMITE_WORK_DOUBLES);
  }
  ~AtomSums() { mem(work_, 0, -1); }
  AtomSums(const AtomSums&) = delete;
  AtomSums& operator=(const AtomSums&) = delete;

  void clear() { std::fill(sums_.begin(), sums_.end(), 0.0); }

  // Adds weight times the Hermite entries of the centre's potential (and
  // with nblock 3 their derivatives with respect to A).
  void add(const Centre& c) {
    const double* A = tables_[0].P;
    const double V[3] = {A[0] - c.R[0], A[1] - c.R[1], A[2] - c.R[2]};
    const double R2 = V[0] * V[0] + V[1] * V[1] + V[2] * V[2];
    double* seq = work_;
    double* table = work_ + 41;
    const int up = nblock_ == 3 ? 1 : 0;
    for (int e = 0; e < set_->ne; ++e) {
      if (set_->exp_nshell[e] == 0) continue;
      const prim_centre_rec& r = tables_[e];
      const int L = r.Lsum, nc = gint_ncomp(L);
      const double mu = c.zeta == 0.0 ? r.p : r.p * c.zeta / (r.p + c.zeta);
      gint_boys(seq, L + up, R2, mu, kTwoPi * c.weight);
      irec_hermite_r(table, seq, V, L + up);
      double* s = sums_.data() + offset_[e];
      for (int b = 0; b < nblock_; ++b) {
        const double* t = table + (up ? kShift[b] : 0);
        double* sb = s + static_cast<i64>(b) * nc;
        for (int g = 0; g < nc; ++g) sb[g] += t[codes_[g]];
      }
    }
  }

  // out (nblock blocks of nf, added to): the function values of the sums.
  void scatter(double* out) const {
    const int nf = set_->nf;
    std::vector<double> comp;
    for (int e = 0; e < set_->ne; ++e) {
      if (set_->exp_nshell[e] == 0) continue;
      const prim_centre_rec& r = tables_[e];
      const int L = r.Lsum, nc = gint_ncomp(L), lo = set_->exp_lmin[e];
      const int ncomp_sph = (L + 1) * (L + 1) - lo * lo;
      const irec_dot_fn dot = irec_dot_kernels[L];
      comp.resize(static_cast<std::size_t>(ncomp_sph));
      for (int b = 0; b < nblock_; ++b) {
        const double* sb = sums_.data() + offset_[e] + static_cast<i64>(b) * nc;
        for (int a = 0; a < ncomp_sph; ++a) comp[a] = dot(r.buf + static_cast<i64>(a) * nc, sb);
        double* ob = out + static_cast<i64>(b) * nf;
        for (int s = 0; s < set_->ns; ++s) {
          const double w = set_->c1[static_cast<i64>(e) * set_->ns + s];
          if (w == 0.0) continue;
          const int l = set_->shell_l[s], P0 = set_->shell_first[s], a0 = l * l - lo * lo;
          for (int m = 0; m <= 2 * l; ++m) ob[P0 + m] += w * comp[a0 + m];
        }
      }
    }
  }

private:
  const prim_centre_rec* tables_;
  const shell_set_rec* set_;
  int nblock_;
  std::vector<i64> offset_;
  std::vector<double> sums_;
  const int* codes_ = nullptr;
  double* work_ = nullptr;
};

// Copies n values from the master's src to every process.
std::vector<double> broadcast_point_potentials(const double* src, i64 n) {
  std::vector<double> v(static_cast<std::size_t>(n > 0 ? n : 0));
  if (run_state.master && n > 0) vec_copy(v.data(), src, n);
  if (n > 0) message(v.data(), static_cast<int>(n), MSG_DOUBLE, 0, 'b');
  return v;
}

// The molecule-wide potentials: out_P = sum over the centres of weight
// times the potential of chi_P at the centre (Gaussian when exponents are
// given). Fit atoms dealt cyclically; the master's out is overwritten.
void potential_vector(const basis_rec* fit, const double* positions, const double* exponents,
                      const double* weights, int ncentre, double* out) {
  const int nfit = fit->nf;
  std::vector<double> v(static_cast<std::size_t>(nfit), 0.0);
  for (int i = run_state.rank; i < fit->natom; i += run_state.nproc) {
    const shell_set_rec* set = fit->sets[i];
    if (set == nullptr || set->nf == 0) continue;
    prim_centre_rec* tables = nullptr;
    gint_shell_sph_tables(&tables, fit->coords + 3 * i, set);
    {
      AtomSums sums(tables, set, 1);
      for (int j = 0; j < ncentre; ++j)
        sums.add({positions + 3 * j, exponents ? exponents[j] : 0.0, weights[j]});
      sums.scatter(v.data() + fit->atom_first[i]);
    }
    mem(tables, 0, -1);
  }
  if (nfit > 0) message(v.data(), nfit, MSG_DOUBLE, 0, '+');
  if (run_state.master && nfit > 0) vec_copy(out, v.data(), nfit);
}

// Gradient of sum_P c_P out_P: centre j's contribution to atom i,
// g = weight_j c_i . dV/dA_i, goes to atom i and, negated, to centre j.
void potential_gradient(const basis_rec* fit, const double* positions, const double* exponents,
                        const double* weights, int ncentre, const double* c, double* grad,
                        int ngrad) {
  const std::vector<double> coef = broadcast_point_potentials(c, fit->nf);
  std::vector<double> g(static_cast<std::size_t>(3 * ngrad), 0.0), dv;
  for (int i = run_state.rank; i < fit->natom; i += run_state.nproc) {
    const shell_set_rec* set = fit->sets[i];
    if (set == nullptr || set->nf == 0) continue;
    const int nf = set->nf;
    const double* ci = coef.data() + fit->atom_first[i];
    prim_centre_rec* tables = nullptr;
    gint_shell_sph_tables(&tables, fit->coords + 3 * i, set);
    {
      AtomSums sums(tables, set, 3);
      dv.resize(static_cast<std::size_t>(3 * nf));
      for (int j = 0; j < ncentre; ++j) {
        sums.clear();
        sums.add({positions + 3 * j, exponents ? exponents[j] : 0.0, weights[j]});
        std::fill(dv.begin(), dv.end(), 0.0);
        sums.scatter(dv.data());
        for (int x = 0; x < 3; ++x) {
          const double d = vec_dot(ci, dv.data() + static_cast<i64>(x) * nf, nf);
          g[3 * i + x] += d;
          g[3 * j + x] -= d;
        }
      }
    }
    mem(tables, 0, -1);
  }
  if (ngrad > 0) message(g.data(), 3 * ngrad, MSG_DOUBLE, 0, '+');
  if (run_state.master)
    for (int x = 0; x < 3 * ngrad; ++x) grad[x] += g[x];
}

} // namespace

void int2e_fit_point_potential(double* out, const prim_centre_rec* tables,
                               const shell_set_rec* set, const double* Rp) {
  vec_fill(out, set->nf, 0.0);
  AtomSums sums(tables, set, 1);
  sums.add({Rp, 0.0, 1.0});
  sums.scatter(out);
}

void int2e_fit_point_field(double* out, const prim_centre_rec* tables, const shell_set_rec* set,
                           const double* Rp) {
  vec_fill(out, 3 * static_cast<i64>(set->nf), 0.0);
  AtomSums sums(tables, set, 3);
  sums.add({Rp, 0.0, 1.0});
  sums.scatter(out);
}

void int2e_fit_shell_point_potential(double* out, const shell_set_rec* set, const double* A,
                                     const double* Rp) {
  prim_centre_rec* tables = nullptr;
  gint_shell_sph_tables(&tables, A, set);
  int2e_fit_point_potential(out, tables, set, Rp);
  mem(tables, 0, -1);
}

void int2e_fit_shell_point_field(double* out, const shell_set_rec* set, const double* A,
                                 const double* Rp) {
  prim_centre_rec* tables = nullptr;
  gint_shell_sph_tables(&tables, A, set);
  int2e_fit_point_field(out, tables, set, Rp);
  mem(tables, 0, -1);
}

void int2e_fit_nuclear_potential(const molecule_rec* mol, const basis_rec* fit, double* out) {
  std::vector<double> w(static_cast<std::size_t>(mol->natom));
  for (int j = 0; j < mol->natom; ++j) w[j] = -mol->charge[j];
  potential_vector(fit, mol->coords, mol->nuc_exponent, w.data(), mol->natom, out);
}

void int2e_fit_nuclear_potential_grad(const molecule_rec* mol, const basis_rec* fit,
                                      const double* c, double* grad) {
  std::vector<double> w(static_cast<std::size_t>(mol->natom));
  for (int j = 0; j < mol->natom; ++j) w[j] = -mol->charge[j];
  potential_gradient(fit, mol->coords, mol->nuc_exponent, w.data(), mol->natom, c, grad,
                     mol->natom);
}

void int2e_fit_charge_potential(const molecule_rec* charges, const basis_rec* fit, double* out) {
  std::vector<double> w(static_cast<std::size_t>(charges->natom));
  for (int j = 0; j < charges->natom; ++j) w[j] = -charges->charge[j];
  potential_vector(fit, charges->coords, nullptr, w.data(), charges->natom, out);
}

void int2e_fit_charge_potential_grad(const molecule_rec* charges, const basis_rec* fit,
                                     const double* c, double* grad) {
  std::vector<double> w(static_cast<std::size_t>(charges->natom));
  for (int j = 0; j < charges->natom; ++j) w[j] = -charges->charge[j];
  potential_gradient(fit, charges->coords, nullptr, w.data(), charges->natom, c, grad,
                     std::max(charges->natom, fit->natom));
}

} // namespace talvero
