// Density and charge models of the QM energy driver and its
// reference-energy mode.
#include "models/qm_scf/qm_density_models.hpp"

#include "analysis/mbf_fock/mbfx_denominator_blocks.hpp"
#include "analysis/mbf_fock/oos_fit_density.hpp"
#include "analysis/mbf_fock/oos_rotation_solver.hpp"
#include "models/qm_kernels/qm_block_tensor.hpp"
#include "models/qm_kernels/qm_core_matrix.hpp"
#include "models/qm_kernels/qm_density_products.hpp"
#include "models/qm_kernels/qm_fock_builds.hpp"
#include "models/qm_large/qm_pattern_algebra.hpp"
#include "models/qm_large/qm_pattern_env.hpp"
#include "models/qm_large/qm_terms_charge.hpp"
#include "models/qm_large/qm_terms_pairs.hpp"
#include "models/qm_model/qm_blocks.hpp"
#include "models/qm_model/qm_reference.hpp"
#include "models/qm_model/qm_setup.hpp"
#include "models/qm_scf/qm_atom_charges.hpp"
#include "models/qm_scf/qm_core_orbital.hpp"
#include "models/qm_scf/qm_denominator_terms.hpp"
#include "models/qm_scf/qm_pair_coupling.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using Vec = std::vector<double>;

// Flushes before run_abort so that the message is out first; the noreturn mark relies on run_abort
// not coming back.
[[noreturn]] void qm_density_models_refuse(const char* text) {
  std::printf("\n QM model: %s\n", text);
  std::fflush(stdout);
  run_abort();
}

std::size_t qm_density_models_pk(int r, int c) {
  const int hi = std::max(r, c), lo = std::min(r, c);
  return static_cast<std::size_t>(hi) * (hi + 1) / 2 + static_cast<std::size_t>(lo);
}

// Tolerance and iteration limit of the block fit. The energy of model -16
// is not stationary in the fitted blocks, so its error is first order in
// the fit's residual: at 2^-24 central differences of the energy miss the
// analytic gradient by 1e-5; its fit is converged to 1e-12.
constexpr double block_fit_tolerance = 5.9604644775390625e-8;  // 2^-24
constexpr double block_energy_fit_tolerance = 1e-12;
constexpr int block_fit_iterations = 1024;

// The equilibrated charges of the molecule.
struct charge_model {
  // kb is a full N x N matrix, L a packed triangle of N(N+1)/2 and the other arrays have one entry
  // per atom. qu holds the equilibrated electrons and du the valence charges minus qu. The
  // gradient of model -16 reads qn, a, b and L again, so they are kept with the result.
  std::vector<int> kb;
  Vec qn, qu, du, a, b, L;
};

charge_model equilibrate(const qm_energy_args& a) {
  const int N = a.natoms;
  const std::size_t n = static_cast<std::size_t>(N);
  charge_model c;
  c.kb.assign(n * n, 0);
  c.qn.assign(n, 0.0);
  c.qu.assign(n, 0.0);
  c.du.assign(n, 0.0);
  c.a.assign(n, 0.0);
  c.b.assign(n, 0.0);
  c.L.assign(n * (n + 1) / 2, 0.0);
  // The order follows the data: the classification reads kb, and the equilibration reads qn, a, b
  // and L.
  qm_cutoff_pair_matrix(c.kb.data(), a.coords, a.z, a.q, N);
  qm_env_classify(c.qn.data(), a.z, c.kb.data(), a.q, N);
  oos_qm_atom_una_params(c.a.data(), c.b.data(), a.z, a.q, N);
  qm_pair_charge_kernel(c.L.data(), a.coords, a.z, a.q, N);
  qm_charge_equilibration(a.q->sd, c.qu.data(), c.qn.data(), c.a.data(), c.b.data(), c.L.data(), N);
  qm_atom_valence_charges(c.du.data(), a.z, a.q, N);
  // du comes in as the valence charge, so an atom with 6 valence electrons and qu = 6.3 ends at
  // -0.3.
  for (std::size_t i = 0; i < n; ++i) c.du[i] -= c.qu[i];
  if (a.print >= 2) {
    std::printf("kb:\n");
    out_print_int_matrix(c.kb.data(), N, N, 0);
    // The printer takes columns one after another, so each quantity fills n consecutive entries.
    Vec cols(3 * n);
    std::copy(c.qn.begin(), c.qn.end(), cols.begin());
    std::copy(c.qu.begin(), c.qu.end(), cols.begin() + static_cast<std::ptrdiff_t>(n));
    std::copy(c.du.begin(), c.du.end(), cols.begin() + static_cast<std::ptrdiff_t>(2 * n));
    std::printf("qn,qu,du:\n");
    out_print_matrix(cols.data(), N, 3, 0);
  }
  return c;
}

