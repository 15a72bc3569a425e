# Runs the Windows build's tests under wine: every test of a directory gets one shared
# prefix, made fresh by a fixture at the start of the test run and removed at its end.
#
# One prefix is one machine: its processes share the named mutex (one wineserver), the
# all-users folder C:\ProgramData and the registry, which is what the cross-process tests
# need, and also why the tests take the resource lock omru_machine and run one at a time.
# A fresh prefix costs seconds and hundreds of megabytes, so there is one per run, not
# one per test; its server is kept running for the run so that each test process starts
# at once.

include_guard(GLOBAL)

get_filename_component(OMRU_WINE_RUN "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh" ABSOLUTE)
set(OMRU_WINE_PREFIX "${CMAKE_BINARY_DIR}/wineprefix" CACHE PATH
  "The wine prefix that the Windows test run makes and removes")

# In the calling directory: the fixture that makes and removes the prefix, and every test
# of the directory run in it.
function(omru_tests_under_wine)
  add_test(NAME wine_prefix_setup COMMAND ${OMRU_WINE_RUN} --prepare ${OMRU_WINE_PREFIX})
  set_tests_properties(wine_prefix_setup PROPERTIES FIXTURES_SETUP wine_prefix TIMEOUT 300)
  add_test(NAME wine_prefix_cleanup COMMAND ${OMRU_WINE_RUN} --shutdown ${OMRU_WINE_PREFIX})
  set_tests_properties(wine_prefix_cleanup PROPERTIES FIXTURES_CLEANUP wine_prefix TIMEOUT 120)
  omru_wine_directory()
endfunction()

# Runs every test of the calling directory in the prefix, also those added after this call
# (the properties are set once the directory is complete). For directories below the one
# that called omru_tests_under_wine.
function(omru_wine_directory)
  # Deferred twice: after the deferred registrations of omru_wine_gtest.
  cmake_language(DEFER CALL cmake_language DEFER CALL _omru_wine_apply)
endfunction()

function(_omru_wine_apply)
  get_property(tests DIRECTORY PROPERTY TESTS)
  list(REMOVE_ITEM tests wine_prefix_setup wine_prefix_cleanup)
  if(tests)
    set_property(TEST ${tests} APPEND PROPERTY FIXTURES_REQUIRED wine_prefix)
    set_property(TEST ${tests} APPEND PROPERTY RESOURCE_LOCK omru_machine)
    set_property(TEST ${tests} APPEND PROPERTY ENVIRONMENT "WINEPREFIX=${OMRU_WINE_PREFIX}")
  endif()
endfunction()

# Registers the tests of a GoogleTest program from its sources, each run in a process of
# its own. Listing them by running the program would need a prefix at build time.
function(omru_wine_gtest target)
  # At the end of the directory, so that sources added to the target later count.
  # The deferred call sees the directory's variables, not this function's: pass the name.
  cmake_language(EVAL CODE "cmake_language(DEFER CALL _omru_wine_gtest_add [[${target}]])")
endfunction()

function(_omru_wine_gtest_add target)
  gtest_add_tests(TARGET ${target} TEST_LIST added)
  set_tests_properties(${added} PROPERTIES TIMEOUT 120)
endfunction()
