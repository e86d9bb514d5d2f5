#!/usr/bin/env python3
"""Minimum-energy paths (PATHX, PATHR) between the two lowest minima of the
7-atom 6-12 cluster, and a short PATH on H2 at HF/STO-3G. Prints cycles,
evaluations and wall time. On the 6-12 surface an evaluation costs
microseconds, so the wall time there is the path algebra itself; on the
quantum-chemical surfaces the evaluations' share is read from the "time:"
lines of the report.

Usage: bench/path_chain_bench.py [build/talvero] [processes, default 1]"""
import sys

from bench_run import DEFAULT_EXE, basis_env, run_output

EXE = sys.argv[1] if len(sys.argv) > 1 else DEFAULT_EXE
NP = int(sys.argv[2]) if len(sys.argv) > 2 else 1

BIPYRAMID = [(0.0, 0.0, 0.5112601998), (0.0, 0.0, -0.5112601998), (0.8518829746, 0.0, 0.0),
             (0.2632463164, 0.8101888541, 0.0), (-0.6891878037, 0.5007242491, 0.0),
             (-0.6891878037, -0.5007242491, 0.0), (0.2632463164, -0.8101888541, 0.0)]
CAPPED = [(0.1016585651, -0.6036392612, 0.1016585651), (0.0996793487, 0.8036104144, 0.0996793487),
          (0.8036104144, 0.0996793487, 0.0996793487), (0.0996793487, 0.0996793487, 0.8036104144),
          (-0.6036392612, 0.1016585651, 0.1016585651), (-0.6026469808, -0.6026469808, -0.6026469808),
          (0.1016585651, 0.1016585651, -0.6036392612)]


def group(atoms, z=18):
    return '$molecule units=b\n cartesian\n' + ''.join(
        ' %d %.10f %.10f %.10f\n' % ((z,) + a) for a in atoms) + '$end\n'


def run(name, text, converges=True):
    out, wall = run_output(EXE, text, NP, env=basis_env(keep=True))
    cycles = out.count('Optimization Cycle') or out.count(' fe=')
    evals = out.count('Structure #') or 3 * cycles
    print('%-28s cycles %4d  evaluations %5d  converged %-3s  wall %.2f s' %
          (name, cycles, evals, ('yes' if 'CONVERGED' in out else 'no') if converges else '-', wall))


head = '$system memory=32 disk=-64 $end\n'
ends = group(BIPYRAMID) + group(CAPPED)
run('PATHX 6-12 (unit masses)', head + '$control task=pathx theory=6-12 $end\n'
    '$optimize steps=200 massweight=0 $end\n' + ends)
run('PATHR 6-12 exact Hessians', head + '$control task=pathr theory=6-12 $end\n'
    '$optimize steps=60 massweight=0 exact=1 points=5 $end\n' + ends)
h2 = ''.join('$molecule\n cartesian\n 1 0 0 0\n 1 %s 0 0\n$end\n' % r for r in ('0.6', '0.9', '1.2'))
run('PATH H2 HF/STO-3G', head + '$control task=path theory=hf basis=STO-3G $end\n'
    '$path steps=5 $end\n' + h2, converges=False)
