#!/usr/bin/env python3
"""The QM model's energy, gradient and analytic Hessian (model 1 with
exchange, the synthetic H/O parameter set of the tests) for water clusters
of 4 to 33 molecules (12 to 99 atoms), one talvero job per cluster
("task=hessian derivative=analytic"), beside the peer's analytic RHF/STO-3G
Hessian of the same geometry (Debian's psi4 run by hand as a black box, only
with --peer) on the same cores with the same number of processes/threads.

For every cluster the bench records the job's wall time (SCF, gradient and
Hessian), the number of perturbations (3N coordinates and 3 field
components), the derivative Fock matrices (3N, built in one pass over the
atom pairs), the conjugate-gradient products per perturbation (each one
Coulomb plus exchange build of a trial density) and the Fock builds per
perturbation (both together). The products are counted from the response's
progress lines ("." per product, "*" on convergence), which the job prints
at a nonzero "$scf print" level. The SCF may take up to 64 outer
iterations (the largest cluster needs 31).

Figures of 2026-12-29 (shared machine, load average 5-8; one core, 9;
psi4 1.3.2 one thread): 12 atoms 0.19 s, peer 4.0 s (21x); 30 atoms 1.69 s,
peer 113.8 s (67x; goal at least 10x); 60 atoms 15.9 s, peer 2190 s
by hand on core 12 (138x); 99 atoms 86.9 s (peer not run).
CG products per perturbation (mean / max): 22.7 / 26, 30.7 / 35, 35.8 /
42, 39.6 / 50. On four cores (5-8; talvero's QM runs on the master, the
peer with four threads): 30 atoms 1.67 s, peer 66.9 s (40x). Before the
response kept its ground-state MO blocks and used the tiled matrix product
the 30-atom job took 3.3 s. Figures of 2026-12-30 (load 9-10, core 9),
side by side with the build before the second-set sub-block lists were
kept per pattern (every Fock build rebuilt them and faulted their pages in):
30 atoms 2.17 -> 1.90 s, 60 atoms 28.7 -> 16.9 s.

Usage: bench/qm_hessian_bench.py [--exe build/talvero] [--cores 9]
           [--waters 4,10,20,33] [--peer] [--peer-exe /usr/bin/psi4]
           [--peer-max-atoms 30]
The cores list is passed to taskset; its size is the process count of
talvero (mpiexec.hydra) and the thread count of the peer."""
import argparse
import os
import re
import subprocess
import tempfile
import time

from qm_bench_support import test_section, water_cluster

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, '..')
BOHR = 0.52917721067


def synthetic_section():
    """The H/O set of the tests with exchange on (as in the e2e Hessian test)."""
    return test_section('QM_HO_SCF_SECTION')[0].replace('m 1 0 0 0', 'm 1 K 0 0 0', 1)


def run_ours(args, library, atoms, tmp):
    path = os.path.join(tmp, 'qm_hessian_%d.inp' % len(atoms))
    open(path, 'w').write(
        '$system memory=2000 disk=-4000 $end\n'
        '$control task=hessian theory=qm derivative=analytic print=energy basis=%s $end\n'
        '$scf print=1 iterations=64 $end\n'
        '$molecule units=b\n cartesian\n' % library +
        ''.join(' %d %.10f %.10f %.10f\n' % a for a in atoms) + '$end\n')
    ncores = len(expand_cores(args.cores))
    cmd = ['taskset', '-c', args.cores, 'mpiexec.hydra', '-n', str(ncores), args.exe, path]
    env = dict(os.environ, MPIR_CVAR_POLLS_BEFORE_YIELD='1', OMP_NUM_THREADS='1')
    start = time.time()
    r = subprocess.run(cmd, capture_output=True, text=True, cwd=tmp, env=env)
    wall = time.time() - start
    if r.returncode != 0 or 'eng> H=' not in r.stdout:
        raise SystemExit('talvero failed for %d atoms:\n%s%s' %
                         (len(atoms), r.stdout[-3000:], r.stderr[-2000:]))
    # Progress lines of the response: only dots, a star at the end when converged.
    lines = [l for l in r.stdout.split('\n') if l and set(l) <= {'.', '*'}]
    products = [l.count('.') for l in lines]
    unconverged = sum(1 for l in lines if not l.endswith('*'))
    return {'wall': wall, 'products': products, 'unconverged': unconverged}


