# Read by CTest after the discovered tests (TEST_INCLUDE_FILES): the longest
# tests, with their run time in seconds (on the cores they reserve) as COST.
# Parametrised tests need an entry here in any tree: CTest keeps no timing
# data of names with blanks ("  # GetParam() = ..."). A
# fresh tree has no timing data of earlier runs, and CTest starts the tests
# of higher COST first, so that on a small machine none of these is left to
# run alone at the end while the other cores wait. Names that a build does
# not have are passed over.
foreach(entry
    "QuasiNewtonDft.GradientMatchesCentralDifferencesOfTheEnergy=15"
    "Cases/DftHessian.AgreesWithDifferencesOfGradientsOnEveryProcessCount/PBE_H2Te_with_an_ECP  # GetParam() = PBE H2Te with an ECP=14"
    "IncoreEnergy.TotalEnergiesAgainstReferenceProgram=11"
    "QuasiNewtonDftHessian.SecondDerivativesMatchDifferencesOfGradients=11"
    "DiracCoulombDft.GradientMatchesDifferences=10"
    "QuasiNewtonDft.FieldDerivativeOfTheEnergyIsTheDipole=10"
    "QuasiNewtonDftHessian.NonlocalTermMatchesDifferencesOfGradients=10"
    "Cases/GradientFiniteDifference.MatchesCentralDifferencesOfTheEnergy/PBE_ammonia  # GetParam() = PBE ammonia=10"
    "SpinBlockedGradient.ClosedShellAndProcessCounts=8"
    "DftNonlocal.WaterVv10AgainstPeerProgram=7"
    "ClosedShellGradient.AgainstEnergyDifferences=6"
    "QuasiNewtonScalarRelativistic.FieldDerivativeOfTheEnergyIsTheDipole=6"
    "SpinBlockedGradient.TriplesClosedShellAndProcessCounts=5"
    "TddftJob.RelaxedExcitedStateDipoleIsTheFieldDerivativeOfTheEnergy=5"
    "SpinBlockedFamily.ClosedShellGivesTheClosedShellFamily=4"
    "Gradient.SameOnOneTwoAndThreeProcesses=4"
    "ModelPotentials.JobInputStepsByTheoryAndTask=4"
    "Cases/DftHessian.AgreesWithDifferencesOfGradientsOnEveryProcessCount/PBE_water  # GetParam() = PBE water=4"
    "ExcitedStateGradient.TddftPlanarMolecules=4"
    "DftEnergy.SameEnergyOnSeveralProcesses=3"
    "RiDftEnergy.IntegralDirectEqualsStored=3")
  string(FIND "${entry}" "=" at REVERSE)
  string(SUBSTRING "${entry}" 0 ${at} name)
  math(EXPR from "${at} + 1")
  string(SUBSTRING "${entry}" ${from} -1 cost)
  set_tests_properties("${name}" PROPERTIES COST ${cost})
endforeach()
