// Developer printers comparing the analytic derivatives of the two local
// quantities of the VV10 nonlocal correlation, the frequency w0(n, s)
// (s = |grad n|^2) and kappa(n), with central differences: each line holds
// a value and, in parentheses, analytic minus numeric. n and s must be
// positive (the steps are relative to them). No job calls them.
#pragma once

namespace talvero {

void test_vv10_omega0_fd(double n, double s, double c);
void test_vv10_kappa_fd(double n, double b);

} // namespace talvero
