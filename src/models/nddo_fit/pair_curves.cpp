/*
 * Evaluates the frozen-atom energy and matrices of two atoms over a grid of distances and reduces
 * their blocks to curves, one per independent term. The energy routine is run for each atom alone
 * first, to fix the zero of the interaction energy, and then for the pair at each point. The
 * curves are stored with the distance index fastest, written to files, and those of the (ii|jj)
 * terms are fitted last. These fits also need the multipole table, which is reduced with the same
 * packing call as the integrals, so that term t means the same thing in both.
 */
#include "models/nddo_fit/pair_curves.hpp"

#include "dft/grids/radial_quadrature.hpp"
#include "models/nddo/atom_setup.hpp"
#include "models/nddo_fit/core_fit.hpp"
#include "models/nddo_fit/curve_files.hpp"
#include "models/nddo_fit/pair_multipoles.hpp"
#include "models/nddo_gaussian/subset_hamiltonian.hpp"
#include "models/nddo_integrals/angular_blocks.hpp"
#include "models/nddo_integrals/four_index_blocks.hpp"
#include "numeric/linear_algebra/matrix_storage.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;
using Vec = std::vector<double>;

i64 curve_packed(i64 p, i64 q) { return p >= q ? p * (p + 1) / 2 + q : q * (q + 1) / 2 + p; }

constexpr int kCurvePoints = 80;
// Longest expansion tried in a fit, and also the column length of the coefficient table printed at
// the end.
constexpr int kCurveCoef = 15;

// Dense (rows r0.., columns c0..) block of a packed matrix, column-major.
void cut_block(double* out, const double* M, int r0, int nr, int c0, int nc) {
  for (int c = 0; c < nc; ++c)
    for (int r = 0; r < nr; ++r) out[r + static_cast<i64>(nr) * c] = M[curve_packed(r0 + r, c0 + c)];
}

} // namespace

double nddo_frozen_atoms_energy(double* F, double* T, const double* coords,
                                const nddo_atom_type_rec* const* atoms, int n) {
  // The first n entries describe the o sets, laid end to end in atom order; the second n stay
  // zero, so no other functions enter.
  std::vector<int> starts(2 * n, 0), counts(2 * n, 0);
  int N = 0;
  for (int a = 0; a < n; ++a) {
    starts[a] = N;
    counts[a] = atoms[a]->no;
    N += atoms[a]->no;
  }
  const i64 nh = i64{N} * (N + 1) / 2;
  Vec Floc(static_cast<std::size_t>(nh), 0.0);
  // T is cleared on each call, so one buffer can be reused from distance to distance.
  if (T) std::fill(T, T + nh * (nh + 1) / 2, 0.0);
  double E = 0.0;
  nddo_subset_args args;
  args.coords = coords;
  args.atoms = atoms;
  args.starts = starts.data();
  args.counts = counts.data();
  args.m = n;
  args.k = 0;
  args.shift = 1;
  nddo_subset_hamiltonian(&E, Floc.data(), T, args, 1.0);
  // The shifted Hamiltonian gives the reference energy as E + 2 tr(F D0).
  Vec occ(static_cast<std::size_t>(std::max(N, 1)), 0.0);
  nddo_spherical_occupations(occ.data(), atoms, n);
  // occ counts electrons and so already contains the factor 2 of the trace. The reference density
  // is diagonal, hence only the diagonal of F is needed.
  for (int p = 0; p < N; ++p) E += occ[p] * Floc[curve_packed(p, p)];
  // F is copied out at the end because the energy needs the matrix even when the caller passes
  // null.
  if (F) std::copy(Floc.begin(), Floc.end(), F);
  return E;
}

