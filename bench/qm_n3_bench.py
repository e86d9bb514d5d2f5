#!/usr/bin/env python3
"""Theory QM_N3 (the QM model's open-shell SCF; the synthetic H/O set of the
tests with the pair coupling) on water clusters of 17 to 133 molecules (51
to 399 atoms), one gradient job per cluster and mode: stored two-electron
terms (`$scf direct=0`) and rebuilt ones (`direct=1`). The job's own timers
give the wall seconds of its stages: "H" one-electron set-up, "R" the
stored tensor and pair matrix, "J" all Fock builds of the passes, "SCF"
start orbitals and passes, "Hx" and "Rx" the one- and two-electron
gradient. The bench prints them with the pass count, the time per pass
(J / passes) and its ratio to the smallest cluster per atom.

Figures of 2026-12-30 (shared machine, load average 10-18 on 15 cores;
iterations=15, convergence 1e-7, so 16 passes and no convergence; best of 3
by J; the timers resolve 0.1 s, so the smallest stored runs read 0),
seconds per pass (J / passes), before and after the SCF took the
distributed sparse builds (and the model lost the hybrid [AA|AB]
sub-blocks, which the sparse forms do not hold):
  atoms direct  P=1 before  after   P=2 before  after
    51     0       0.000    0.000      0.000    0.006
    51     1       0.019    0.013      0.025    0.013
    99     0       0.006    0.006      0.006    0.000
    99     1       0.069    0.037      0.062    0.019
   201     0       0.019    0.013      0.019    0.013
   201     1       0.275    0.125      0.269    0.075
   399     0       0.094    0.062      0.081    0.056
   399     1       1.125    0.469      1.150    0.256
and after, seconds of the stages at 399 atoms (P=1 / P=2): R 0.2 / 0.1
(before 1.1 / 1.0: the dense block tensor on the master), SCF 5.4 / 5.4
(stored), 12.0 / 8.0 (direct), Hx 1.7, Rx 2.4-3.9. A pass still costs
about N^2 (all atom pairs carry two-electron terms); the direct pass now
divides over the processes (1.8 times faster on two), the stored one is
bound by the density products, broadcasts and the dense fold that every
process repeats. Beyond the Fock builds (J) the SCF time is the master's
plane rotations of the orbitals (n_occ n_virt pairs of n coefficients),
and the gradient (Hx, Rx) runs on the master.

Gradient timers of 2026-12-30 (load average 13-20 on 15 cores;
iterations=15; best of 3 for each timer), seconds before and after the
gradient's two-electron terms, first-set core pair terms and
reference-energy pair terms went over the processes' shares of the pairs:
  atoms direct  P=1 Hx     Rx       P=2 Hx     Rx
   201     0    0.4/0.4  0.5/0.2      0.4/0.2  0.5/0.1
   201     1    0.4/0.3  0.5/0.2      0.4/0.2  0.5/0.1
   399     0    1.4/1.4  2.0/0.8      1.4/0.7  2.1/0.4
   399     1    1.4/1.4  2.0/0.8      1.5/0.7  2.1/0.4
Rx on one process drops 2.5 times (the sparse kernels contract each pair's
derivative tensors with density blocks formed on the fly instead of
filling and walking the dense weight store) and halves again on two; Hx
halves on two processes, so what stays on the master (field, three-body
and three-centre terms, the second-set terms) takes little of it here.

Usage: bench/qm_n3_bench.py [--exe build/talvero] [--cores 9] [--procs 1]
           [--waters 17,33,67,133] [--modes 0,1] [--iterations 100]
           [--repeat 1]
--procs runs each job on that many processes (give as many --cores);
--repeat runs each job that often and keeps the fastest pass time."""
import argparse
import os
import re
import subprocess
import tempfile
import time

from qm_bench_support import test_section, water_cluster

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, '..')


def synthetic_section():
    """The H/O set of the tests with exchange and the pair coupling (model2 of
    tests/support/qm_sections.hpp)."""
    section, text = test_section('QM_HO_SCF_SECTION')
    p = re.search(r'QM_HO_PAIR_COUPLING = "(.*?)";', text)
    if not p:
        raise SystemExit('no QM_HO_PAIR_COUPLING in tests/support/qm_sections.hpp')
    section = section.replace('m 1 0 0 0', 'm 2 K 0 0 0', 1)
    return section.replace('r0 1 3.2', p.group(1).replace('\\n', '\n'), 1)


