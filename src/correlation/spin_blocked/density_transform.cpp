// The spin-blocked density-matrix transformation: the transformation chain
// of correlation/spin_blocked/integral_transform.cpp walked backwards. The
// order is binding: every Lagrangian contribution of a level reads its
// half-transformed record before the step that overwrites it.
#include "correlation/spin_blocked/density_transform.hpp"

#include <cstdio>
#include <vector>

#include "correlation/cc_kernels/drec_records.hpp"
#include "correlation/cc_kernels/kernel_support.hpp"
#include "correlation/cc_kernels/transform_steps.hpp"
#include "correlation/coupled_cluster/density_transform.hpp"
#include "correlation/mp2/first_index_transform.hpp"
#include "correlation/mp2/stored_pair_density.hpp"
#include "correlation/record_names.hpp"
#include "correlation/spin_blocked/record_operations.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"

namespace talvero {

// Takes the MO density blocks back to the AO basis and collects the orbital Lagrangians on the
// way. The role table says which record holds each block; sbcc_density_transform joins it with the
// column layout in a back_chain, which scales the blocks and walks down the levels to the
// first-index records. State passes only through named records: each level reads what the one
// before left and adds to Wa and Wb. sbcc_ao_two_particle_density must come afterwards, since it
// overwrites the stored integrals that level3 reads.
sbcc_density_records sbcc_density_roles(const sbcc_transform_records& t, bool p_group) {
  using namespace rec;
  sbcc_density_records g{};
  g.Dooooaa = t.Rooooaa, g.Doooobb = t.Roooobb, g.Dooooab = t.Rooooab;
  g.Dvovoaa = t.Rvovoaa, g.Dvovobb = t.Rvovobb, g.Dvovoab = t.Rvovoab, g.Dvovoba = t.Rvovoba;
  g.Dvvvvaa = t.Rvvvvaa, g.Dvvvvbb = t.Rvvvvbb, g.Dvvvvab = t.Rvvvvab;
  if (p_group) {
    g.Dvoooaa = sb_Pvoooaa, g.Dvooobb = sb_Pvooobb, g.Dvoooab = sb_Pvoooab, g.Dvoooba = sb_Pvoooba;
    g.Dvvooaa = sb_Pvvooaa, g.Dvvoobb = sb_Pvvoobb, g.Dvvooab = sb_Pvvooab;
    g.Dvvvoaa = sb_Pvvvoaa, g.Dvvvobb = sb_Pvvvobb, g.Dvvvoab = sb_Pvvvoab, g.Dvvvoba = sb_Pvvvoba;
  } else {
    g.Dvoooaa = t.Rvoooaa, g.Dvooobb = t.Rvooobb, g.Dvoooab = t.Rvoooab, g.Dvoooba = t.Rvoooba;
    g.Dvvooaa = t.Rvvooaa, g.Dvvoobb = t.Rvvoobb, g.Dvvooab = t.Rvvooab;
    g.Dvvvoaa = t.Rvvvoaa, g.Dvvvobb = t.Rvvvobb, g.Dvvvoab = t.Rvvvoab, g.Dvvvoba = t.Rvvvoba;
  }
  return g;
}

namespace {

// One back-transformation: the records, the counts and the switches. A
// first-index block step is named by the extents (b, c, h, count) of its
// forward call: per dealt index, h blocks b x c from h blocks N x c.
struct back_chain {
  const sbcc_transform_records& t;
  const sbcc_density_records& g;
  const char* Wa;
  const char* Wb;
  // Core columns come first in the coefficient and Lagrangian matrices: with 2 core, 5 a and 4 b
  // occupied orbitals, oa = ob = 2, va = 7 and vb = 6.
  int N, oa, ob, va, vb; // column starts
  int Noa, Nob, Nva, Nvb;
  bool S, L4;

