/*
 * Puts molecules and basis sets into the record store for tests to load, and makes seeded random
 * rigid motions. Molecules come from plain arrays or input text, are stored under rec::Molecule,
 * and supply the coordinates for each basis built afterwards. The basis helpers that load the
 * stored molecule therefore need it in place first. Records live on the memory stack, so releasing
 * the molecule also drops the sets and basis allocated after it.
 */
#include "molecules.hpp"

#include "input/molecule_input.hpp"
#include "molecule/record_names.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

namespace talvero::test {

// Four normal draws scaled to unit length give a uniformly distributed unit quaternion, hence a
// proper rotation without reflection. As a check, q = (1, 0, 0, 0) would give the identity.
Rotation random_quaternion_rotation(std::uint32_t seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> normal;
  double q[4];
  double norm = 0.0;
  for (double& v : q) {
    v = normal(gen);
    norm += v * v;
  }
  // norm holds the sum of squares; without unit length the matrix would also scale distances.
  for (double& v : q) v /= std::sqrt(norm);
  const double a = q[0], b = q[1], c = q[2], d = q[3];
  return {{{a * a + b * b - c * c - d * d, 2 * (b * c - a * d), 2 * (b * d + a * c)},
           {2 * (b * c + a * d), a * a - b * b + c * c - d * d, 2 * (c * d - a * b)},
           {2 * (b * d - a * c), 2 * (c * d + a * b), a * a - b * b - c * c + d * d}}};
}

// Rotates about the origin, then shifts, in place; interatomic distances stay the same up to
// rounding.
void move_rigidly(double* xyz, int n, std::uint32_t seed, const std::array<double, 3>& shift) {
  const Rotation R = random_quaternion_rotation(seed);
  for (int a = 0; a < n; ++a) {
    double* r = xyz + 3 * a;
    // The old position is copied because r is overwritten one component at a time.
    const double p[3] = {r[0], r[1], r[2]};
    for (int i = 0; i < 3; ++i)
      r[i] = R[i][0] * p[0] + R[i][1] * p[1] + R[i][2] * p[2] + shift[i];
  }
}

// coords holds three values per entry of z. Empty fragments puts every atom in fragment 0, and a
// null orientation means the identity; otherwise it must point to nine doubles.
void store_model_molecule(const std::vector<int>& z, const std::vector<double>& coords,
                          const std::vector<int>& fragments, const double* orientation) {
  const int n = static_cast<int>(z.size());
  auto* r = static_cast<atom_input_rec*>(mem(nullptr, (n > 0 ? n : 1) * sizeof(atom_input_rec), 1));
  std::memset(static_cast<void*>(r), 0, (n > 0 ? n : 1) * sizeof(atom_input_rec));
  for (int i = 0; i < n; ++i) {
    r[i].z = z[i];
    for (int k = 0; k < 3; ++k) r[i].coords[k] = coords[3 * i + k];
    r[i].mass = 1.0;
    r[i].fragment = fragments.empty() ? 0 : fragments[i];
    r[i].frag_mult = 1;
    // No bonds are listed: the slots get -1 in place of the zeros left by memset.
    for (int k = 0; k < MOL_LIST_WIDTH; ++k) r[i].bond_list[k] = -1;
  }
  molecule_rec* mol = mol_build_from_atoms(r, n, n);
  static constexpr double kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::memcpy(mol->orientation, orientation ? orientation : kIdentity, sizeof kIdentity);
  mol_store(rec::Molecule, mol);
  mem(mol, 0, -1);
}

// Needs a stored molecule with room for all of coords, whose length sets the bytes copied; other
// fields, the orientation included, stay as stored.
void set_model_coordinates(const std::vector<double>& coords) {
  molecule_rec* mol = mol_load(0, rec::Molecule);
  std::memcpy(mol->coords, coords.data(), coords.size() * sizeof(double));
  mol_store(rec::Molecule, mol);
  mem(mol, 0, -1);
}

// Each scale yields one coefficient row: c = {0.2, 0.4} with scales = {1, 0.5} gives {0.2, 0.4}
// and {0.1, 0.2}. c needs at least as many entries as exponents.
shell_input_rec shell_input(int L, const std::vector<double>& exponents,
                            const std::vector<double>& c, const std::vector<double>& scales) {
  shell_input_rec s;
  std::memset(static_cast<void*>(&s), 0, sizeof s);
  s.L = L;
  s.n = static_cast<int>(exponents.size());
  for (int p = 0; p < s.n; ++p) {
    s.exponent[p] = exponents[p];
    for (std::size_t k = 0; k < scales.size(); ++k) s.coef[k][p] = scales[k] * c[p];
  }
  return s;
}

molecule_rec* read_molecule(const std::string& text) {
  const std::string path = write_temp_file(text);
  molecule_rec* mol = nullptr;
  capture_stdout([&] { mol = mol_read_input(path.c_str(), "molecule", 1, 0); });
  return mol;
}

// set_index has one entry per atom, choosing its shell list in shells.
std::vector<double> store_molecule_and_basis(
    const std::string& molecule_text, const std::vector<std::vector<shell_input_rec>>& shells,
    const std::vector<int>& set_index) {
  molecule_rec* mol = read_molecule(molecule_text);
  EXPECT_NE(mol, nullptr);
  // EXPECT_NE records the failure but does not stop, so a null molecule has to leave here.
  if (!mol) return {};
  mol_store(rec::Molecule, mol);
  // Copied out because mol is released before the return.
  std::vector<double> coords(mol->coords, mol->coords + 3 * mol->natom);
  std::vector<const shell_set_rec*> sets;
  for (const auto& s : shells)
    sets.push_back(bas_shell_set_build(s.data(), static_cast<int>(s.size()), 0));
  basis_rec* basis = bas_build(mol->natom, set_index.data(), sets.data(), mol->coords);
  bas_store(rec::Basis, basis);
  mem(mol, 0, -1);
  return coords;
}

void store_water_fit_basis() {
  if (!run_state.master) return;
  store_model_molecule({8, 1, 1}, {0.0, 0.0, 0.2, 0.0, 1.43, -0.9, 0.0, -1.43, -0.9});
  molecule_rec* mol = mol_load(0, rec::Molecule);
  std::vector<shell_input_rec> o = {shell_input(0, {6.0}, {1.0}), shell_input(0, {1.2}, {1.0}),
                                    shell_input(1, {1.5}, {1.0}), shell_input(2, {1.0}, {1.0})};
  std::vector<shell_input_rec> h = {shell_input(0, {0.9}, {1.0}), shell_input(1, {0.8}, {1.0})};
  const shell_set_rec* sets[2] = {bas_shell_set_build(o.data(), 4, 0),
                                  bas_shell_set_build(h.data(), 2, 0)};
  // Oxygen takes set 0, both hydrogens share set 1.
  const int index[3] = {0, 1, 1};
  bas_store(rec::Basis2, bas_build(3, index, sets, mol->coords));
  mem(mol, 0, -1);
}

void store_water_sto3g_basis() {
  store_water_fit_basis();
  // The return inside the call above leaves only that function, so the master test is repeated.
  if (!run_state.master) return;
  molecule_rec* mol = mol_load(0, rec::Molecule);
  const std::vector<double> s1 = {0.15432897, 0.53532814, 0.44463454};
  const std::vector<double> sp = {5.0331513, 1.1695961, 0.3803890};
  const std::vector<shell_input_rec> o = {shell_input(0, {130.70932, 23.808861, 6.4436083}, s1),
                                          shell_input(0, sp, {-0.09996723, 0.39951283, 0.70011547}),
                                          shell_input(1, sp, {0.15591627, 0.60768372, 0.39195739})};
  const std::vector<shell_input_rec> h = {shell_input(0, {3.42525091, 0.62391373, 0.16885540}, s1)};
  const shell_set_rec* sets[2] = {bas_shell_set_build(o.data(), 3, 0),
                                  bas_shell_set_build(h.data(), 1, 0)};
  const int index[3] = {0, 1, 1};
  bas_store(rec::Basis, bas_build(3, index, sets, mol->coords));
  mem(mol, 0, -1);
}

void make_stored_basis_relativistic() {
  molecule_rec* mol = mol_load(0, rec::Molecule);
  basis_rec* basis = bas_load(0, rec::Basis, mol);
  for (int a = 0; a < basis->natom; ++a) {
    shell_set_rec* set = basis->sets[a];
    // The factors cycle through 0.8, 0.88 and 0.96. They are applied to c1, so a set shared by
    // several atoms gets the same c2 on each visit.
    for (int x = 0; x < set->ne * set->ns; ++x) set->c2[x] = 0.8 * set->c1[x] * (1.0 + 0.1 * (x % 3));
  }
  basis->c137 = 10.0;
  bas_store(rec::Basis, basis);
  mem(mol, 0, -1);
}

} // namespace talvero::test
