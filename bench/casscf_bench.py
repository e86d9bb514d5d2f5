#!/usr/bin/env python3
"""CAS-SCF macro-iterations and wall time: CASSCF(6,6) of water cc-pVDZ and
the full-valence CASSCF(10,8) of N2 cc-pVDZ (r = 1.0977 A), on 1 and 4
processes. The CI of the larger space runs without full diagonalisation
(diagonalize=0: Davidson CI, orbital Hessian without the CI response).
Each row is the best wall seconds of --runs runs (default 3); --base EXE
runs a second executable alternating with the first (a build before a
change); --cpu LIST pins every run (taskset). Water on one process is also
run with the peer's CASSCF (psi4 detci, C1, two restricted doubly occupied
and six active orbitals, run as a black box; never from the build, the
tests or CI) alternating with ours when psi4 is on the PATH (--no-peer
skips it), else the figure of PEER is used.

Usage: bench/casscf_bench.py [build/talvero] [processes ...] [--base EXE]
                             [--cpu LIST] [--runs N] [--no-peer]

Figures of 2027-01-02 (shared machine, 15 cores; water CASSCF(6,6) on one
process, base (the build before these changes), new and the peer
alternating on one pinned core, five rounds, best wall seconds; every
printed line of base and new the same except the step and gradient norms
of the last macro-iteration at 1e-7 and the seventh digit of the dipole,
which move by as much between one and two processes of the base; the
energy the same to all printed digits, the peer's 2.7e-9 below it at its
own convergence):

  load   base    new   peer  new/peer  (base/peer)
   2.5   0.54   0.31   1.01    0.30     (0.53)
  19.7   0.61   0.35   1.24    0.29     (0.49)

The full diagonalisation of the 400 x 400 CI matrix, 74% of the run
before, is now done in its two blocks under the exchange of the alpha and
beta strings (210 and 190), each a quarter of the work, so that the CI
takes half the time it took (Diagonalize 0.4 s before, 0.1 s after); the
rest of the run is the SCF, the integral transformation and the orbital
steps, which this change leaves as they are.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

from bench_run import (DEFAULT_EXE, WATER_XYZ, basis_env, molecule_group, run_input, take_option,
                       xyz_atoms)

ARGS = sys.argv[1:]


BASE = take_option(ARGS, '--base')
CPU = take_option(ARGS, '--cpu')
RUNS = int(take_option(ARGS, '--runs', '3'))
NO_PEER = '--no-peer' in ARGS
ARGS = [a for a in ARGS if not a.startswith('--')]
EXE = os.path.abspath(ARGS[0] if ARGS else DEFAULT_EXE)
PROCS = [int(p) for p in ARGS[1:]] or [1, 4]
PIN = ['taskset', '-c', CPU] if CPU and shutil.which('taskset') else []
# The peer's water CASSCF(6,6) (psi4 1.3.2 detci, run by hand on
# 2027-01-02): best wall seconds, used when psi4 is not on the PATH.
PEER = 1.05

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


def ours(exe, text, p, env, tmp):
    """(wall seconds, macro-iterations, energy) of one run."""
    res, wall = run_input(exe, text, p, env=env, cwd=tmp, path=os.path.join(tmp, 'cas.inp'),
                          outer=PIN)
    out = res.stdout
    its = len(re.findall(r'\n Iteration +\d+:', out))
    m = re.search(r'eng> E=(\S+)', out)
    return wall, its, m.group(1) if m else 'failed'


def peer():
    """One psi4 CASSCF(6,6) of water in a scratch folder: (wall seconds,
    energy)."""
    atoms = xyz_atoms('water', WATER_XYZ)
    text = ('memory 500 mb\nmolecule {\n0 1\n' + ''.join('%s %s %s %s\n' % tuple(a)
                                                          for a in atoms) +
            'symmetry c1\n}\nset basis cc-pvdz\nset scf_type pk\nset reference rhf\n'
            'set restricted_docc [2]\nset active [6]\nset e_convergence 1e-10\n'
            'set mcscf_e_convergence 1e-10\nset mcscf_r_convergence 1e-7\n'
            "energy('casscf')\n")
    folder = tempfile.mkdtemp()
    try:
        with open(os.path.join(folder, 'cas.dat'), 'w') as f:
            f.write(text)
        start = time.time()
        subprocess.run(PIN + ['psi4', '-n', '1', 'cas.dat', 'cas.out'], cwd=folder,
                       capture_output=True, text=True)
        wall = time.time() - start
        out = open(os.path.join(folder, 'cas.out')).read()
    finally:
        shutil.rmtree(folder)
    m = re.search(r'@MCSCF Final Energy:\s*(\S+)', out)
    return wall, m.group(1) if m else 'failed'


def main():
    env = basis_env(keep=True)
    run_peer = not NO_PEER and shutil.which('psi4') is not None
    print('load: %s' % open('/proc/loadavg').read().strip())
    print('%-24s %5s %10s %8s %8s %18s %8s %18s %7s' %
          ('case', 'procs', 'macro-it', 'base s', 'wall s', 'energy', 'peer s', 'peer energy',
           '/peer'))
    with tempfile.TemporaryDirectory() as tmp:
        for name, text in (('water CASSCF(6,6)', WATER), ('N2 CASSCF(10,8)', NITROGEN)):
            for p in PROCS:
                rows, base_rows, peer_rows = [], [], []
                with_peer = run_peer and p == 1 and text is WATER
                for _ in range(RUNS):
                    rows.append(ours(EXE, text, p, env, tmp))
                    if BASE:
                        base_rows.append(ours(os.path.abspath(BASE), text, p, env, tmp))
                    if with_peer:
                        peer_rows.append(peer())
                wall, its, energy = min(rows)
                base = '%8.2f' % min(base_rows)[0] if base_rows else '       -'
                pw, pe = min(peer_rows) if peer_rows else (PEER, '-')
                ratio = ('%7.2f' % (wall / pw)) if (p == 1 and text is WATER) else '      -'
                print('%-24s %5d %10d %s %8.2f %18s %8.2f %18s %s' %
                      (name, p, its, base, wall, energy, pw, pe, ratio))
                sys.stdout.flush()


if __name__ == '__main__':
    main()