  static void scale(const char* z, double s, const sbcc_shape& shape) {
    sbcc_dist_combine(z, z, nullptr, 0, 0, 0, s, shape);
  }
  // Lagrangian part of a first-index step: W columns += In_j D_j^T.
  void w_step(const char* W, const char* D, const char* In, int first, int b, int c, int h,
              int count) const {
    dcc_backtransform_step(D, In, W, N, first, b, c, h, count);
  }
  // Lagrangian part of an exchange step: W columns -= In_j D_j.
  void w_exchange(const char* W, const char* D, const char* In, int first, int b, int g_, int h,
                  int count) const {
    dcc_subtract_block_products(D, In, W, N, first, b, g_, h, count);
  }
  // Density of a first-index step: In_j (+)= C D_j.
  void d_step(const char* In, const char* D, const char* C, int first, int b, int c, int h,
              int count, int add) const {
    dcc_left_multiply_blocks(D, In, C, N, first, b, c, h, count, add);
  }
  // Density of an exchange step: In_j -= C D_j^T.
  void d_exchange(const char* In, const char* D, const char* C, int first, int b, int g_, int h,
                  int count) const {
    dcc_subtract_left_times_transposed_blocks(D, In, C, N, first, b, g_, h, count);
  }

  // The antisymmetrised same-spin classes and the mixed pair classes enter
  // with the factors of the energy convention.
  void scale_densities() const {
    scale(g.Dooooaa, 2.0, {Noa, Noa, Noa, Noa});
    scale(g.Doooobb, 2.0, {Nob, Nob, Nob, Nob});
    scale(g.Dooooab, 4.0, {Noa, Nob, Noa, Nob});
    scale(g.Dvvooaa, 2.0, {Noa, Noa, Nva, Nva});
    scale(g.Dvvoobb, 2.0, {Nob, Nob, Nvb, Nvb});
    scale(g.Dvvooab, 4.0, {Noa, Nob, Nva, Nvb});
    // The vooo and vovo blocks get no factor: level 0 subtracts their same-spin exchange part
    // explicitly, and the mixed ones have weight 1.
    if (S) {
      scale(g.Dvvvoaa, 2.0, {Nva, Noa, Nva, Nva});
      scale(g.Dvvvobb, 2.0, {Nvb, Nob, Nvb, Nvb});
    }
    if (L4) {
      scale(g.Dvvvvaa, 2.0, {Nva, Nva, Nva, Nva});
      scale(g.Dvvvvbb, 2.0, {Nvb, Nvb, Nvb, Nvb});
      scale(g.Dvvvvab, 4.0, {Nva, Nvb, Nva, Nvb});
    }
  }

  // The MO blocks against their half-transformed partners.
  void level0_lagrangian() const {
    w_step(Wa, g.Dooooaa, t.Rnoooaa, oa, Noa, Noa, Noa, Noa);
    w_step(Wb, g.Doooobb, t.Rnooobb, ob, Nob, Nob, Nob, Nob);
    w_step(Wa, g.Dooooab, t.Rnoooab, oa, Noa, Nob, Noa, Nob);
    w_step(Wa, g.Dvvooaa, t.Rnvooaa, va, Nva, Nva, Noa, Noa);
    w_step(Wb, g.Dvvoobb, t.Rnvoobb, vb, Nvb, Nvb, Nob, Nob);
    w_step(Wa, g.Dvvooab, t.Rnvooab, va, Nva, Nvb, Noa, Nob);
    w_step(Wa, g.Dvovoaa, t.Rnovoaa, va, Nva, Nva, Noa, Noa);
    w_step(Wb, g.Dvovobb, t.Rnovobb, vb, Nvb, Nvb, Nob, Nob);
    w_step(Wa, g.Dvovoab, t.Rnovoab, va, Nva, Nva, Nob, Nob);
    w_step(Wb, g.Dvovoba, t.Rnovoba, vb, Nvb, Nvb, Noa, Noa);
    w_exchange(Wa, g.Dvovoaa, t.Rnvooaa, va, Nva, Nva, Noa, Noa);
    w_exchange(Wb, g.Dvovobb, t.Rnvoobb, vb, Nvb, Nvb, Nob, Nob);
    if (L4) {
      w_step(Wa, g.Dvvvvaa, t.Rnvvvaa, va, Nva, Nva, Nva, Nva);
      w_step(Wb, g.Dvvvvbb, t.Rnvvvbb, vb, Nvb, Nvb, Nvb, Nvb);
      w_step(Wa, g.Dvvvvab, t.Rnvvvab, va, Nva, Nvb, Nva, Nvb);
    }
    if (S) {
      w_step(Wa, g.Dvoooaa, t.Rnoooaa, va, Nva, Noa, Noa, Noa);
      w_step(Wb, g.Dvooobb, t.Rnooobb, vb, Nvb, Nob, Nob, Nob);
      w_step(Wa, g.Dvoooab, t.Rnoooab, va, Nva, Nob, Noa, Nob);
      w_step(Wb, g.Dvoooba, t.Rnoooba, vb, Nvb, Noa, Nob, Noa);
      // The exchange acts on an occupied index, so its result goes to the columns from oa, while
      // the direct call for the same block fills those from va.
      w_exchange(Wa, g.Dvoooaa, t.Rnvooaa, oa, Nva, Noa, Noa, Noa);
      w_exchange(Wb, g.Dvooobb, t.Rnvoobb, ob, Nvb, Nob, Nob, Nob);
      w_step(Wa, g.Dvvvoaa, t.Rnvvoaa, va, Nva, Nva, Nva, Noa);
      w_step(Wb, g.Dvvvobb, t.Rnvvobb, vb, Nvb, Nvb, Nvb, Nob);
      w_step(Wa, g.Dvvvoab, t.Rnvvoab, va, Nva, Nvb, Nva, Nob);
      w_step(Wb, g.Dvvvoba, t.Rnvvoba, vb, Nvb, Nva, Nvb, Noa);
    }
  }

