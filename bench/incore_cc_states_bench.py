#!/usr/bin/env python3
"""The in-core excited and ionised states of CCSD on one process: R_CCSDSD
(the first excited state, its left vector, densities and response) and
R_CCSDSDI (the first ionised state) of water cc-pVDZ and cc-pVTZ: the wall
time of the run, the state solver's own time (the "In-Core States" timer:
right and left vectors and densities, or the ionised vector) and its
operator passes (" iter=" lines), beside the ground-state amplitudes
("In-Core Amplitudes").

Figures of 2026-12-29 (shared machine, one core, one run each):
  R_CCSDSD  cc-pVDZ 0.69 s (state 0.30 s, 35 passes), cc-pVTZ 12.7 s
  (ground 2.4 s, state 5.5 s, 40 passes); R_CCSDSDI cc-pVDZ 0.30 s (state
  0.10 s), cc-pVTZ 5.1 s (state 1.8 s, 15 passes).
  For scale, an established program (psi4 1.3.2, EOM-CCSD one singlet
  root, C1, one thread, run by hand as a black box) took 1.4 s (cc-pVDZ)
  and 7.8 s (cc-pVTZ) in all, with the same state energies to 3e-8
  (-75.9394736 and -76.0394911): R_CCSDSD at about 1.6x on cc-pVTZ.

Usage: bench/incore_cc_states_bench.py [build/talvero]
(geometries: /work/shared/reference/geometries, or TALVERO_GEOMETRIES)."""
import re
import sys

from bench_run import DEFAULT_EXE, molecule_group, run_output, timer

BASES = ['cc-pVDZ', 'cc-pVTZ']
THEORIES = [('R_CCSDSD', 'state=1'), ('R_CCSDSDI', 'state=1')]


def run(exe, theory, extra, basis):
    text = ('$system memory=3000 disk=-3000 $end\n'
            '$control task=energy theory=%s basis=%s %s $end\n'
            '$scf convergence=1e-10 core=0 $end\n'
            '$integral cutij=1e-14 $end\n') % (theory, basis, extra) + molecule_group('water')
    out, wall = run_output(exe, text)
    m = re.search(r'eng> E=(\S+)', out)
    if not m:
        sys.exit('no energy:\n' + out[-2000:])
    passes = len(re.findall(r'^ iter=', out, re.M))
    return (wall, float(m.group(1)), passes, timer(out, 'In-Core Amplitudes'),
            timer(out, 'In-Core States'))


def main():
    exe = sys.argv[1] if len(sys.argv) > 1 else DEFAULT_EXE
    print('%-10s %-8s %9s %9s %9s %7s %18s' % ('theory', 'basis', 'wall', 'ground', 'state',
                                                'passes', 'energy'))
    for basis in BASES:
        for theory, extra in THEORIES:
            wall, energy, passes, ground, state = run(exe, theory, extra, basis)
            print('%-10s %-8s %9.2f %9.2f %9.2f %7d %18.10f' % (theory, basis, wall, ground,
                                                                state, passes, energy))
            sys.stdout.flush()


main()
