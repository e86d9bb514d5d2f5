#!/usr/bin/env python3
"""The in-core effective Hamiltonians of the reference and the singles on
one process: R_CIS2 of water cc-pVDZ and cc-pVTZ (all n = No Nv + 1 states
at once; every state costs one doubles solve for the energies and six more
for the dipole-field derivatives), R_CIS3 and R_CIS2DT of water cc-pVDZ.
Prints the wall time of the whole run and per state (wall / n).

Figures of 2026-12-29 (shared machine under build load, one run each):
  R_CIS2 cc-pVDZ 0.88 s (n = 96, 9.2 ms per state), cc-pVTZ 34.6 s
  (n = 266, 130 ms per state); R_CIS3 cc-pVDZ 2.17 s; R_CIS2DT cc-pVDZ
  0.10 s.

Usage: bench/incore_cis_bench.py [build/talvero]
(geometries: /work/shared/reference/geometries, or TALVERO_GEOMETRIES)."""
import re
import sys

from bench_run import DEFAULT_EXE, molecule_group, run_output

CASES = [('R_CIS2', 'cc-pVDZ'), ('R_CIS2', 'cc-pVTZ'), ('R_CIS3', 'cc-pVDZ'),
         ('R_CIS2DT', 'cc-pVDZ')]


def run(exe, theory, basis):
    text = ('$system memory=1500 disk=-1500 $end\n'
            '$control task=energy theory=%s basis=%s $end\n'
            '$scf convergence=1e-10 core=0 $end\n'
            '$integral cutij=1e-14 $end\n') % (theory, basis) + molecule_group('water')
    out, wall = run_output(exe, text)
    m = re.search(r'Total energy \(%s[^)]*\) = +(\S+)' % theory, out)
    if not m:
        sys.exit('no energy:\n' + out[-2000:])
    sizes = re.search(r'No= *(\d+), Nv= *(\d+)', out)
    n = int(sizes.group(1)) * int(sizes.group(2)) + 1 if sizes else 0
    return wall, float(m.group(1)), n


def main():
    exe = sys.argv[1] if len(sys.argv) > 1 else DEFAULT_EXE
    print('%-9s %-8s %9s %5s %12s %18s' % ('theory', 'basis', 'wall', 'n', 'per state', 'energy'))
    for theory, basis in CASES:
        wall, energy, n = run(exe, theory, basis)
        # CIS2DT corrects one state; the others solve all n together.
        per_state = wall if theory == 'R_CIS2DT' else wall / n if n else 0.0
        print('%-9s %-8s %9.2f %5d %12.4f %18.10f' % (theory, basis, wall, n, per_state, energy))
        sys.stdout.flush()


main()