  // The first MO index back to the AO basis.
  void level0_density() const {
    const char* Ca = t.Ca;
    const char* Cb = t.Cb;
    d_step(t.Rnoooaa, g.Dooooaa, Ca, oa, Noa, Noa, Noa, Noa, 0);
    d_step(t.Rnooobb, g.Doooobb, Cb, ob, Nob, Nob, Nob, Nob, 0);
    d_step(t.Rnoooab, g.Dooooab, Ca, oa, Noa, Nob, Noa, Nob, 0);
    d_step(t.Rnvooaa, g.Dvvooaa, Ca, va, Nva, Nva, Noa, Noa, 0);
    d_step(t.Rnvoobb, g.Dvvoobb, Cb, vb, Nvb, Nvb, Nob, Nob, 0);
    d_step(t.Rnvooab, g.Dvvooab, Ca, va, Nva, Nvb, Noa, Nob, 0);
    d_step(t.Rnovoaa, g.Dvovoaa, Ca, va, Nva, Nva, Noa, Noa, 0);
    d_step(t.Rnovobb, g.Dvovobb, Cb, vb, Nvb, Nvb, Nob, Nob, 0);
    d_step(t.Rnovoab, g.Dvovoab, Ca, va, Nva, Nva, Nob, Nob, 0);
    d_step(t.Rnovoba, g.Dvovoba, Cb, vb, Nvb, Nvb, Noa, Noa, 0);
    d_exchange(t.Rnvooaa, g.Dvovoaa, Ca, va, Nva, Nva, Noa, Noa);
    d_exchange(t.Rnvoobb, g.Dvovobb, Cb, vb, Nvb, Nvb, Nob, Nob);
    if (L4) {
      d_step(t.Rnvvvaa, g.Dvvvvaa, Ca, va, Nva, Nva, Nva, Nva, 0);
      d_step(t.Rnvvvbb, g.Dvvvvbb, Cb, vb, Nvb, Nvb, Nvb, Nvb, 0);
      d_step(t.Rnvvvab, g.Dvvvvab, Ca, va, Nva, Nvb, Nva, Nvb, 0);
    }
    if (S) {
      d_step(t.Rnoooaa, g.Dvoooaa, Ca, va, Nva, Noa, Noa, Noa, 1);
      d_step(t.Rnooobb, g.Dvooobb, Cb, vb, Nvb, Nob, Nob, Nob, 1);
      d_step(t.Rnoooab, g.Dvoooab, Ca, va, Nva, Nob, Noa, Nob, 1);
      // No oooo block feeds the ba record, so this only write replaces it, while the three calls
      // above add to what the oooo blocks left.
      d_step(t.Rnoooba, g.Dvoooba, Cb, vb, Nvb, Noa, Nob, Noa, 0);
      d_exchange(t.Rnvooaa, g.Dvoooaa, Ca, oa, Nva, Noa, Noa, Noa);
      d_exchange(t.Rnvoobb, g.Dvooobb, Cb, ob, Nvb, Nob, Nob, Nob);
      d_step(t.Rnvvoaa, g.Dvvvoaa, Ca, va, Nva, Nva, Nva, Noa, 0);
      d_step(t.Rnvvobb, g.Dvvvobb, Cb, vb, Nvb, Nvb, Nvb, Nob, 0);
      d_step(t.Rnvvoab, g.Dvvvoab, Ca, va, Nva, Nvb, Nva, Nob, 0);
      d_step(t.Rnvvoba, g.Dvvvoba, Cb, vb, Nvb, Nva, Nvb, Noa, 0);
    }
  }

