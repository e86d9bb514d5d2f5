// Point-group detection from the rotation axes and mirror planes that map a
// set of atoms onto itself within a tolerance.
#include "molecule/point_group_detection.hpp"

#include <cmath>
#include <vector>

namespace talvero {

namespace {

constexpr double pi_point_group_detection = 3.14159265358979323846;

inline double dot3_point_group_detection(const double* a, const double* b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

inline void cross3_point_group_detection(double* c, const double* a, const double* b) {
  const double x = a[1] * b[2] - a[2] * b[1];
  const double y = a[2] * b[0] - a[0] * b[2];
  const double z = a[0] * b[1] - a[1] * b[0];
  c[0] = x;
  c[1] = y;
  c[2] = z;
}

inline void copy3(double* d, const double* s) {
  d[0] = s[0];
  d[1] = s[1];
  d[2] = s[2];
}

inline void scale3(double* v, double f) {
  v[0] *= f;
  v[1] *= f;
  v[2] *= f;
}

inline void set3(double* v, double x, double y, double z) {
  v[0] = x;
  v[1] = y;
  v[2] = z;
}

// v / |v| in place (v must not be zero).
inline void normalise3(double* v) { scale3(v, 1.0 / std::sqrt(dot3_point_group_detection(v, v))); }

// Frame written as x, y, z into f (9 doubles).
inline void put_frame(double* f, const double* x, const double* y, const double* z) {
  copy3(f, x);
  copy3(f + 3, y);
  copy3(f + 6, z);
}

// The height above the plane through the origin, relative to the distance
// from the origin, below which two atoms count as lying in that plane.
constexpr double kPlanarHeightPointGroup = 1e-6;

// Index of the first atom farthest from the origin (-1 for n < 1) and its
// squared distance.
int farthest_atom(const double* points, int n, double& r2) {
  int best = -1;
  r2 = -1.0;
  for (int i = 0; i < n; ++i) {
    const double d = dot3_point_group_detection(points + 3 * i, points + 3 * i);
    if (d > r2) {
      r2 = d;
      best = i;
    }
  }
  return best;
}

// Accepts the candidate direction c as a new axis or plane normal unless a
// stored one is equal to it (||c . f| - 1| <= t).
bool is_new_direction(double t, const double* c, const double* found, int count) {
  for (int f = 0; f < count; ++f)
    if (std::fabs(std::fabs(dot3_point_group_detection(c, found + 3 * f)) - 1.0) <= t) return false;
  return true;
}

// Tries the candidate k-fold axis c; stores it in axes[count] when it is new,
// perpendicular to perp (when given) and a symmetry. Returns whether stored.
bool try_axis(double t, const double* c, double* axes, int& count, const int* types,
              const double* points, const double* perp, int k, int n) {
  if (perp != nullptr && !(std::fabs(dot3_point_group_detection(c, perp)) < t)) return false;
  if (!is_new_direction(t, c, axes, count)) return false;
  double M[9];
  sym_rotation_matrix(M, c, 1, 2.0 * pi_point_group_detection / k);
  if (!sym_is_symmetry_op(t, types, points, M, n)) return false;
  copy3(axes + 3 * count, c);
  ++count;
  return true;
}

// Whether the improper rotation by angle about a maps the atoms onto
// themselves.
bool has_improper(double t, const int* types, const double* points, const double* a, double angle,
                  int n) {
  double M[9];
  sym_rotation_matrix(M, a, -1, angle);
  return sym_is_symmetry_op(t, types, points, M, n) != 0;
}

} // namespace

int sym_is_symmetry_op(double t, const int* types, const double* points, const double* M, int n) {
  const double t2 = t * t;
  for (int i = 0; i < n; ++i) {
    const double* p = points + 3 * i;
    const double qx = M[0] * p[0] + M[3] * p[1] + M[6] * p[2];
    const double qy = M[1] * p[0] + M[4] * p[1] + M[7] * p[2];
    const double qz = M[2] * p[0] + M[5] * p[1] + M[8] * p[2];
    bool found = false;
    for (int j = 0; j < n; ++j) {
      if (types != nullptr && types[j] != types[i]) continue;
      const double* r = points + 3 * j;
      const double dx = qx - r[0], dy = qy - r[1], dz = qz - r[2];
      if (dx * dx + dy * dy + dz * dz <= t2) {
        found = true;
        break;
      }
    }
    if (!found) return 0;
  }
  return 1;
}

int sym_has_inversion(double t, const int* types, const double* points, int n) {
  const double M[9] = {-1, 0, 0, 0, -1, 0, 0, 0, -1};
  return sym_is_symmetry_op(t, types, points, M, n);
}

int sym_linear_axis(double t, double* axis, const double* points, int n) {
  double r2 = 0.0;
  const int far = farthest_atom(points, n, r2);
  if (far < 0 || r2 <= t * t) {
    // Every atom at the origin: any axis serves; z keeps the frame defined.
    set3(axis, 0.0, 0.0, 1.0);
    return -1;
  }
  double u[3];
  copy3(u, points + 3 * far);
  scale3(u, 1.0 / std::sqrt(r2));
  for (int i = 0; i < n; ++i) {
    const double* p = points + 3 * i;
    const double pu = dot3_point_group_detection(p, u);
    if (dot3_point_group_detection(p, p) - pu * pu >= t * t) return 0;
  }
  copy3(axis, u);
  return 1;
}

int sym_molecular_plane(double t, double* normal, const double* points, int n) {
  double r2 = 0.0;
  const int far = farthest_atom(points, n, r2);
  if (far < 0 || r2 <= t * t) return -1;
  double u1[3];
  copy3(u1, points + 3 * far);
  scale3(u1, 1.0 / std::sqrt(r2));
  int second = -1;
  double best = -1.0;
  for (int i = 0; i < n; ++i) {
    double c[3];
    cross3_point_group_detection(c, u1, points + 3 * i);
    const double d = dot3_point_group_detection(c, c);
    if (d > best) {
      best = d;
      second = i;
    }
  }
  if (best <= t * t) return -1;
  cross3_point_group_detection(normal, u1, points + 3 * second);
  normalise3(normal);
  for (int i = 0; i < n; ++i)
    if (std::fabs(dot3_point_group_detection(points + 3 * i, normal)) > t) return 0;
  int big = 0;
  if (std::fabs(normal[1]) >= std::fabs(normal[big])) big = 1;
  if (std::fabs(normal[2]) >= std::fabs(normal[big])) big = 2;
  if (normal[big] < 0.0) scale3(normal, -1.0);
  return 1;
}

int sym_bisector_plane(double t, double* normal, const double* a, const double* b) {
  const double ra = std::sqrt(dot3_point_group_detection(a, a)), rb = std::sqrt(dot3_point_group_detection(b, b));
  double d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  const double len = std::sqrt(dot3_point_group_detection(d, d));
  if (!(std::fabs(ra - rb) < t) || !(len > t)) return 0;
  scale3(d, 1.0 / len);
  copy3(normal, d);
  return 1;
}

int sym_axis_candidates_pair(double t, double* out, const double* a, const double* b, int k) {
  const double ra = std::sqrt(dot3_point_group_detection(a, a)), rb = std::sqrt(dot3_point_group_detection(b, b));
  if (std::fabs(ra - rb) >= t) return 0;
  double m[3] = {0.5 * (a[0] + b[0]), 0.5 * (a[1] + b[1]), 0.5 * (a[2] + b[2])};
  const double mlen = std::sqrt(dot3_point_group_detection(m, m));
  if (mlen <= t) return -1;
  scale3(m, 1.0 / mlen);
  if (k == 2) {
    copy3(out, m);
    return 1;
  }
  const double d[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  const double D = std::sqrt(dot3_point_group_detection(d, d));
  const double rho = 0.5 * D / std::sin(pi_point_group_detection / k);
  if (rho - ra > t) return 0;
  double p[3];
  cross3_point_group_detection(p, m, d);
  const double plen = std::sqrt(dot3_point_group_detection(p, p));
  if (plen == 0.0) return 0; // coincident atoms define no axis
  scale3(p, 1.0 / plen);
  // The axis lies in the plane that bisects a and b, at the height H of the
  // atoms above the centre of their k-gon: H^2 = |a|^2 - rho^2. Atoms in the
  // plane of the k-gon through the origin (H zero but for the rounding of
  // H^2, about 1e-8 |a|), or a k-gon slightly wider than their distance
  // allows: the axis is perpendicular to both. Any other height, however
  // small beside the tolerance, gives the two axes that carry a onto b
  // exactly; the axis perpendicular to both would miss them by about |a| H /
  // |m| (a flat pyramid of three like atoms around a fourth).
  const double H2 = ra * ra - rho * rho;
  if (!(H2 > (kPlanarHeightPointGroup * ra) * (kPlanarHeightPointGroup * ra))) {
    copy3(out, p);
    return 1;
  }
  const double H = std::sqrt(H2);
  double alpha = H / mlen;
  if (alpha > 1.0) alpha = 1.0;
  const double beta = std::sqrt(1.0 - alpha * alpha);
  for (int c = 0; c < 3; ++c) {
    out[c] = alpha * m[c] + beta * p[c];
    out[3 + c] = alpha * m[c] - beta * p[c];
  }
  return 2;
}

int sym_axis_candidates_cross(double t, double* out, const double* a, const double* b) {
  double c[3];
  cross3_point_group_detection(c, a, b);
  const double len = std::sqrt(dot3_point_group_detection(c, c));
  if (len <= t) return 0;
  scale3(c, 1.0 / len);
  copy3(out, c);
  if (std::fabs(dot3_point_group_detection(a, b)) <= t) {
    copy3(out + 3, b);
    normalise3(out + 3);
    return 2;
  }
  return 1;
}

int sym_find_mirror_planes(double t, double* normals, const int* types, const double* points,
                           const double* axis, int n, int max) {
  int count = 0;
  if (max < 1) return 0;
  for (int i = 1; i < n; ++i) {
    for (int j = 0; j < i; ++j) {
      if (types != nullptr && types[j] != types[i]) continue;
      double v[3];
      if (!sym_bisector_plane(t, v, points + 3 * j, points + 3 * i)) continue;
      if (axis != nullptr && !(std::fabs(dot3_point_group_detection(v, axis)) < t)) continue;
      if (!is_new_direction(t, v, normals, count)) continue;
      double M[9];
      sym_reflection_matrix(M, v);
      if (!sym_is_symmetry_op(t, types, points, M, n)) continue;
      copy3(normals + 3 * count, v);
      if (++count >= max) return count;
    }
  }
  return count;
}

int sym_find_rotation_axes(double t, double* axes, const int* types, const double* points,
                           const double* perp, int k, int n, int max) {
  int count = 0;
  if (max < 1) return 0;
  for (int i = 0; i < n; ++i) {
    const double* pi_ = points + 3 * i;
    bool marked = false;
    for (int j = 0; j < i; ++j) {
      if (types != nullptr && types[j] != types[i]) continue;
      double cand[6];
      const int r = sym_axis_candidates_pair(t, cand, points + 3 * j, pi_, k);
      if (r < 0 && k == 2) marked = true;
      for (int c = 0; c < r; ++c)
        if (try_axis(t, cand + 3 * c, axes, count, types, points, perp, k, n) && count >= max)
          return count;
    }
    if (!marked) continue;
    // Atom i has a partner opposite it through the origin: the two-fold axis
    // may pass through the pair or be perpendicular to it.
    for (int j = 0; j < n; ++j) {
      if (j == i) continue;
      double cand[6];
      const int r = sym_axis_candidates_cross(t, cand, points + 3 * j, pi_);
      for (int c = 0; c < r; ++c)
        if (try_axis(t, cand + 3 * c, axes, count, types, points, perp, k, n) && count >= max)
          return count;
    }
  }
  return count;
}

void sym_reflection_matrix(double* M, const double* normal) {
  double v[3];
  copy3(v, normal);
  normalise3(v);
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) M[3 * j + i] = (i == j ? 1.0 : 0.0) - 2.0 * v[i] * v[j];
}

void sym_rotation_matrix(double* M, const double* axis, int sign, double angle) {
  double v[3];
  copy3(v, axis);
  normalise3(v);
  const double c = std::cos(angle), s = std::sin(angle);
  const double f = sign > 0 ? 1.0 - c : -1.0 - c;
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) M[3 * j + i] = (i == j ? c : 0.0) + f * v[i] * v[j];
  // - s e_ijk n_k: (1,0) += s n_z, (0,1) -= s n_z, and cyclically.
  M[1] += s * v[2];
  M[3] -= s * v[2];
  M[5] += s * v[0];
  M[7] -= s * v[0];
  M[6] += s * v[1];
  M[2] -= s * v[1];
}

void sym_frame_from_axis(double* x, double* y, const double* z) {
  int c = std::fabs(z[1]) <= std::fabs(z[0]) ? 1 : 0;
  if (std::fabs(z[2]) < std::fabs(z[c])) c = 2;
  double e[3] = {0.0, 0.0, 0.0};
  e[c] = 1.0;
  double xx[3], yy[3];
  cross3_point_group_detection(xx, e, z);
  normalise3(xx);
  cross3_point_group_detection(yy, z, xx);
  normalise3(yy);
  copy3(x, xx);
  copy3(y, yy);
}

void sym_choose_frame_axes(double* first, double* second, const double* vectors, int c1, int c2,
                           int m) {
  int chosen = -1;
  if (c1 >= 0) {
    double best = -1.0;
    for (int i = 0; i < m; ++i) {
      const double a = std::fabs(vectors[3 * i + c1]);
      if (a > best) {
        best = a;
        chosen = i;
      }
    }
    if (chosen < 0) return;
    copy3(first, vectors + 3 * chosen);
    if (first[c1] < 0.0) scale3(first, -1.0);
    normalise3(first);
  }
  if (c2 < 0) return;
  int other = -1;
  double best = -1.0;
  for (int i = 0; i < m; ++i) {
    if (i == chosen) continue;
    const double a = std::fabs(vectors[3 * i + c2]);
    if (a > best) {
      best = a;
      other = i;
    }
  }
  if (other < 0) return;
  double s[3];
  copy3(s, vectors + 3 * other);
  if (s[c2] < 0.0) scale3(s, -1.0);
  const double p = dot3_point_group_detection(s, first);
  for (int c = 0; c < 3; ++c) s[c] -= p * first[c];
  normalise3(s);
  if (p < 0.0) scale3(s, -1.0);
  copy3(second, s);
}

namespace {

// Search state of sym_find_point_group: the atoms and tolerance, the result
// (group code and frames) and the frame axes under construction.
struct pg_search {
  double t;
  const int* types;
  const double* points;
  int n;
  int max_order;
  int& letter;
  int& order;
  int& suffix;
  double* frames;
  double x[3] = {}, y[3] = {}, z[3] = {};
  int inv = 0; // the atoms have an inversion centre

