// The distinct arrangements of a two-electron tensor element under its
// eightfold permutational symmetry.
#pragma once

namespace talvero {

// Sums f(a, b, c, d) over the distinct images (ab|cd) of (mn|ls).
template <class F>
double qm_tensor_image_sum(int m, int n, int l, int s, F&& f) {
  const int img[8][4] = {{m, n, l, s}, {n, m, l, s}, {m, n, s, l}, {n, m, s, l},
                         {l, s, m, n}, {s, l, m, n}, {l, s, n, m}, {s, l, n, m}};
  double w = 0.0;
  for (int t = 0; t < 8; ++t) {
    bool seen = false;
    for (int u = 0; u < t && !seen; ++u)
      seen = img[u][0] == img[t][0] && img[u][1] == img[t][1] && img[u][2] == img[t][2] && img[u][3] == img[t][3];
    if (!seen) w += f(img[t][0], img[t][1], img[t][2], img[t][3]);
  }
  return w;
}

} // namespace talvero