// Models -128 .. -2 that are not density models: charges from the
// electronegativity-like and hardness-like terms.
void electronegativity_charges(const qm_energy_args& a, int model) {
  const int N = a.natoms;
  const std::size_t n = static_cast<std::size_t>(N);
  std::vector<int> nq(n), nu(n);
  qm_atom_electron_counts(nq.data(), nu.data(), a.z, a.q, N);
  Vec u(n), v(n), q(n), q2(n);
  oos_qm_atom_u_v_terms(u.data(), v.data(), a.coords, a.z, a.q, N);
  // Both charge sets are computed for every model here, as the printout shows them side by side;
  // the model number only decides which one is returned. The integer variant also needs the
  // electron counts nq and nu.
  qm_charges_continuous(q.data(), u.data(), v.data(), N, a.charge);
  qm_charges_integer(q2.data(), u.data(), v.data(), nq.data(), nu.data(), N, a.charge);
  if (a.print >= 2) {
    std::vector<int> counts(2 * n);
    std::copy(nq.begin(), nq.end(), counts.begin());
    std::copy(nu.begin(), nu.end(), counts.begin() + static_cast<std::ptrdiff_t>(n));
    std::printf("nq,nu:\n");
    out_print_int_matrix(counts.data(), N, 2, 0);
    Vec cols(4 * n);
    for (std::size_t i = 0; i < n; ++i) {
      cols[i] = u[i];
      cols[n + i] = v[i];
      cols[2 * n + i] = q[i];
      cols[3 * n + i] = q2[i];
    }
    std::printf("u,v,q:\n");
    out_print_matrix(cols.data(), N, 4, 0);
  }
  // Model -128 returns the continuous charges, the others that arrive here the integer ones.
  if (a.atom_values) std::copy_n(model == -128 ? q.begin() : q2.begin(), N, a.atom_values);
}

// Block orbitals of an atom-block fit: the identity per atom and unit
// orbital energies at the start.
struct block_fit {
  // R stores the square block of each atom back to back, e one energy per function.
  Vec R, e;
};

block_fit fit_start(const int* pattern, int N, int n) {
  block_fit f;
  std::size_t sq = 0;
  for (int i = 0; i < N; ++i) {
    // The pattern needs N + 1 entries, the last being the number of functions. {0, 1, 5} gives
    // blocks of 1 and 4 functions and 1 + 16 = 17 elements.
    const std::size_t m = static_cast<std::size_t>(pattern[i + 1] - pattern[i]);
    sq += m * m;
  }
  f.R.assign(sq, 0.0);
  f.e.assign(static_cast<std::size_t>(n), 1.0);
  qm_block_identity(f.R.data(), pattern, N);
  return f;
}

void put_per_spin(double* out, const Vec& D, int closed, std::size_t np) {
  // A null output is skipped. An open-shell buffer must hold 2 np values, and both spins receive
  // the same matrix.
  if (!out) return;
  std::copy(D.begin(), D.end(), out);
  if (!closed) std::copy(D.begin(), D.end(), out + np);
}

void print_block_results(const block_fit& f, const Vec& bonds, const Vec& D, const Vec& H, const int* pattern,
                         int N, int n) {
  std::printf("ca:\n");
  qm_print_blocks(f.R.data(), f.e.data(), pattern, N);
  std::printf("bond:\n");
  // bonds has only the pairs of different atoms, N(N-1)/2 values, which is a packed triangle of
  // order N - 1.
  out_print_matrix(bonds.data(), N - 1, 0, 0);
  std::printf("D:\n");
  out_print_matrix(D.data(), n, 0, 0);
  std::printf("H:\n");
  out_print_matrix(H.data(), n, 0, 0);
}

