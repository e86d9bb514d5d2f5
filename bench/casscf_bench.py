#!/usr/bin/env python3
"""CAS-SCF macro-iterations and wall time: CASSCF(6,6) of water cc-pVDZ and
the full-valence CASSCF(10,8) of N2 cc-pVDZ (r = 1.0977 A), on 1 and 4
processes. The CI of the larger space runs without full diagonalisation
(diagonalize=0: Davidson CI, orbital Hessian without the CI response).

Usage: bench/casscf_bench.py [build/talvero] [processes ...]"""
import os
import re
import sys
import tempfile

from bench_run import DEFAULT_EXE, WATER_XYZ, basis_env, molecule_group, run_input

EXE = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else DEFAULT_EXE)
PROCS = [int(p) for p in sys.argv[2:]] or [1, 4]

WATER = """$system memory=256 disk=-256 $end
$control task=energy theory=casscf basis=cc-pVDZ $end
$scf convergence=1e-10 core=0 $end
$mcscf occupied=3 virtual=3 convergence=1e-7 $end
""" + molecule_group('water', text=WATER_XYZ)

NITROGEN = """$system memory=512 disk=-512 $end
$control task=energy theory=casscf basis=cc-pVDZ $end
$scf convergence=1e-10 core=0 $end
$mcscf core=2 occupied=5 virtual=3 convergence=1e-6 diagonalize=0 $end
$molecule
 cartesian
 7 0.0 0.0 0.0
 7 0.0 0.0 1.0977
$end
"""


def main():
    env = basis_env(keep=True)
    print('%-24s %5s %10s %8s %18s' % ('case', 'procs', 'macro-it', 'wall s', 'energy'))
    with tempfile.TemporaryDirectory() as tmp:
        for name, text in (('water CASSCF(6,6)', WATER), ('N2 CASSCF(10,8)', NITROGEN)):
            for p in PROCS:
                res, wall = run_input(EXE, text, p, env=env, cwd=tmp,
                                      path=os.path.join(tmp, 'cas.inp'))
                out = res.stdout
                its = len(re.findall(r'\n Iteration +\d+:', out))
                m = re.search(r'eng> E=(\S+)', out)
                print('%-24s %5d %10d %8.2f %18s' % (name, p, its, wall,
                                                      m.group(1) if m else 'failed'))


if __name__ == '__main__':
    main()