  // The packed-block level: (n o|o o)-type records against the (n o|n n)
  // and (n v|n n) records, then back to them. Extents (first, m, a, n) of
  // the forward packed-block calls.
  void level1() const {
    const char* Ca = t.Ca;
    const char* Cb = t.Cb;
    dcc_backtransform_packed_blocks(t.Rnoooaa, t.Rnonoa, Wa, N, oa, Noa, Noa, Noa);
    dcc_backtransform_packed_blocks(t.Rnooobb, t.Rnonob, Wb, N, ob, Nob, Nob, Nob);
    dcc_backtransform_packed_blocks(t.Rnoooab, t.Rnonob, Wa, N, oa, Nob, Noa, Nob);
    if (S) dcc_backtransform_packed_blocks(t.Rnoooba, t.Rnonoa, Wb, N, ob, Noa, Nob, Noa);
    dcc_backtransform_packed_blocks(t.Rnvooaa, t.Rnvnoa, Wa, N, oa, Nva, Noa, Noa);
    dcc_backtransform_packed_blocks(t.Rnvoobb, t.Rnvnob, Wb, N, ob, Nvb, Nob, Nob);
    dcc_backtransform_packed_blocks(t.Rnvooab, t.Rnvnob, Wa, N, oa, Nvb, Noa, Nob);
    // The inner variant takes the extent that belongs to the start column first, so va is followed
    // directly by Nva; the calls above carry it second, as in oa, Nva, Noa.
    dcc_backtransform_packed_blocks_inner(t.Rnovoaa, t.Rnonoa, Wa, N, va, Nva, Noa, Noa);
    dcc_backtransform_packed_blocks_inner(t.Rnovobb, t.Rnonob, Wb, N, vb, Nvb, Nob, Nob);
    dcc_backtransform_packed_blocks_inner(t.Rnovoab, t.Rnonob, Wa, N, va, Nva, Nob, Nob);
    dcc_backtransform_packed_blocks_inner(t.Rnovoba, t.Rnonoa, Wb, N, vb, Nvb, Noa, Noa);
    if (L4) {
      dcc_backtransform_packed_blocks(t.Rnvvvaa, t.Rnvnva, Wa, N, va, Nva, Nva, Nva);
      dcc_backtransform_packed_blocks(t.Rnvvvbb, t.Rnvnvb, Wb, N, vb, Nvb, Nvb, Nvb);
      dcc_backtransform_packed_blocks(t.Rnvvvab, t.Rnvnvb, Wa, N, va, Nvb, Nva, Nvb);
    }
    if (S) {
      dcc_backtransform_packed_blocks(t.Rnvvoaa, t.Rnvnoa, Wa, N, va, Nva, Nva, Noa);
      dcc_backtransform_packed_blocks(t.Rnvvobb, t.Rnvnob, Wb, N, vb, Nvb, Nvb, Nob);
      dcc_backtransform_packed_blocks(t.Rnvvoab, t.Rnvnob, Wa, N, va, Nvb, Nva, Nob);
      dcc_backtransform_packed_blocks(t.Rnvvoba, t.Rnvnoa, Wb, N, vb, Nva, Nvb, Noa);
    }

    // The last argument is 0 for the first write into a target and 1 for later ones. Rnonoa is
    // replaced here and then gathers Rnoooba, Rnovoaa and Rnovoba; a 0 call placed later would
    // drop what had been added.
    dcc_symmetric_back_blocks_general(t.Rnoooaa, t.Rnonoa, Ca, N, oa, Noa, Noa, Noa, 0);
    dcc_symmetric_back_blocks_general(t.Rnooobb, t.Rnonob, Cb, N, ob, Nob, Nob, Nob, 0);
    dcc_symmetric_back_blocks_general(t.Rnoooab, t.Rnonob, Ca, N, oa, Nob, Noa, Nob, 1);
    if (S) dcc_symmetric_back_blocks_general(t.Rnoooba, t.Rnonoa, Cb, N, ob, Noa, Nob, Noa, 1);
    dcc_symmetric_back_blocks_general(t.Rnvooaa, t.Rnvnoa, Ca, N, oa, Nva, Noa, Noa, 0);
    dcc_symmetric_back_blocks_general(t.Rnvoobb, t.Rnvnob, Cb, N, ob, Nvb, Nob, Nob, 0);
    dcc_symmetric_back_blocks_general(t.Rnvooab, t.Rnvnob, Ca, N, oa, Nvb, Noa, Nob, 1);
    dcc_symmetric_back_blocks(t.Rnovoaa, t.Rnonoa, Ca, N, va, Nva, Noa, Noa, 1);
    dcc_symmetric_back_blocks(t.Rnovobb, t.Rnonob, Cb, N, vb, Nvb, Nob, Nob, 1);
    dcc_symmetric_back_blocks(t.Rnovoab, t.Rnonob, Ca, N, va, Nva, Nob, Nob, 1);
    dcc_symmetric_back_blocks(t.Rnovoba, t.Rnonoa, Cb, N, vb, Nvb, Noa, Noa, 1);
    if (L4) {
      dcc_symmetric_back_blocks_general(t.Rnvvvaa, t.Rnvnva, Ca, N, va, Nva, Nva, Nva, 0);
      dcc_symmetric_back_blocks_general(t.Rnvvvbb, t.Rnvnvb, Cb, N, vb, Nvb, Nvb, Nvb, 0);
      dcc_symmetric_back_blocks_general(t.Rnvvvab, t.Rnvnvb, Ca, N, va, Nvb, Nva, Nvb, 1);
    }
    if (S) {
      dcc_symmetric_back_blocks_general(t.Rnvvoaa, t.Rnvnoa, Ca, N, va, Nva, Nva, Noa, 1);
      dcc_symmetric_back_blocks_general(t.Rnvvobb, t.Rnvnob, Cb, N, vb, Nvb, Nvb, Nob, 1);
      dcc_symmetric_back_blocks_general(t.Rnvvoab, t.Rnvnob, Ca, N, va, Nvb, Nva, Nob, 1);
      dcc_symmetric_back_blocks_general(t.Rnvvoba, t.Rnvnoa, Cb, N, vb, Nva, Nvb, Noa, 1);
    }
  }