def run_ours(args, library, atoms, direct, tmp):
    path = os.path.join(tmp, 'qm_n3_%d_%d.inp' % (len(atoms), direct))
    open(path, 'w').write(
        '$system memory=2000 disk=-4000 $end\n'
        '$control task=gradient theory=qm_n3 print=energy basis=%s $end\n'
        '$scf direct=%d iterations=%d convergence=1e-7 $end\n'
        '$molecule units=b\n cartesian\n' % (library, direct, args.iterations) +
        ''.join(' %d %.10f %.10f %.10f\n' % a for a in atoms) + '$end\n')
    cmd = ['taskset', '-c', args.cores, 'mpiexec.hydra', '-n', str(args.procs), args.exe, path]
    env = dict(os.environ, MPIR_CVAR_POLLS_BEFORE_YIELD='1', OMP_NUM_THREADS='1')
    start = time.time()
    r = subprocess.run(cmd, capture_output=True, text=True, cwd=tmp, env=env)
    wall = time.time() - start
    if r.returncode != 0 or ' gmax = ' not in r.stdout:
        raise SystemExit('talvero failed for %d atoms:\n%s%s' % (len(atoms), r.stdout[-3000:], r.stderr[-2000:]))
    timers = {}
    for m in re.finditer(r'^ time: (\S+)\s*:.*\s(\d+\.\d)\n', r.stdout, re.M):
        timers[m.group(1)] = float(m.group(2))
    passes = len(re.findall(r'^it=', r.stdout, re.M))
    return {'wall': wall, 'timers': timers, 'passes': passes, 'converged': 'converged!' in r.stdout}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--exe', default=os.path.join(ROOT, 'build', 'talvero'))
    ap.add_argument('--cores', default='9')
    ap.add_argument('--waters', default='17,33,67,133')
    ap.add_argument('--modes', default='0,1')
    ap.add_argument('--iterations', type=int, default=100)
    ap.add_argument('--procs', type=int, default=1)
    ap.add_argument('--repeat', type=int, default=1)
    args = ap.parse_args()
    tmp = tempfile.mkdtemp(prefix='qm_n3_bench_')
    library = os.path.join(tmp, 'qm_ho.lib')
    open(library, 'w').write(synthetic_section())
    print('processes %d, ' % args.procs, end='')
    print('cores %s, load average at start %.2f %.2f %.2f' % ((args.cores,) + os.getloadavg()))
    print('%5s %6s %6s %6s %6s %7s %6s %6s %6s %8s %8s %7s %6s' %
          ('atoms', 'direct', 'H s', 'R s', 'J s', 'SCF s', 'Hx s', 'Rx s', 'passes', 's/pass', 'job s', 'ratio',
           'load1'))
    base = {}
    for w in [int(x) for x in args.waters.split(',')]:
        atoms = water_cluster(w)
        for direct in [int(x) for x in args.modes.split(',')]:
            runs = [run_ours(args, library, atoms, direct, tmp) for _ in range(max(1, args.repeat))]
            ours = min(runs, key=lambda o: o['timers'].get('J', float('inf')))
            t = ours['timers']
            per_pass = t.get('J', float('nan')) / max(1, ours['passes'])
            per_atom = per_pass / len(atoms)
            base.setdefault(direct, per_atom)
            ratio = per_atom / base[direct] if base[direct] > 0 else float('nan')
            print('%5d %6d %6.1f %6.1f %6.1f %7.1f %6.1f %6.1f %6d %8.3f %8.2f %7.2f %6.2f%s' %
                  (len(atoms), direct, t.get('H', 0), t.get('R', 0), t.get('J', 0), t.get('SCF', 0),
                   t.get('Hx', 0), t.get('Rx', 0), ours['passes'], per_pass, ours['wall'], ratio,
                   os.getloadavg()[0], '' if ours['converged'] else '  (not converged)'), flush=True)


if __name__ == '__main__':
    main()
