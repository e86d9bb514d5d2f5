// Molecules of the tests: rigid motions of their coordinates, and
// "Molecule" (and "Basis") records built from atoms, shells or group texts.
#pragma once

#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace talvero::test {

using Rotation = std::array<std::array<double, 3>, 3>;

// Rotation matrix of a random unit quaternion: four normal deviates from an
// mt19937 seeded with seed, normalised. The same seed gives the same
// rotation in every run.
Rotation random_quaternion_rotation(std::uint32_t seed);

// Turns the n points xyz (x, y, z of each) by
// random_quaternion_rotation(seed) about the origin, then shifts them by
// shift.
void move_rigidly(double* xyz, int n, std::uint32_t seed, const std::array<double, 3>& shift);

// Stores a small "Molecule" record straight from atomic numbers,
// coordinates (bohr) and fragment numbers (empty: one fragment), unit
// masses; orientation (9 doubles by columns) null for the identity. Master
// only.
void store_model_molecule(const std::vector<int>& z, const std::vector<double>& coords,
                          const std::vector<int>& fragments = {},
                          const double* orientation = nullptr);

// Replaces the coordinates of the stored "Molecule". Master only.
void set_model_coordinates(const std::vector<double>& coords);

// Input record of a shell of angular momentum L with the given primitive
// exponents; coefficient set k is scales[k] times the coefficients c (the
// other sets zero).
shell_input_rec shell_input(int L, const std::vector<double>& exponents,
                            const std::vector<double>& c,
                            const std::vector<double>& scales = {1.0});

// The molecule of a "$molecule" group text, read by the input reader with
// its printout captured; null when the reader fails. Released with
// mem(mol, 0, -1).
molecule_rec* read_molecule(const std::string& text);

// Stores "Molecule" read from the group text and "Basis", in which atom i
// gets the shell set built from shells[set_index[i]]; returns the
// coordinates (bohr). A group that cannot be read fails the test and
// stores nothing.
std::vector<double> store_molecule_and_basis(
    const std::string& molecule_text, const std::vector<std::vector<shell_input_rec>>& shells,
    const std::vector<int>& set_index);

// Stores "Molecule", water, and the fit basis "Basis2" of s, s, p, d shells
// on O and s, p on each H (master only; the other processes do nothing).
void store_water_fit_basis();

// store_water_fit_basis, then "Basis": STO-3G (O 1s, 2s, 2p; H 1s, the
// published contractions) on that water. Master only.
void store_water_sto3g_basis();

// Gives the stored "Basis" a small-component contraction (a multiple of the
// large one with a factor varying along the coefficients) and a speed of
// light of 10, for the relativistic forms of the integrals. Master only.
void make_stored_basis_relativistic();

} // namespace talvero::test
