// Model Hessian: element table, per-atom parameters, the packed assembly of
// all terms, and its entry for a molecule.
#include "geometry/model_hessian/model_hessian.hpp"

#include "geometry/model_hessian/model_hessian_terms.hpp"
#include "molecule/bonds_neighbours.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"

#include <array>
#include <cstdint>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Reference radius (bohr) and stretch factor of elements 1 ... 102.
struct radius_stretch {
  double r, s;
};
// Entry k belongs to element k + 1, so entry 0 is hydrogen. The order of the rows carries the
// atomic number, and a row added or lost in the middle would shift every later element.
constexpr radius_stretch kRadiusStretch[102] = {
    {1.5, 0.296421}, {0.928155, 0.296421}, {2.031627, 0.375506},
    {1.732927, 0.394862}, {2.095087, 0.415988}, {1.975145, 0.441817},
    {1.751327, 0.470899}, {1.888347, 0.499736}, {1.812989, 0.526445},
    {1.019344, 0.552969}, {4.149623, 0.099626}, {3.970246, 0.112963},
    {4.020214, 0.124247}, {3.804667, 0.133801}, {3.629602, 0.139055},
    {3.403619, 0.142341}, {3.33795, 0.149727}, {3.078095, 0.156378},
    {5.070419, 0.104901}, {4.456843, 0.12702}, {4.131679, 0.146207},
    {4.163549, 0.160977}, {3.40826, 0.17097}, {2.43321, 0.175107},
    {3.307853, 0.173293}, {3.561771, 0.167409}, {3.14121, 0.159963},
    {3.350632, 0.151721}, {3.442106, 0.143396}, {3.71078, 0.135548},
    {3.89897, 0.128192}, {3.962814, 0.122685}, {4.051644, 0.118698},
    {3.995655, 0.116462}, {3.841053, 0.118752}, {3.907728, 0.120269},
    {5.27846, 0.109325}, {4.969145, 0.124804}, {4.659945, 0.137981},
    {4.617215, 0.14735}, {3.864117, 0.152326}, {3.534953, 0.152364},
    {3.778785, 0.147838}, {4.165654, 0.139988}, {3.94101, 0.131354},
    {3.763765, 0.123101}, {3.938119, 0.115616}, {4.383677, 0.108566},
    {4.520164, 0.101237}, {4.687971, 0.094228}, {4.831771, 0.089461},
    {4.779966, 0.087089}, {4.583551, 0.088434}, {5.221632, 0.085693},
    {6.415157, 0.0797}, {5.888228, 0.081506}, {5.513412, 0.082555},
    {5.471742, 0.082306}, {5.350703, 0.080781}, {5.571649, 0.078441},
    {5.694384, 0.075845}, {5.739952, 0.073868}, {5.854112, 0.073455},
    {5.793188, 0.075388}, {5.68292, 0.08004}, {5.489982, 0.087549},
    {5.403966, 0.097737}, {5.189169, 0.110075}, {4.946355, 0.12362},
    {4.670347, 0.137041}, {4.462264, 0.148598}, {4.598755, 0.156223},
    {4.064785, 0.159155}, {3.890317, 0.156611}, {4.207525, 0.147666},
    {4.549528, 0.135451}, {4.372484, 0.12326}, {4.296624, 0.11169},
    {4.447603, 0.101028}, {4.598829, 0.090844}, {4.719041, 0.081176},
    {4.929982, 0.074432}, {5.243936, 0.070695}, {5.318239, 0.068797},
    {5.201401, 0.067828}, {5.73235, 0.068214}, {6.571384, 0.073391},
    {6.253745, 0.083357}, {5.941858, 0.09318}, {5.569803, 0.101941},
    {5.113988, 0.107868}, {5.051104, 0.109362}, {5.231398, 0.106407},
    {5.409955, 0.100382}, {5.618634, 0.093127}, {5.902834, 0.086143},
    {5.95452, 0.080649}, {5.813326, 0.077312}, {5.753931, 0.076194},
    {5.557456, 0.076766}, {5.332077, 0.078243}, {5.440988, 0.08006},
};

constexpr double kAlpha = 2.019009;
constexpr double kBend = 0.99503125;     // 0.796025 x 1.25
constexpr double kOutOfPlane = 1.403427; // 0.935618 x 1.5
constexpr double kTorsion = 1.0954635;   // 0.730309 x 1.5