  // The unpacked-index level: the (n o|n n), (n v|n n) records against the
  // first-index records, then back to them.
  void level2() const {
    const char* Ca = t.Ca;
    const char* Cb = t.Cb;
    dcc_backtransform_unpacked_index(t.Rnonoa, t.Rnnnoa, Wa, N, oa, Noa, Noa);
    dcc_backtransform_unpacked_index(t.Rnonob, t.Rnnnob, Wb, N, ob, Nob, Nob);
    if (L4) {
      dcc_backtransform_unpacked_index(t.Rnvnva, t.Rnnnva, Wa, N, va, Nva, Nva);
      dcc_backtransform_unpacked_index(t.Rnvnvb, t.Rnnnvb, Wb, N, vb, Nvb, Nvb);
    }
    dcc_backtransform_unpacked_index(t.Rnvnoa, t.Rnnnoa, Wa, N, va, Nva, Noa);
    dcc_backtransform_unpacked_index(t.Rnvnob, t.Rnnnob, Wb, N, vb, Nvb, Nob);

    dcc_back_transform_packed_pairs(t.Rnonoa, t.Rnnnoa, Ca, N, oa, Noa, Noa, 0);
    dcc_back_transform_packed_pairs(t.Rnonob, t.Rnnnob, Cb, N, ob, Nob, Nob, 0);
    // Virtual coefficients act here, but the remaining MO index is occupied, so the result adds to
    // the nono part in Rnnnoa.
    dcc_back_transform_packed_pairs(t.Rnvnoa, t.Rnnnoa, Ca, N, va, Nva, Noa, 1);
    dcc_back_transform_packed_pairs(t.Rnvnob, t.Rnnnob, Cb, N, vb, Nvb, Nob, 1);
    if (L4) {
      dcc_back_transform_packed_pairs(t.Rnvnva, t.Rnnnva, Ca, N, va, Nva, Nva, 0);
      dcc_back_transform_packed_pairs(t.Rnvnvb, t.Rnnnvb, Cb, N, vb, Nvb, Nvb, 0);
    }
  }

