#!/usr/bin/env python3
"""ECP integral time of a gold cluster (Au8, a cube of edge 2.8 angstrom,
def2-SVP with its 60-electron core potentials) as a fraction of the
one-electron stage and of the Hartree-Fock run, on 1 and 2 processes.

The semi-local term has its own timer ("ECP Integrals"); the local term is
timed with the other one-electron matrices ("One-Electron Integrals"), so
the one-electron stage is the sum of the two timers. The SCF time is the
run's wall time. Timers of the first (one-electron stage) report only.

Usage: bench/ecp_bench.py [build/talvero] [processes ...]"""
import os
import re
import sys
import tempfile

from bench_run import DEFAULT_EXE, basis_env, run_input, timer

EXE = sys.argv[1] if len(sys.argv) > 1 else DEFAULT_EXE
PROCS = [int(p) for p in sys.argv[2:]] or [1, 2]
EDGE = 2.8

INPUT = """$system memory=512 disk=-512 $end
$control task=energy theory=hf basis=def2-SVP $end
$scf convergence=1e-6 $end
$molecule
 cartesian
""" + ''.join(' 79 %.3f %.3f %.3f\n' % (EDGE * x, EDGE * y, EDGE * z)
              for z in (0, 1) for y in (0, 1) for x in (0, 1)) + "$end\n"


def main():
    env = basis_env(keep=True)
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, 'au8.inp')
        print('Au8 (cube, %.1f A), HF/def2-SVP with ECPs' % EDGE)
        print('%5s %10s %10s %10s %10s %12s %10s' % ('procs', 'ECP sl s', 'one-el s', 'SCF s',
                                                  'energy', 'ECP/one-el', 'ECP/SCF'))
        for p in PROCS:
            res, wall = run_input(EXE, INPUT, p, env=env, cwd=tmp, path=path)
            out = res.stdout
            ecp = timer(out, 'ECP Integrals')
            one = timer(out, 'One-Electron Integrals') + ecp
            m = re.search(r'SCF Total Energy =\s*(\S+)', out)
            energy = m.group(1) if m else 'failed'
            print('%5d %10.3f %10.3f %10.2f %10s %11.1f%% %9.2f%%' %
                  (p, ecp, one, wall, energy[:10], 100 * ecp / max(one, 1e-9),
                   100 * ecp / max(wall, 1e-9)))


if __name__ == '__main__':
    main()