// Expands each radius and stretch factor into a full record; the exponent and the bend,
// out-of-plane and torsion factors are the same for all elements. The cut-offs grow with the
// radius: hydrogen, with r = 1.5, gets 9.5, 5.5 and 4.5 bohr.
constexpr std::array<mm_ah, 102> make_table() {
  std::array<mm_ah, 102> t{};
  for (int k = 0; k < 102; ++k) {
    const double r = kRadiusStretch[k].r;
    t[k] = mm_ah{kAlpha, r, kRadiusStretch[k].s, kBend, kOutOfPlane, kTorsion,
                 r + 8.0, r + 4.0, r + 3.0};
  }
  return t;
}
// Built at compile time and held for the whole run, so pointers into it stay valid and need no
// release.
constexpr std::array<mm_ah, 102> kElements = make_table();

} // namespace

// The result is never null. Beyond the table the remainder keeps the index within 54 ... 85: 103
// gives 54 + 17 = 71, 118 gives 54 + 0 = 54 and 119 gives 55.
const mm_ah* path_model_hessian_element(int z) {
  int e = z;
  if (z <= 0) e = 1;
  else if (z >= 103) e = 54 + (z - 86) % 32;
  return &kElements[e - 1];
}

// radii needs room for 3n doubles. Halves are stored so that the sum over two atoms is the mean of
// their cut-offs: for the stretch, hydrogen gives 4.75 and carbon about 4.988, together about
// 9.738 bohr.
void path_model_hessian_params(const mm_ah** elem, double* radii, const int* z, int n) {
  for (int a = 0; a < n; ++a) {
    elem[a] = path_model_hessian_element(z[a]);
    radii[a] = 0.5 * elem[a]->cut_stretch;
    radii[n + a] = 0.5 * elem[a]->cut_bend;
    radii[2 * n + a] = 0.5 * elem[a]->cut_torsion;
  }
}

void path_model_hessian_assemble(double* H, const double* coords, const mm_ah* const* elem,
                                 const int* list, const int* offsets, int n) {
  if (n < 1) return;
  // One list fills all three slots. A list made with the stretch radii also holds the closer pairs
  // of the other terms, because r + 8 exceeds r + 4 and r + 3 for every element.
  const mh_detail::term_lists tl{{list, list, list}, {offsets, offsets, offsets}, nullptr, 0};
  mh_detail::packed_sink sink{H};
  mh_detail::enumerate_terms(coords, elem, tl, n, sink);
}

void path_model_hessian(double* H, const double* coords, const int* z, int n) {
  if (n < 1) return;
  // Held in 64 bits because the packed size is formed from n3 (n3 + 1), which passes the range of
  // a 32-bit int from 15447 atoms on.
  const i64 n3 = 3 * static_cast<i64>(n);
  // Element pointers, radii, offsets, then the list (released newest first).
  auto* elem = static_cast<const mm_ah**>(mem(nullptr, n * sizeof(mm_ah*), 1));
  double* radii = mem_take_doubles(3 * static_cast<i64>(n));
  auto* offsets = static_cast<int*>(mem(nullptr, (n + 1) * 4, 1));
  // Must come before the list is made, since both list calls read the radii; they are given the
  // start of the array, which is the stretch block.
  path_model_hessian_params(elem, radii, z, n);
  // First of two passes: without a list it yields the number of entries, which sizes the
  // allocation before the second pass fills it. Both passes need the same coordinates and radii,
  // or the count would not fit the entries.
  const int total = mol_neighbour_list_pairs(nullptr, offsets, coords, radii, n);
  // At least one int is requested, even for a total of zero.
  auto* list = static_cast<int*>(mem(nullptr, (total > 0 ? total : 1) * 4, 1));
  mol_neighbour_list_pairs(list, offsets, coords, radii, n);
  // The assembly only adds, so whatever H held before has to be cleared first.
  vec_fill(H, n3 * (n3 + 1) / 2, 0.0);
  path_model_hessian_assemble(H, coords, elem, list, offsets, n);
  mem(list, 0, -1);
  mem(offsets, 0, -1);
  mem(radii, 0, -1);
  mem(elem, 0, -1);
}

} // namespace talvero