  void set_group(int l, int o, int s) {
    letter = l;
    order = o;
    suffix = s;
  }
  // Frame 0 from m equivalent axes: z the one most nearly along z, x the
  // one of the others most nearly along x (made orthogonal to z), y = z x x.
  void frame_from_axes(const double* vectors, int m) {
    sym_choose_frame_axes(z, x, vectors, 2, 0, m);
    cross3_point_group_detection(y, z, x);
    put_frame(frames, x, y, z);
  }
};

// A single atom: the full rotation group with inversion.
int single_atom(pg_search& s) {
  set3(s.z, 0.0, 0.0, 1.0);
  sym_frame_from_axis(s.x, s.y, s.z);
  put_frame(s.frames, s.x, s.y, s.z);
  s.set_group('D', -1, 'h');
  return 1;
}

// The principal axis: the highest order k >= 3 with exactly one k-fold axis
// (written to a); 0 when there is none, -1 when some order has several axes
// (which only the cubic and icosahedral groups have).
int principal_axis(pg_search& s, const double* c3axes, int c3, double* a) {
  for (int k = s.max_order; k >= 3; --k) {
    int count;
    if (k == 3) {
      count = c3;
      if (count > 0) copy3(a, c3axes);
    } else {
      double found[6];
      count = sym_find_rotation_axes(s.t, found, s.types, s.points, nullptr, k, s.n, 2);
      if (count > 0) copy3(a, found);
    }
    if (count >= 2) return -1;
    if (count == 1) return k;
  }
  return 0;
}

// Symmetry elements relative to the principal axis a of order na.
struct axial_elements {
  bool s2n = false; // improper rotation S_2na about a
  bool sh = false;  // mirror plane perpendicular to a
  std::vector<double> planes, c2axes;
  int nv = 0;  // mirror planes containing a
  int nc2 = 0; // two-fold axes perpendicular to a
};

axial_elements find_axial_elements(const pg_search& s, const double* a, int na) {
  axial_elements el;
  el.s2n = has_improper(s.t, s.types, s.points, a, pi_point_group_detection / na, s.n);
  double R[9];
  sym_reflection_matrix(R, a);
  el.sh = sym_is_symmetry_op(s.t, s.types, s.points, R, s.n) != 0;
  el.planes.resize(3 * static_cast<std::size_t>(na));
  el.c2axes.resize(3 * static_cast<std::size_t>(na));
  el.nv = sym_find_mirror_planes(s.t, el.planes.data(), s.types, s.points, a, s.n, na);
  el.nc2 = sym_find_rotation_axes(s.t, el.c2axes.data(), s.types, s.points, a, 2, s.n, na);
  return el;
}

// Frame of an axial group: z along the axis, y a plane normal or x a
// two-fold axis. An even order has a second, equally valid frame turned by
// pi / na, in which the other class of planes or axes lies on the
// coordinate planes; returns the number of frames written.
int axial_frames(pg_search& s, const double* a, int na, const axial_elements& el) {
  copy3(s.z, a);
  if (el.nv > 0) {
    sym_choose_frame_axes(s.z, s.y, el.planes.data(), -1, 1, el.nv);
    cross3_point_group_detection(s.x, s.y, s.z);
  } else if (el.nc2 > 0) {
    sym_choose_frame_axes(s.z, s.x, el.c2axes.data(), -1, 0, el.nc2);
    cross3_point_group_detection(s.y, s.z, s.x);
  } else {
    sym_frame_from_axis(s.x, s.y, s.z);
  }
  put_frame(s.frames, s.x, s.y, s.z);
  if (na % 2 != 0) return 1;
  const double c = std::cos(pi_point_group_detection / na), sn = std::sin(pi_point_group_detection / na);
  double x2[3], y2[3];
  for (int i = 0; i < 3; ++i) {
    x2[i] = c * s.x[i] + sn * s.y[i];
    y2[i] = c * s.y[i] - sn * s.x[i];
  }
  put_frame(s.frames + 9, x2, y2, s.z);
  return 2;
}

// Groups with one principal axis of order na >= 3: Dnh, Dnd, Cnv, Cnh, Dn,
// S2n or Cn from the elements around the axis. Only the groups whose
// planes or axes come in two classes keep both frames.
int axial_group(pg_search& s, double* a, int na) {
  if (a[2] < 0.0) scale3(a, -1.0);
  const axial_elements el = find_axial_elements(s, a, na);
  const int pair_frames = axial_frames(s, a, na, el);
  if (el.sh && el.nv > 0) {
    if (el.nc2 == 0) return -1;
    s.set_group('D', na, 'h');
    return pair_frames;
  }
  if (el.nv > 0) {
    if (el.nc2 > 0) {
      s.set_group('D', na, 'd');
      return 1;
    }
    s.set_group('C', na, 'v');
    return pair_frames;
  }
  if (el.sh) {
    if (el.nc2 > 0) return -1;
    s.set_group('C', na, 'h');
    return 1;
  }
  if (el.nc2 > 0) {
    s.set_group('D', na, 0);
    return pair_frames;
  }
  if (el.s2n)
    s.set_group('S', 2 * na, 0);
  else
    s.set_group('C', na, 0);
  return 1;
}

// One two-fold axis (c2axes) and g mirror planes: C2v (two planes; both
// assignments of the planes to x and y are frames), S4, C2h or C2.
int one_two_fold_axis(pg_search& s, const double* c2axes, const double* planes, int g) {
  const bool s4 = has_improper(s.t, s.types, s.points, c2axes, 0.5 * pi_point_group_detection, s.n);
  if (g == 2) {
    sym_choose_frame_axes(s.x, s.y, planes, 0, 1, 2);
    cross3_point_group_detection(s.z, s.x, s.y);
    put_frame(s.frames, s.x, s.y, s.z);
    if (s4) {
      s.set_group('S', 4, 0);
      return 1;
    }
    put_frame(s.frames + 9, s.y, s.x, s.z);
    s.set_group('C', 2, 'v');
    return 2;
  }
  copy3(s.z, c2axes);
  sym_frame_from_axis(s.x, s.y, s.z);
  put_frame(s.frames, s.x, s.y, s.z);
  if (s4) {
    s.set_group('S', 4, 0);
    return 1;
  }
  if (g == 1) {
    const bool perp = std::fabs(dot3_point_group_detection(planes, c2axes)) >= 1.0 - s.t;
    s.set_group('C', 2, perp ? 'h' : 0);
    return 1;
  }
  if (g == 0) {
    s.set_group('C', 2, 0);
    return 1;
  }
  return -1;
}

// Three two-fold axes and g mirror planes: D2d (two planes), or D2h / D2,
// whose three axes are equivalent in the frame, so that all six
// assignments of them to x, y, z are written.
int three_two_fold_axes(pg_search& s, const double* c2axes, const double* planes, int g) {
  if (g == 2) {
    sym_choose_frame_axes(s.x, s.y, planes, 0, 1, 2);
    cross3_point_group_detection(s.z, s.x, s.y);
    put_frame(s.frames, s.x, s.y, s.z);
    s.set_group('D', 2, 'd');
    return 1;
  }
  if (g != 3 && g != 0) return -1;
  s.frame_from_axes(c2axes, 3);
  const double *x = s.x, *y = s.y, *z = s.z;
  double* f = s.frames;
  put_frame(f + 9, y, x, z);
  put_frame(f + 18, y, z, x);
  put_frame(f + 27, z, y, x);
  put_frame(f + 36, z, x, y);
  put_frame(f + 45, x, z, y);
  s.set_group('D', 2, g == 3 ? 'h' : 0);
  return 6;
}

// No rotation axis and g mirror planes: Cs, Ci or C1 (in the input axes).
int no_rotation_axis(pg_search& s, const double* planes, int g) {
  if (g == 1) {
    copy3(s.z, planes);
    sym_frame_from_axis(s.x, s.y, s.z);
    put_frame(s.frames, s.x, s.y, s.z);
    s.set_group('C', 0, 's');
    return 1;
  }
  if (g != 0) return -1;
  set3(s.x, 1.0, 0.0, 0.0);
  set3(s.y, 0.0, 1.0, 0.0);
  set3(s.z, 0.0, 0.0, 1.0);
  put_frame(s.frames, s.x, s.y, s.z);
  if (s.inv)
    s.set_group('C', 0, 'i');
  else
    s.set_group('C', 1, 0);
  return 1;
}

// Groups without an axis of order three or more, told apart by the number
// of two-fold axes and of mirror planes. The plane of a planar molecule
// maps every atom onto itself, so no bisector of an atom pair finds it: it
// is counted separately.
int low_symmetry_group(pg_search& s) {
  double c2axes[3 * 4];
  double planes[3 * 5];
  const int h = sym_find_rotation_axes(s.t, c2axes, s.types, s.points, nullptr, 2, s.n, 4);
  int g = sym_find_mirror_planes(s.t, planes, s.types, s.points, nullptr, s.n, 4);
  if (sym_molecular_plane(s.t, planes + 3 * g, s.points, s.n) == 1) ++g;
  if (h == 1) return one_two_fold_axis(s, c2axes, planes, g);
  if (h == 3) return three_two_fold_axes(s, c2axes, planes, g);
  if (h == 0) return no_rotation_axis(s, planes, g);
  return -1;
}

// Four three-fold axes: O or Oh with nine two-fold axes (three of them
// four-fold, which set the frame), T, Th or Td with three.
int cubic_group(pg_search& s) {
  double planes[3 * 16];
  double c2axes[3 * 16];
  const int m = sym_find_mirror_planes(s.t, planes, s.types, s.points, nullptr, s.n, 16);
  const int c2 = sym_find_rotation_axes(s.t, c2axes, s.types, s.points, nullptr, 2, s.n, 16);
  if (c2 == 9) {
    double c4axes[3 * 4];
    if (sym_find_rotation_axes(s.t, c4axes, s.types, s.points, nullptr, 4, s.n, 4) != 3)
      return -1;
    s.frame_from_axes(c4axes, 3);
    s.set_group('O', 0, s.inv ? 'h' : 0);
    return 1;
  }
  if (c2 != 3) return -1;
  int sfx;
  if (m == 6)
    sfx = 'd';
  else if (m == 3)
    sfx = 'h';
  else if (m == 0)
    sfx = 0;
  else
    return -1;
  s.frame_from_axes(c2axes, 3);
  s.set_group('T', 0, sfx);
  return 1;
}

// Ten three-fold axes: I or Ih, with fifteen two-fold and six five-fold axes;
// z along a five-fold axis.
int icosahedral_group(pg_search& s) {
  double c2axes[3 * 16];
  double c5axes[3 * 7];
  if (sym_find_rotation_axes(s.t, c2axes, s.types, s.points, nullptr, 2, s.n, 16) != 15)
    return -1;
  if (sym_find_rotation_axes(s.t, c5axes, s.types, s.points, nullptr, 5, s.n, 7) != 6) return -1;
  s.frame_from_axes(c5axes, 6);
  s.set_group('I', 0, s.inv ? 'h' : 0);
  return 1;
}

} // namespace

int sym_find_point_group(double t, int& letter, int& order, int& suffix, double* frames,
                         const int* types, const double* points, int n, int max_order) {
  letter = '?';
  order = 0;
  suffix = 0;
  pg_search s{t, types, points, n, max_order, letter, order, suffix, frames};
  if (n < 2) return single_atom(s);

  // Linear arrangements: C*v, or D*h with an inversion centre.
  s.inv = sym_has_inversion(t, types, points, n);
  if (sym_linear_axis(t, s.z, points, n) != 0) {
    sym_frame_from_axis(s.x, s.y, s.z);
    put_frame(frames, s.x, s.y, s.z);
    if (s.inv)
      s.set_group('D', -1, 'h');
    else
      s.set_group('C', -1, 'v');
    return 1;
  }

  // The number of three-fold axes decides between the axial, cubic and
  // icosahedral groups.
  double c3axes[3 * 11];
  const int c3 = sym_find_rotation_axes(t, c3axes, types, points, nullptr, 3, n, 11);
  if (c3 == 0 || c3 == 1) {
    double a[3];
    const int na = principal_axis(s, c3axes, c3, a);
    if (na < 0) return -1;
    if (na >= 3) return axial_group(s, a, na);
    return low_symmetry_group(s);
  }
  if (c3 == 4) return cubic_group(s);
  if (c3 == 10) return icosahedral_group(s);
  return -1;
}

int sym_find_point_group_within(double& t, int& letter, int& order, int& suffix, double* frames,
                                const int* types, const double* points, int n, int max_order) {
  constexpr int kHalvings = 40;
  double tried = t;
  for (int k = 0; k <= kHalvings; ++k, tried *= 0.5) {
    const int r =
        sym_find_point_group(tried, letter, order, suffix, frames, types, points, n, max_order);
    if (r >= 1) {
      t = tried;
      return r;
    }
  }
  return -1;
}

} // namespace talvero