// Models -36 (fixed electron count) and -32 (per-atom counts from the
// charge model).
void block_density_model(const qm_energy_args& a, const qm_scf_counts& k, int model) {
  const int N = a.natoms, n = k.nb;
  const std::size_t np = static_cast<std::size_t>(n) * (n + 1) / 2;
  // The fit takes a single electron count for both spins, so the alpha and beta numbers must
  // agree.
  if (model == -36 && k.nalpha != k.nbeta) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "density model -36 needs a closed shell (%d alpha and %d beta electrons)", k.nalpha, k.nbeta);
    qm_density_models_refuse(text);
  }
  std::vector<int> pattern(static_cast<std::size_t>(N) + 1);
  qm_first_set_offsets(a.q, a.z, N, pattern.data());
  charge_model c;
  // t stays empty for model -36. The emptiness matters: it becomes the null pointer that the
  // solver gets in place of per-atom counts.
  Vec t;
  if (model == -32) {
    c = equilibrate(a);
    // Per spin half of each atom's equilibrated electrons.
    t.resize(static_cast<std::size_t>(N));
    // An atom with qu = 6.4 enters the fit with 3.2 electrons per spin.
    for (int i = 0; i < N; ++i) t[static_cast<std::size_t>(i)] = 0.5 * c.qu[static_cast<std::size_t>(i)];
  }
  Vec H(np);
  // The matrix chosen here serves both the fit and the Fock output, so the returned matrix is the
  // one the blocks were fitted to.
  if (a.q->options.d_flag)
    qm_build_1e_plain(H.data(), a.coords, a.z, a.q, N);
  else
    qm_build_1e_first(H.data(), a.coords, a.z, a.q, N, 0);
  // The length counts one spin's triangle. A different length leaves the output untouched here,
  // whereas model -16 refuses it.
  if (a.fock_out && a.fock_out_len == static_cast<long long>(np)) put_per_spin(a.fock_out, H, a.closed, np);
  block_fit f = fit_start(pattern.data(), N, n);
  // Exactly one form of the electron count is active: the total k.nalpha for model -36, or the
  // per-atom t with a zero total for model -32. The solver updates the blocks in f in place.
  const int status = oos_newton_rotation_solve_serial(f.R.data(), f.e.data(), H.data(), t.empty() ? nullptr : t.data(),
                                                      pattern.data(), N, model == -36 ? k.nalpha : 0.0, 0.0,
                                                      block_fit_tolerance, block_fit_iterations, a.print - 1);
  // Convergence is reported only through this status; nothing below branches on it.
  if (a.status) *a.status = status;
  // D is the density of one spin. zero stands in for the spin density in the pair norms, and bonds
  // is empty for a single atom.
  Vec D(np, 0.0), D2(np), bonds(static_cast<std::size_t>(N) * (N - 1) / 2, 0.0), zero(np, 0.0);
  if (model == -36)
    mbfx_block_denominator_density_global(D.data(), H.data(), f.R.data(), f.e.data(), pattern.data(), N,
                                          k.nalpha, 1);
  else
    mbfx_block_denominator_density(D.data(), H.data(), t.data(), f.R.data(), f.e.data(), pattern.data(), N);
  // The pair norms take the total density, twice the per-spin one.
  for (std::size_t x = 0; x < np; ++x) D2[x] = 2.0 * D[x];
  qm_block_pair_norms(bonds.data(), D2.data(), zero.data(), pattern.data(), N);
  put_per_spin(a.density_out, D, a.closed, np);
  if (a.bond_orders) std::copy(bonds.begin(), bonds.end(), a.bond_orders);
  // c is filled only for model -32, so the model test also guards against copying from empty
  // charges.
  if (model == -32 && a.atom_values) std::copy(c.du.begin(), c.du.end(), a.atom_values);
  if (a.print >= 2) print_block_results(f, bonds, D, H, pattern.data(), N, n);
}

