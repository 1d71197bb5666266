# Read by ctest after the test cases are listed: the cases that take longest
# (seconds each, tens of seconds under a sanitizer) start first, so that a run
# without the costs an earlier run recorded (a fresh build, as in CI) does not
# end waiting for one of them that started last. A case of these suites that
# is quick costs nothing but its place in the order.
foreach(test IN LISTS quorvel_tests_TESTS)
  if(test MATCHES "^(RobustImages/RobustBombs|RobustMemory|RobustTruncation|JsonMemory|ExtractAmplification|UdfCraftedBounds|UdfHostile|Images/Jobs|Tight/Limits|PreserveRace)\\.")
    set_tests_properties("${test}" PROPERTIES COST 10)
  endif()
endforeach()