def expand_cores(spec):
    out = []
    for part in spec.split(','):
        if '-' in part:
            lo, hi = part.split('-')
            out += list(range(int(lo), int(hi) + 1))
        else:
            out.append(int(part))
    return out


def run_peer(args, atoms, tmp):
    ncores = len(expand_cores(args.cores))
    path = os.path.join(tmp, 'peer_%d.dat' % len(atoms))
    result = os.path.join(tmp, 'peer_%d.out' % len(atoms))
    geometry = ''.join('%s %.10f %.10f %.10f\n' % ('O' if z == 8 else 'H', BOHR * x, BOHR * y, BOHR * c)
                       for z, x, y, c in atoms)
    open(path, 'w').write('memory 2 gb\nmolecule {\n0 1\n' + geometry +
                          'units angstrom\nsymmetry c1\nno_reorient\nno_com\n}\n'
                          'set basis sto-3g\nset scf_type pk\nset reference rhf\n'
                          'hessian("scf", dertype=2)\n')
    env = dict(os.environ, OMP_NUM_THREADS=str(ncores), MKL_NUM_THREADS=str(ncores), PSI_SCRATCH=tmp)
    start = time.time()
    r = subprocess.run(['taskset', '-c', args.cores, args.peer_exe, '-n', str(ncores), path, result], cwd=tmp,
                       env=env, capture_output=True, text=True)
    wall = time.time() - start
    text = open(result).read() if os.path.exists(result) else ''
    if r.returncode != 0:
        return {'wall': wall, 'failed': True}
    m = re.search(r'Total Energy\s*=\s*(-?\d+\.\d+)', text)
    return {'wall': wall, 'failed': False, 'energy': m.group(1) if m else '?'}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--exe', default=os.path.join(ROOT, 'build', 'talvero'))
    ap.add_argument('--cores', default='9')
    ap.add_argument('--waters', default='4,10,20,33')
    ap.add_argument('--peer', action='store_true', help='run the peer (psi4) by hand beside ours')
    ap.add_argument('--peer-exe', default='/usr/bin/psi4')
    ap.add_argument('--peer-max-atoms', type=int, default=30)
    args = ap.parse_args()
    tmp = tempfile.mkdtemp(prefix='qm_hessian_bench_')
    library = os.path.join(tmp, 'qm_ho.lib')
    open(library, 'w').write(synthetic_section())
    print('cores %s, load average at start %.2f %.2f %.2f' % ((args.cores,) + os.getloadavg()))
    print('%5s %5s %9s %6s %7s %7s %8s %9s %7s %6s' % ('atoms', 'pert', 'QM job s', 'dF', 'CG/pe', 'CG max',
                                                         'Fock/pe', 'peer s', 'ratio', 'load1'))
    for w in [int(x) for x in args.waters.split(',')]:
        atoms = water_cluster(w, side=3)
        ours = run_ours(args, library, atoms, tmp)
        n_pert = 3 * len(atoms) + 3
        products = ours['products']
        mean = sum(products) / len(products) if products else float('nan')
        peer = None
        if args.peer and len(atoms) <= args.peer_max_atoms and os.path.exists(args.peer_exe):
            peer = run_peer(args, atoms, tmp)
        peer_s = '-' if peer is None else ('failed' if peer['failed'] else '%.2f' % peer['wall'])
        ratio = '-' if peer is None or peer['failed'] else '%.1f' % (peer['wall'] / ours['wall'])
        # 3N derivative Fock matrices (one pass) plus one Fock build per product.
        fock = (3 * len(atoms) + sum(products)) / n_pert
        print('%5d %5d %9.3f %6d %7.2f %7d %8.2f %9s %7s %6.2f' %
              (len(atoms), n_pert, ours['wall'], 3 * len(atoms), mean, max(products) if products else 0, fock,
               peer_s, ratio, os.getloadavg()[0]), flush=True)
        if products and len(products) != n_pert:
            print('  note: %d progress lines for %d perturbations' % (len(products), n_pert))
        if ours['unconverged']:
            print('  note: %d perturbations did not converge' % ours['unconverged'])


if __name__ == '__main__':
    main()