// Model -16: the block density under the charge model's counts and the full
// model energy at it.
void block_energy_model(const qm_energy_args& a, const qm_scf_counts& k) {
  // Two core matrices are in play. Halt, the plain one, determines the density through the block
  // fit; H enters the energy. The density therefore does not minimise the energy, and the gradient
  // below has to follow its response.
  const qmdata_rec* q = a.q;
  const int N = a.natoms, n = k.nb;
  const std::size_t np = static_cast<std::size_t>(n) * (n + 1) / 2;
  // c stays alive to the end because the gradient needs the equilibration data again for the
  // response of the counts.
  const charge_model c = equilibrate(a);
  if (a.atom_values) std::copy(c.du.begin(), c.du.end(), a.atom_values);
  Vec t(static_cast<std::size_t>(N));
  for (int i = 0; i < N; ++i) t[static_cast<std::size_t>(i)] = 0.5 * c.qu[static_cast<std::size_t>(i)];

  // The layout uses 2 N + 1 entries, one run of starts per function set, although only the first
  // set is used here. The block routines read the leading N + 1.
  std::vector<int> pattern(2 * static_cast<std::size_t>(N) + 1);
  qm_function_layout layout;
  layout.off1 = pattern.data();
  qm_function_offsets(layout, a.z, q, N);
  Vec D0(static_cast<std::size_t>(n), 0.0);
  qm_reference_occupations(D0.data(), a.z, q, N);
  qm_reference_energy(a.energy, a.coords, a.z, q, N, 0);
  Vec H(np), P(np, 0.0), Halt(np);
  qm_build_1e_first(H.data(), a.coords, a.z, q, N, 0);
  std::int64_t size1 = 0, size2 = 0;
  qm_block_tensor_sizes(&size1, &size2, pattern.data(), N, 2);
  // Only size1, the first-set part, is allocated; size2 is requested by the call but not used in
  // this model.
  Vec tensor(static_cast<std::size_t>(size1), 0.0);
  qm_build_block_tensor(tensor.data(), a.coords, a.z, q, N, 1);
  qm_pair_coupling_matrix(P.data(), a.coords, a.z, q, N);
  qm_build_1e_plain(Halt.data(), a.coords, a.z, q, N);

  // The fit uses the tighter tolerance, as its residual enters the energy to first order.
  block_fit f = fit_start(pattern.data(), N, n);
  const int status = oos_newton_rotation_solve_serial(f.R.data(), f.e.data(), Halt.data(), t.data(), pattern.data(),
                                                      N, 0.0, 0.0, block_energy_fit_tolerance, block_fit_iterations,
                                                      a.print - 1);
  if (a.status) *a.status = status;
  if (a.print >= 2) {
    std::printf("ca:\n");
    qm_print_blocks(f.R.data(), f.e.data(), pattern.data(), N);
  }
  Vec Dh(np, 0.0);
  mbfx_block_denominator_density(Dh.data(), Halt.data(), t.data(), f.R.data(), f.e.data(), pattern.data(), N);
  put_per_spin(a.density_out, Dh, a.closed, np);
  // Ds stays zero even for unequal alpha and beta counts, because the block density is the same
  // for both spins.
  Vec D(np), Ds(np, 0.0), F(np), Fs(np);
  for (std::size_t x = 0; x < np; ++x) D[x] = 2.0 * Dh[x];
  const bool open = k.nalpha != k.nbeta;
  qm_density_energy_args s;
  // The scale is forced to zero when exchange is off, and kx in the gradient is derived from this
  // field, so energy and gradient keep the same factor.
  s.exchange_scale = q->options.k_flag ? q->options.k_scale : 0.0;
  s.energy = a.energy;
  s.F = F.data();
  s.Fs = Fs.data();
  s.D = D.data();
  s.Ds = Ds.data();
  s.core = H.data();
  s.coulomb = tensor.data();
  s.pair = P.data();
  s.reference = D0.data();
  // s only points at the local vectors and at a.energy, so these must not be resized or destroyed
  // before qm_energy_at_density has run.
  s.pattern = pattern.data();
  s.nb = n;
  s.natoms = N;
  s.exchange = q->options.k_flag;
  s.open = open ? 1 : 0;
  qm_energy_at_density(s);

  if (a.fock_out && a.fock_out_len > 0) {
    // The length is that of one spin's triangle; an open-shell caller supplies twice as many
    // values.
    if (a.fock_out_len != static_cast<long long>(np)) qm_density_models_refuse("the Fock output must have the size of the packed basis");
    for (std::size_t x = 0; x < np; ++x) {
      if (a.closed) {
        a.fock_out[x] = F[x];
      } else {
        // Alpha is the sum and beta the difference: F = -0.5 and Fs = 0.1 give -0.4 and -0.6.
        a.fock_out[x] = F[x] + Fs[x];
        a.fock_out[np + x] = F[x] - Fs[x];
      }
    }
  }
  if (a.bond_orders) qm_block_pair_norms(a.bond_orders, D.data(), Ds.data(), pattern.data(), N);
  // Everything below serves the gradient alone.
  if (!a.gradient) return;

  // The block density follows the plain core matrix and the per-atom
  // counts: Dn = dE/dH_alt and dE/dt through the refitted blocks, then the
  // counts' response through the charge kernel.
  Vec S2(np), Dn(np, 0.0), gt(static_cast<std::size_t>(N), 0.0), pu(static_cast<std::size_t>(N));
  // The energy uses D = 2 Dh, so by the chain rule the derivative with respect to the per-spin
  // block density is twice F.
  for (std::size_t x = 0; x < np; ++x) S2[x] = 2.0 * F[x];
  // Carries S2 back through the fitted blocks: Dn receives the weights of the plain core matrix,
  // gt those of the per-atom counts. It needs the same f, Halt and t that produced Dh.
  oos_fit_density_dot_adjoint(Dn.data(), gt.data(), f.R.data(), f.e.data(), S2.data(), Halt.data(), t.data(),
                              pattern.data(), N);
  // t is half of qu, so the derivative with respect to qu is half of gt: 0.8 becomes 0.4.
  for (int i = 0; i < N; ++i) pu[static_cast<std::size_t>(i)] = 0.5 * gt[static_cast<std::size_t>(i)];
  Vec W(static_cast<std::size_t>(N) * (N + 1) / 2, 0.0);
  // Turns the count derivatives into one weight per packed atom pair of the charge kernel,
  // N(N+1)/2 in all, which qm_pair_charge_gradient takes below.
  qm_charge_equilibration_response(q->sd, W.data(), pu.data(), c.qn.data(), c.a.data(), c.b.data(), c.L.data(), N);
  if (a.print >= 2) {
    std::printf("D:\n");
    out_print_matrix(D.data(), n, 0, 0);
    std::printf("F:\n");
    out_print_matrix(F.data(), n, 0, 0);
    std::printf("Dn:\n");
    out_print_matrix(Dn.data(), n, 0, 0);
    std::printf("pu:\n");
    out_print_matrix(pu.data(), N, 1, 0);
    std::printf("W:\n");
    out_print_matrix(W.data(), N, 0, 0);
  }
  // The block tensor products use the density relative to the reference occupations, which sit on
  // the diagonal: D_ii = 1.2 with occupation 1.0 leaves 0.2. D itself stays intact for the pair
  // weights.
  Vec dD(D);
  for (int i = 0; i < n; ++i) dD[qm_density_models_pk(i, i)] -= D0[static_cast<std::size_t>(i)];
  const double kx = -0.5 * s.exchange_scale;
  Vec products(static_cast<std::size_t>(size1), 0.0), pair_weights(np, 0.0);
  qm_coulomb_density_products(dD.data(), products.data(), pattern.data(), N);
  // This call overwrites pair_weights, so it must come before the exchange part is added. With
  // D_ii = D_jj = 1, D_ij = 0.5 and kx = -0.5 the weight is 1 - 0.5*0.25 = 0.875.
  qm_packed_diag_outer(D.data(), pair_weights.data(), n);
  if (q->options.k_flag) {
    qm_exchange_density_products(dD.data(), products.data(), pattern.data(), N, kx);
    qm_packed_square_axpy(D.data(), pair_weights.data(), n, kx);
  }
  // The gradient is stored as x, y, z per atom, while the printer wants whole columns, hence the
  // transposed copy.
  auto print_gradient = [&](const char* label) {
    if (a.print < 2) return;
    std::printf("%s\n", label);
    Vec rows(3 * static_cast<std::size_t>(N));
    for (int i = 0; i < N; ++i)
      for (int c = 0; c < 3; ++c) rows[static_cast<std::size_t>(i + N * c)] = a.gradient[3 * i + c];
    out_print_matrix(rows.data(), N, 3, 0);
  };
  // Three contributions in turn: the derivative at fixed density, the plain core matrix weighted
  // by Dn and the charge kernel weighted by W. The last two carry the response of the density.
  qm_scf_gradient(a.gradient, D.data(), D0.data(), pattern.data(), products.data(), pair_weights.data(), a);
  print_gradient("g(0):");
  qm_grad_1e_plain(a.gradient, Dn.data(), a.coords, a.z, q, N);
  print_gradient("g(1):");
  qm_pair_charge_gradient(a.gradient, W.data(), a.coords, a.z, q, N);
  print_gradient("g:");
}

} // namespace

