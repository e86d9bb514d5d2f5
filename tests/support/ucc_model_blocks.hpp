// The Fock and integral blocks of a determinant-reference model as the
// in-memory block set of the unrestricted spin-orbital handlers, optionally
// with the spins exchanged (alpha blocks read as beta and the two mixed
// blocks of each class exchanged).
#pragma once

#include "correlation/unrestricted/ucc_blocks.hpp"
#include "ucc_determinant_reference.hpp"

#include <string>

namespace talvero::test::ucc {

inline ucc_blocks blocks_of(const Model& m, bool swap_spins = false) {
  static const char* const kClass[] = {"oooo", "vooo", "vvoo", "vovo", "vvvo", "vvvv"};
  static const char* const kSpin[] = {"aa", "ba", "bb", "ab"}; // the order of ucc_spin
  static const int kSwapped[] = {2, 3, 0, 1};
  ucc_blocks b;
  b.d = swap_spins ? ucc_dims{m.s.ob, m.s.oa, m.s.vb, m.s.va}
                   : ucc_dims{m.s.oa, m.s.ob, m.s.va, m.s.vb};
  const char* pairs[] = {"oo", "vo", "vv"};
  for (int k = 0; k < 3; ++k)
    for (int s = 0; s < 2; ++s)
      b.F[k][s] = m.f((std::string(pairs[k]) + "ab"[swap_spins ? 1 - s : s]).c_str());
  for (int c = 0; c < kUccClasses; ++c)
    for (int s = 0; s < kUccSpins; ++s)
      b.R[c][s] = m.r((std::string(kClass[c]) + kSpin[swap_spins ? kSwapped[s] : s]).c_str());
  return b;
}

} // namespace talvero::test::ucc
