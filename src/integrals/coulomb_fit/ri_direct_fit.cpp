// Record wrappers of the integral-direct fitted Coulomb drivers.
#include "integrals/coulomb_fit/ri_direct_fit.hpp"

#include "integrals/coulomb_fit/fit_coulomb_matrix.hpp"
#include "integrals/coulomb_fit/fit_projection.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <cstdint>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

struct Bases {
  molecule_rec* mol = nullptr;
  basis_rec* orbital = nullptr;
  basis_rec* fit = nullptr;
  Bases(const char* molecule, const char* basis, const char* fit_basis) {
    mol = mol_load(1, molecule);
    orbital = bas_load(1, basis, mol);
    fit = bas_load(1, fit_basis, mol);
  }
  ~Bases() { mem(mol, 0, -1); }
  Bases(const Bases&) = delete;
  Bases& operator=(const Bases&) = delete;
};

} // namespace

void ri_fit_density_direct(const char* fit_vector_rec, const char* density_rec,
                           const char* molecule_rec, const char* basis_rec_name,
                           const char* fit_basis_rec, int c, double threshold, int relativistic) {
  if (relativistic != 0)
    run_not_available("relativistic fitted-density projection (int2e_coulomb_fit_rhs_rel)");
  const Bases b(molecule_rec, basis_rec_name, fit_basis_rec);
  const i64 np = i64{b.orbital->nf} * (b.orbital->nf + 1) / 2, M = b.fit->nf;
  std::vector<double> D(run_state.master ? static_cast<std::size_t>(np * c) : 0),
      d(run_state.master ? static_cast<std::size_t>(M * c) : 0);
  if (run_state.master && !D.empty()) rec_read(density_rec, 0, D.data(), 8 * np * c);
  int2e_coulomb_fit_rhs(D.data(), d.data(), b.orbital, b.fit, c, 0.0, threshold);
  if (run_state.master && !d.empty()) rec_write(fit_vector_rec, 0, d.data(), 8 * M * c);
}

void ri_coulomb_matrix_direct(const char* coulomb_rec, const char* fit_vector_rec,
                              const char* molecule_rec, const char* basis_rec_name,
                              const char* fit_basis_rec, int c, double threshold,
                              int relativistic) {
  if (relativistic != 0)
    run_not_available("relativistic Coulomb matrix of fit vectors (int2e_coulomb_fit_jmat_rel)");
  const Bases b(molecule_rec, basis_rec_name, fit_basis_rec);
  const i64 np = i64{b.orbital->nf} * (b.orbital->nf + 1) / 2, M = b.fit->nf;
  std::vector<double> J(run_state.master ? static_cast<std::size_t>(np * c) : 0, 0.0),
      d(run_state.master ? static_cast<std::size_t>(M * c) : 0);
  if (run_state.master && !d.empty()) rec_read(fit_vector_rec, 0, d.data(), 8 * M * c);
  int2e_coulomb_fit_jmat(J.data(), d.data(), b.orbital, b.fit, c, 0.0, threshold);
  if (run_state.master && !J.empty()) rec_write(coulomb_rec, 0, J.data(), 8 * np * c);
}

void ri_half_transform_direct(const char*, const char*, const char*, const char*, const char*,
                              const char*, double, const char*, int, int, int variant, int) {
  run_not_available(variant != 0
                        ? "integral-direct three-centre half transformation "
                          "(int2e_three_centre_half_transform)"
                        : "integral-direct three-centre back contraction "
                          "(int2e_three_centre_back_contract)");
}

} // namespace talvero