bool qm_model_gives_energy(int model) {
  // The range -128 to -2 holds the density and charge models, of which -16 alone gives an energy:
  // -17 is false, while -1, 0 and 2 are true.
  return !(model >= -128 && model <= -2) || model == -16;
}

bool qm_model_gives_orbitals(int model) { return model >= -1; }

bool qm_model_gives_dipole(int model) { return model == -1 || (model >= 1 && model <= 3); }

// Differs from the dipole test only at model 4, which reads a field but gives no dipole. Model 0
// does neither.
bool qm_model_reads_field(int model) { return model == -1 || (model >= 1 && model <= 4); }

void qm_energy_density_models(const qm_energy_args& a, const qm_scf_counts& k) {
  const int model = a.q->options.model, N = a.natoms;
  // All requests that cannot be met are refused before any model runs, so no output has been
  // written when the run stops. Of the models handled here only -16 sets a.energy.
  if (k.ns > 0) qm_density_models_refuse("the density and charge models take no second function set");
  if (a.hessian || a.dipole_derivs || a.polarizability)
    qm_density_models_refuse("the density and charge models give no Hessian, dipole derivatives or polarizability");
  // A field that is given but zero in all three components is accepted.
  if (a.field && (a.field[0] != 0.0 || a.field[1] != 0.0 || a.field[2] != 0.0))
    qm_density_models_refuse("the density and charge models take no external field");
  if (a.gradient && model != -16) {
    char text[120];
    std::snprintf(text, sizeof text, "model %d gives no nuclear gradient (model -16 does)", model);
    qm_density_models_refuse(text);
  }
  if (model == -64 || model == -63) {
    const charge_model c = equilibrate(a);
    // Both models run the same equilibration and differ only in the array returned, qn for -64 and
    // du for -63.
    if (a.atom_values) std::copy_n(model == -64 ? c.qn.begin() : c.du.begin(), N, a.atom_values);
    return;
  }
  if (model == -36 || model == -32) {
    block_density_model(a, k, model);
    return;
  }
  if (model == -16) {
    block_energy_model(a, k);
    return;
  }
  // Takes every model number not matched above, without a range check of its own.
  electronegativity_charges(a, model);
}

