// The integral-transformation drivers of the dual-basis and local methods:
// Fock blocks and orbital energies on the master, then the first-index
// transformation of the stored AO integrals and the second, third and
// fourth index, one record per step, each under its timer
// "integral transformation (pq|rs)" (chemists' notation of the block it
// makes). Records and layouts as in cc_kernels/integral_transformation.hpp;
// every record named is created (or size-checked) here and left for the
// caller, intermediate ones included.
#pragma once

namespace talvero {

// One occupied set o (columns nc ..) and a virtual set u (columns nc + o ..)
// whose first v orbitals are the active virtuals. "ci.Rvvoo" is the leading
// v x v part of every u x u block of "ci.Ruuoo".
struct dcc_full_transform_records {
  const char *quartets, *fock, *coef;
  const char *Fno, *Fnu, *Foo, *Fuu, *eo, *eu;
  const char *Rnnno, *Rnnnv, *Rnnoo, *Rnono, *Rnvno, *Rnvnv, *Rnooo, *Rnuoo, *Rnovo, *Rnvvo,
      *Rnvvv, *Roooo, *Rvooo, *Rvvoo, *Ruuoo, *Rvovo, *Rvvvo, *Rvvvv;
};
void dcc_integral_transform_full(const dcc_full_transform_records& r, int N, int nc, int o, int v,
                                 int u);

// Two occupied sets O (columns nc ..) and its leading o, two virtual sets V
// (columns nc + O ..) and its leading v. singles adds "ci.Fvo" and
// "ci.Rvooo", and with level > 2 "ci.Rnvno", "ci.Rnvvo", "ci.Rvvvo"; level 4
// adds the four-virtual classes. "ci.eo" holds the O and "ci.ev" the V
// diagonal values.
struct dcc_select_transform_records {
  const char *quartets, *fock, *coef;
  const char *FnO, *FnV, *FOO, *FVV, *Foo, *Fvo, *Fvv, *eo, *ev;
  const char *RnnnO, *Rnnnv, *RnnOO, *Rnnoo, *Rnono, *Rnvno, *Rnvnv, *RnVOO, *Rnooo, *Rnvoo,
      *Rnovo, *Rnvvo, *Rnvvv, *RVVOO, *Roooo, *Rvooo, *Rvvoo, *Rvovo, *Rvvvo, *Rvvvv;
};
void dcc_integral_transform_select(const dcc_select_transform_records& r, int N, int nc, int o,
                                   int v, int O, int V, int singles, int level);

} // namespace talvero
