#!/usr/bin/env python3
"""Configuration-class CI timings: CISD (no active orbitals) of water cc-pVDZ
by the sigma-vector (GCI2) and stored-list (GCI_DISK) solvers, of ethanol
(9 atoms) and acetone (10 atoms) 6-31G with frozen core, on 1 and 4 processes. Reports the wall time
of the run and the "CI Energy" and "CI Matrix" timers. No peer CISD timing is
recorded yet (timings.tsv holds SCF rows only).

Usage: bench/gci_bench.py [build/talvero]
(geometries: /work/shared/reference/geometries, or TALVERO_GEOMETRIES)."""
import re
import sys

from bench_run import DEFAULT_EXE, molecule_group as geometry_group, run_output, timer

EXE = sys.argv[1] if len(sys.argv) > 1 else DEFAULT_EXE


# Acetone (C2v; CO 1.213, CC 1.504, CH 1.09 angstrom, CCC 117 degrees).
ACETONE = """10
acetone
O   0.000  0.000  1.405
C   0.000  0.000  0.192
C   0.000  1.285 -0.590
C   0.000 -1.285 -0.590
H   0.000  2.139  0.087
H   0.000 -2.139  0.087
H   0.879  1.319 -1.241
H  -0.879  1.319 -1.241
H   0.879 -1.319 -1.241
H  -0.879 -1.319 -1.241
"""


def molecule_group(name):
    return geometry_group(name, text=ACETONE if name == 'acetone' else None)


def run(theory, name, basis, core, np):
    text = ('$system memory=2000 disk=-4000 $end\n'
            '$control task=energy theory=%s basis=%s $end\n'
            '$scf convergence=1e-8 core=%d $end\n'
            '$mcscf occupied=0 virtual=0 $end\n' % (theory, basis, core)) + molecule_group(name)
    out, wall = run_output(EXE, text, np)
    if 'eng> E=' not in out:
        sys.exit('no energy for %s %s:\n%s' % (theory, name, out[-2000:]))
    nt = re.search(r' NT=(\d+)\n', out)
    return wall, timer(out, 'CI Energy'), timer(out, 'CI Matrix'), nt.group(1) if nt else '?'


print('%-28s %-9s %3s %8s %9s %9s %9s' % ('run', 'theory', 'np', 'NT', 'wall', 'CI Energy',
                                           'CI Matrix'))
for label, theory, name, basis, core in (('water cc-pVDZ CISD', 'GCI2', 'water', 'cc-pVDZ', 0),
                                         ('water cc-pVDZ CISD', 'GCI_DISK', 'water', 'cc-pVDZ', 0),
                                         ('ethanol 6-31G CISD (fc)', 'GCI2', 'ethanol', '6-31G', 3),
                                         ('acetone 6-31G CISD (fc)', 'GCI2', 'acetone', '6-31G', 4)):
    for np in (1, 4):
        wall, energy, matrix, nt = run(theory, name, basis, core, np)
        print('%-28s %-9s %3d %8s %9.2f %9.2f %9.2f' % (label, theory, np, nt, wall, energy,
                                                       matrix))
        sys.stdout.flush()
