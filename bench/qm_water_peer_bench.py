#!/usr/bin/env python3
"""The whole QM model energy (model 1, the DIIS SCF, synthetic H/O
parameters of the tests) of a cluster of 20 waters (60 atoms) beside the
peer's minimal-basis Hartree-Fock (Debian's psi4 run as a black box: RHF,
STO-3G, in-core PK integrals, one thread) on the same geometry and the same
core. Our stage times ("H" core matrix, "R" block tensor, "J" and "K" one
Coulomb and one exchange build, "SCF" the whole energy) come from
build/bench/qm_scf_bench, which also writes the geometry.

Figures of 2026-12-29 (shared machine under build load, core 9), 60
atoms, 120 functions: H 0.002 s, R 0.021 s, J 0.0004 s, K 0.0008 s, SCF
0.32 s (32 passes at most; the Jacobi diagonalisations dominate); the peer
(psi4 1.3.2, RHF/STO-3G, 140 functions) 16.4 s wall including its start-up:
51 times the model's whole energy (goal: at least 20).

Usage: bench/qm_water_peer_bench.py [--bench build/bench/qm_scf_bench]
           [--peer /usr/bin/psi4] [--core 9] [--waters 20] [--no-peer]"""
import argparse
import os
import re
import subprocess
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def peer_input(geometry):
    return ('memory 2 gb\nmolecule {\n0 1\n' + geometry +
            'units angstrom\nsymmetry c1\nno_reorient\nno_com\n}\n'
            'set basis sto-3g\nset scf_type pk\nset reference rhf\n'
            'energy("scf")\n')


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--bench', default=os.path.join(HERE, '..', 'build', 'bench', 'qm_scf_bench'))
    ap.add_argument('--peer', default='/usr/bin/psi4')
    ap.add_argument('--core', default='9')
    ap.add_argument('--waters', type=int, default=20)
    ap.add_argument('--no-peer', action='store_true')
    args = ap.parse_args()
    pin = ['taskset', '-c', args.core]
    geometry = subprocess.run([args.bench, 'xyz', str(args.waters)], capture_output=True, text=True,
                              check=True).stdout
    ours = subprocess.run(pin + [args.bench], capture_output=True, text=True, check=True).stdout
    print(ours, end='')
    row = None
    for line in ours.split('\n'):
        f = line.split()
        if len(f) == 8 and f[0] == str(3 * args.waters):
            row = [float(x) for x in f[3:]]
    if row is None:
        raise SystemExit('no line for %d atoms in the benchmark output' % (3 * args.waters))
    print('\n%d atoms, core %s: QM model stages H %.4f R %.4f J %.4f K %.4f SCF %.4f s' %
          tuple([3 * args.waters, args.core] + row))
    if args.no_peer or not os.path.exists(args.peer):
        print('peer: not run')
        return
    tmp = tempfile.mkdtemp(prefix='qm_water_peer_')
    path, result = os.path.join(tmp, 'peer.dat'), os.path.join(tmp, 'peer.out')
    open(path, 'w').write(peer_input(geometry))
    env = dict(os.environ, OMP_NUM_THREADS='1', MKL_NUM_THREADS='1', PSI_SCRATCH=tmp)
    start = time.time()
    subprocess.run(pin + [args.peer, '-n', '1', path, result], cwd=tmp, env=env, capture_output=True, check=True)
    wall = time.time() - start
    text = open(result).read()
    m = re.search(r'Total Energy\s*=\s*(-?\d+\.\d+)', text)
    print('peer RHF/STO-3G: %.2f s wall, E = %s; ratio peer / QM model SCF = %.0f' %
          (wall, m.group(1) if m else '?', wall / row[4]))


if __name__ == '__main__':
    main()