void qm_energy_reference_mode(const qm_energy_args& a, const qm_scf_counts& k) {
  const qmdata_rec* q = a.q;
  const int N = a.natoms, n = k.nb;
  // -1 marks that no export was asked for; the flag is tested again at the end, where only values
  // from 0 up build the tensor.
  const int export_flag = a.coulomb_export && a.coulomb_export_len > 0
                              ? qm_export_second_set_flag(a.coulomb_export_len, n, n + k.ns, "two-centre tensor export")
                              : -1;
  // The mode depends on the atom count alone: 0 for one atom, -1 for two, -2 otherwise. The same t
  // goes to the reference energy, the core matrix and the choice of tensor terms, which keeps the
  // three consistent.
  const int t = N == 1 ? 0 : N == 2 ? -1 : -2;
  // H over both sets; the reference occupations sit on the first set.
  const int nt = n + k.ns;
  const std::size_t np = static_cast<std::size_t>(nt) * (nt + 1) / 2;
  qm_reference_energy(a.energy, a.coords, a.z, q, N, t);
  Vec D0(static_cast<std::size_t>(n), 0.0), H(np, 0.0);
  qm_reference_occupations(D0.data(), a.z, q, N);
  qm_build_1e_matrix(H.data(), a.coords, a.z, q, N, t);
  // Adds the trace of H with the reference occupations to the energy set above. The first set
  // leads the packed order, so its diagonal positions do not depend on whether a second set is
  // present.
  for (int i = 0; i < n; ++i) *a.energy += H[qm_density_models_pk(i, i)] * D0[static_cast<std::size_t>(i)];
  // Copies at most the shorter of the two lengths, so a small buffer receives the leading part of
  // the triangle instead of a refusal.
  if (a.fock_out && a.fock_out_len > 0)
    std::copy_n(H.begin(), std::min<long long>(a.fock_out_len, static_cast<long long>(np)), a.fock_out);
  if (export_flag >= 0) {
    std::vector<int> pattern(2 * static_cast<std::size_t>(N) + 1);
    qm_function_layout layout;
    layout.off1 = pattern.data();
    qm_function_offsets(layout, a.z, q, N);
    std::int64_t size1 = 0, size2 = 0;
    qm_block_tensor_sizes(&size1, &size2, pattern.data(), N, 2);
    // One buffer takes both parts, so its length is the sum of the two sizes; the same pattern
    // must serve the sizing, the build and the export.
    Vec tensor(static_cast<std::size_t>(size1 + size2), 0.0);
    // Both parts in the storage of this mode; without the atom terms (t < 0)
    // the one-centre tensors are left out.
    qm_build_block_tensors(tensor.data(), a.coords, a.z, q, N, 2, t < 0 ? -1 : 1);
    qm_export_coulomb_blocks(a.coulomb_export, tensor.data(), pattern.data(), N, 4, export_flag);
  }
}

} // namespace talvero