  // The first-index records against the stored AO integrals.
  void level3() const {
    if (L4) {
      mcscf_half_transform_stored_integrals(t.Rnnnva, t.eri, Wa, N, va, Nva);
      mcscf_half_transform_stored_integrals(t.Rnnnvb, t.eri, Wb, N, vb, Nvb);
    }
    mcscf_half_transform_stored_integrals(t.Rnnnoa, t.eri, Wa, N, oa, Noa);
    mcscf_half_transform_stored_integrals(t.Rnnnob, t.eri, Wb, N, ob, Nob);
    // Doubling in place has to be the last step, when every level has added its part; anything
    // added later would miss the factor.
    drec_combine_replicated(Wa, Wa, nullptr, 0, 0, 0, 2.0, N, N);
    drec_combine_replicated(Wb, Wb, nullptr, 0, 0, 0, 2.0, N, N);
  }
};

constexpr const char* kTimer = "density matrix transformation";

} // namespace

void sbcc_density_transform(const sbcc_transform_records& t, const sbcc_density_records& g,
                            const char* Wa, const char* Wb, const sbcc_dims& d, int singles,
                            int class_set) {
  if (cck::master()) {
    std::printf("\n Density Matrix Transformation:\n");
    std::fflush(stdout);
  }
  timer_op(kTimer, '0');
  timer_op(kTimer, '-');
  // The levels only add to W, so it must start at zero. The byte count is formed in 64 bits: N =
  // 20000 gives 3.2e9 bytes, more than a 32-bit int holds.
  if (cck::master()) {
    const std::vector<double> zero(std::size_t(d.N) * d.N, 0.0);
    rec_write(Wa, 0, zero.data(), 8 * cck::i64(d.N) * d.N);
    rec_write(Wb, 0, zero.data(), 8 * cck::i64(d.N) * d.N);
  }
  // The values go to the members in order of declaration, so reordering either list would shift
  // starts and extents without a type error. Any class set other than 4 leaves L4 false.
  const back_chain c{t,          g,          Wa,     Wb,     d.N,    d.Nc,  d.Nc,
                     d.Nc + d.No_a, d.Nc + d.No_b, d.No_a, d.No_b, d.Nv_a, d.Nv_b, singles != 0,
                     class_set == 4};
  c.scale_densities();
  c.level0_lagrangian();
  c.level0_density();
  c.level1();
  c.level2();
  c.level3();
  timer_op(kTimer, '+');
  timer_op(kTimer, 'r');
}

// Builds the density inside the integral record: the first call replaces the integrals by the
// separable part and the later ones add to it, so that call must stay first.
void sbcc_ao_two_particle_density(const sbcc_ao_density_records& r, const sbcc_dims& d,
                                  bool stored_ladder) {
  const int N = d.N, Nc = d.Nc;
  mcscf_stored_pair_density_spin(record_name<mixed_layout>(r.eri), record_name<double>(r.D0a),
                                 record_name<double>(r.D0b), record_name<double>(r.D1a),
                                 record_name<double>(r.D1b), N);
  icc_transform_ao_eri_batches(r.Rnnnoa, r.eri, r.Ca, N, Nc, d.No_a);
  icc_transform_ao_eri_batches(r.Rnnnob, r.eri, r.Cb, N, Nc, d.No_b);
  // The ladder records take the place of the virtual first-index densities, hence the early
  // return. Same-spin pairs enter with weight 0.25, mixed ones with 1.
  if (stored_ladder) {
    mcscf_stored_pair_density_add_dist(r.Znnooaa, r.Tnnooaa, r.eri, d.No_a, d.No_a, 1, 0.25);
    mcscf_stored_pair_density_add_dist(r.Znnoobb, r.Tnnoobb, r.eri, d.No_b, d.No_b, 1, 0.25);
    mcscf_stored_pair_density_add_dist(r.Znnooab, r.Tnnooab, r.eri, d.No_a, d.No_b, 0, 1.0);
    return;
  }
  // Reads records that level2 fills only with class set 4, so the transformation must have run
  // with it. With Nc = 2 and No_a = 5 the start column is 7, the va of the chain.
  icc_transform_ao_eri_batches(r.Rnnnva, r.eri, r.Ca, N, Nc + d.No_a, d.Nv_a);
  icc_transform_ao_eri_batches(r.Rnnnvb, r.eri, r.Cb, N, Nc + d.No_b, d.Nv_b);
}

} // namespace talvero