void nddo_pair_curve_fit(const nddo_atom_type_rec& A, const nddo_atom_type_rec& B, double r0,
                         const std::string& dir) {
  const bool master = run_state.master != 0;
  if (master) std::printf("(%d|%d)\n", A.Z, B.Z);
  const int LA = A.L, LB = B.L, nA = A.no, nB = B.no, n = nA + nB;
  // Number of multipole powers, since a product of two functions on one atom reaches twice its
  // highest l: LA = 1 and LB = 0 give 3. It is used as the stride of the product table below and
  // must therefore equal the value that nddo_pair_product_table returns for the default sets.
  const int H = 2 * LA + 2 * LB + 1;
  const i64 nh = i64{n} * (n + 1) / 2, ns = nh * (nh + 1) / 2;
  const int dA = nA * nA, dB = nB * nB, dAB = nA * nB;
  Vec block(static_cast<std::size_t>(std::max({dA, dB, dAB}))), values(1024);
  Vec quad(static_cast<std::size_t>(dA) * dB);
  // Term counts from zero blocks.
  std::fill(block.begin(), block.end(), 0.0);
  std::fill(quad.begin(), quad.end(), 0.0);
  const int Nii = nddo_matrix_pack_blocks(values.data(), block.data(), nullptr, LA, LA, 2 * LA, 0);
  const int Njj = nddo_matrix_pack_blocks(values.data(), block.data(), nullptr, LB, LB, 2 * LB, 0);
  const int Nij = nddo_matrix_pack_blocks(values.data(), block.data(), nullptr, LA, LB, -1, 1);
  const int lim = 2 * LA + 2 * LB;
  const int Niijj = nddo_tensor_4index_count(LA, LA, LB, LB, lim, 0, 0, 1);
  if (master) std::printf(" Nii=%d Njj=%d Nij=%d Niijj=%d\n", Nii, Njj, Nij, Niijj);
  if (static_cast<std::size_t>(std::max({Nii, Njj, Nij, Niijj})) > values.size())
    values.resize(static_cast<std::size_t>(std::max({Nii, Njj, Nij, Niijj})));
  // Separated atoms.
  const double origin[3] = {0.0, 0.0, 0.0};
  const nddo_atom_type_rec* pa = &A;
  const nddo_atom_type_rec* pb = &B;
  // Negative sum of the two isolated energies; adding it at each distance leaves the interaction
  // energy alone.
  const double Esep = -nddo_frozen_atoms_energy(nullptr, nullptr, origin, &pa, 1) -
                      nddo_frozen_atoms_energy(nullptr, nullptr, origin, &pb, 1);
  // Multipole table: term t, power p at mp[t H + p - 1].
  Vec table(static_cast<std::size_t>(nddo_pair_product_size(A, B, {})));
  nddo_pair_product_table(table.data(), A, B, {});
  Vec mp(static_cast<std::size_t>(Niijj) * H, 0.0);
  for (int p = 0; p < H; ++p) {
    // In the table the power runs fastest, then the functions of A, then those of B. Taking every
    // H-th element thus gives the dense four-index block of one power.
    for (i64 c = 0; c < i64{dA} * dB; ++c) quad[c] = table[c * H + p];
    nddo_tensor_pack_4index_blocks(values.data(), quad.data(), LA, LA, LB, LB, lim, 0, 0, 1);
    // Stored the other way round, with the powers of one term contiguous, because the fits look
    // through all powers of a term.
    for (int t = 0; t < Niijj; ++t) mp[static_cast<std::size_t>(t) * H + p] = values[t];
    if (master) std::printf("nr=%d  ", p + 1);
    out_print_matrix(values.data(), 1, Niijj, 0);
  }
  // Grid and curves.
  Vec R(kCurvePoints), w(kCurvePoints), E(kCurvePoints);
  Vec hA(static_cast<std::size_t>(kCurvePoints) * Nii), hB(static_cast<std::size_t>(kCurvePoints) * Njj);
  Vec fAB(static_cast<std::size_t>(kCurvePoints) * Nij), v(static_cast<std::size_t>(kCurvePoints) * Niijj);
  Vec F(static_cast<std::size_t>(nh)), T(static_cast<std::size_t>(ns));
  const nddo_atom_type_rec* two[2] = {&A, &B};
  for (int i = 0; i < kCurvePoints; ++i) {
    double x = 0.0, dx = 0.0;
    grid_radial_logm(&x, &dx, 3, i, kCurvePoints, 10.0);
    R[i] = x + r0;
    // The weight uses x and not R, so it vanishes as R approaches r0. With r0 = 1 and R = 1.5 it
    // is 0.25 dx, not 2.25 dx.
    w[i] = x * x * dx;
    const double coords[6] = {0.0, 0.0, 0.5 * R[i], 0.0, 0.0, -0.5 * R[i]};
    E[i] = Esep + nddo_frozen_atoms_energy(F.data(), T.data(), coords, two, 2);
    // The same values are collected twice: in line for the printed row of this distance, and in
    // the curve arrays, where each term owns 80 consecutive values.
    Vec line;
    cut_block(block.data(), F.data(), 0, nA, 0, nA);
    nddo_matrix_pack_blocks(values.data(), block.data(), nullptr, LA, LA, 2 * LA, 0);
    for (int t = 0; t < Nii; ++t) line.push_back(hA[static_cast<std::size_t>(t) * kCurvePoints + i] = values[t]);
    // The functions of B follow the nA functions of A in F, which is why its blocks start at nA.
    cut_block(block.data(), F.data(), nA, nB, nA, nB);
    nddo_matrix_pack_blocks(values.data(), block.data(), nullptr, LB, LB, 2 * LB, 0);
    for (int t = 0; t < Njj; ++t) line.push_back(hB[static_cast<std::size_t>(t) * kCurvePoints + i] = values[t]);
    cut_block(block.data(), F.data(), 0, nA, nA, nB);
    nddo_matrix_pack_blocks(values.data(), block.data(), nullptr, LA, LB, -1, 1);
    for (int t = 0; t < Nij; ++t) line.push_back(fAB[static_cast<std::size_t>(t) * kCurvePoints + i] = values[t]);
    // The first index pair is taken from A and the second from B, which selects the Coulomb terms
    // from the full supermatrix.
    mat_packed4_block_copy(T.data(), quad.data(), 0, 0, nA, nA, nA, nA, nB, nB, 1);
    nddo_tensor_pack_4index_blocks(values.data(), quad.data(), LA, LA, LB, LB, lim, 0, 0, 1);
    for (int t = 0; t < Niijj; ++t) line.push_back(v[static_cast<std::size_t>(t) * kCurvePoints + i] = values[t]);
    if (master) std::printf("%12.9lf  %14.9lf  ", R[i], E[i]);
    out_print_matrix(line.data(), 1, static_cast<int>(line.size()), 0);
  }
  // Curve files, written by the process that runs the pair.
  {
    nddo_write_curve_file({dir, "e-%02d-%02d.dat", A.Z, B.Z}, R, E, kCurvePoints, 1);
    nddo_write_curve_file({dir, "h-%02d-%02d.dat", A.Z, B.Z}, R, hA, kCurvePoints, Nii);
    // Swapping the numbers keeps the two atoms apart: 1 and 6 give h-01-06.dat and h-06-01.dat.
    // For equal atoms both names would be the same and the second file would replace the first,
    // hence the -b form.
    nddo_write_curve_file({dir, A.Z == B.Z ? "h-%02d-%02d-b.dat" : "h-%02d-%02d.dat", B.Z, A.Z}, R,
                          hB, kCurvePoints, Njj);
    nddo_write_curve_file({dir, "f-%02d-%02d.dat", A.Z, B.Z}, R, fAB, kCurvePoints, Nij);
    nddo_write_curve_file({dir, "v-%02d-%02d.dat", A.Z, B.Z}, R, v, kCurvePoints, Niijj);
  }
  // Fits of the (ii|jj) curves with their multipole tails.
  Vec err(static_cast<std::size_t>(Niijj)), expo(static_cast<std::size_t>(Niijj));
  Vec coef(static_cast<std::size_t>(kCurveCoef) * Niijj, 0.0);
  for (int t = 0; t < Niijj; ++t) {
    const double* c = mp.data() + static_cast<std::size_t>(t) * H;
    // Picks the power with the largest coefficient in magnitude as the tail of the fit. Ties keep
    // the lower power, and a term with only zeros gets m = 0 and cm = 0. For c = {0, 0, -0.5}, m
    // is 2 and the power passed on is 3.
    int m = 0;
    for (int p = 1; p < H; ++p)
      if (std::fabs(c[p]) > std::fabs(c[m])) m = p;
    if (master) std::printf("i=%2d m=%d cm=%13.10lf\n", t, m, c[m]);
    nddo_core_fit_data data{std::span<const double>(v.data() + static_cast<std::size_t>(t) * kCurvePoints, kCurvePoints), R, w};
    data.r0 = r0;
    data.cm = c[m];
    data.d = m + 1;
    data.n = kCurvePoints;
    nddo_core_fit_range range;
    range.lower = 0.5;
    range.upper = 4.0;
    range.scan = 48;
    double e = 0.0, cf[kCurveCoef] = {};
    // Each length is a new fit with its own exponent, so expo[t] is overwritten until the loop
    // ends and then belongs to the coefficients that are kept.
    for (int N = 1; N <= kCurveCoef; ++N) {
      nddo_core_fit_out out{std::span<double>(&e, 1), {}, std::span<double>(cf, N)};
      expo[t] = nddo_core_fit_scan(out, data, range, N);
      if (master) {
        std::printf("N=%2d e=%12.10lf a=%10.8lf c=", N, e, expo[t]);
        for (int k = 0; k < N; ++k) std::printf(" %.12e", cf[k]);
        std::printf("\n");
      }
      // The shortest expansion with an error of at most 0.001 is kept; at the full length the
      // result is taken whatever its error. Unused places are set to zero, so N = 4 leaves entries
      // 4 to 14 empty.
      if (e <= 0.001 || N == kCurveCoef) {
        for (int k = 0; k < kCurveCoef; ++k) coef[static_cast<std::size_t>(t) * kCurveCoef + k] = k < N ? cf[k] : 0.0;
        break;
      }
    }
    err[t] = e;
  }
  if (master) {
    std::printf("e:\n");
    out_print_matrix(err.data(), 1, Niijj, 0);
    std::printf("a:\n");
    out_print_matrix(expo.data(), 1, Niijj, 0);
    std::printf("c:\n");
    out_print_matrix(coef.data(), kCurveCoef, Niijj, 0);
    std::fflush(stdout);
  }
}

} // namespace talvero
