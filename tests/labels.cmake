# Labels of the tests that need more than the build, or take long:
#   xvfb     an X server of their own (Xvfb; some also twm, xdotool, xclip, ImageMagick)
#   pty      a pseudo-terminal
#   faultfs  the fault filesystem (FUSE: /dev/fuse, fusermount3)
#   package  the Debian package tools or a Debian chroot (set in package/CMakeLists.txt)
#   slow     more than a few seconds
# `scripts/test.sh --quick` runs everything but package and slow.
#
# CTest reads this file after the tests discovered in its folder are known (TEST_INCLUDE_FILES):
# each row gives the tests of one executable whose names match a regular expression a label.
# A row that matches no test of a built executable is reported, so that a renamed test does not
# lose its label unnoticed.
set(scanwerk_label_rows
  # executable          label    test names
  "qt_tests             xvfb     ^(DeskTest|DesktopRunTest|WindowTest|DisplayCheckTest|Desktop/)"
  "qt_tests             slow     ^DesktopRunTest\\.(ReadingPassShowsTheProgressWindow|AnEndNobodyWatches)"
  "qt_tests             pty      ^DesktopRunTest\\.(ReportOnStandardOutput|ReportUnderAGermanLocale|ReportAndJsonLines)"
  "terminal_tests       pty      ^(Attended|AttendedWindow|AttendedDesk)\\."
  "terminal_tests       slow     ^Attended\\.AKeyOrCtrlCStopsTheReadingPass"
  "posix_tests          faultfs  ^ReadAhead\\."
  "walk_tests           slow     ^(Walk\\.HundredThousandSubfolders|Testread\\.SparseFileOf5GiB)"
  "walk_slow_tests      slow     ^WalkSlow\\."
  "manifest_tests       faultfs  ^ManifestFaults\\."
  "notify_tests         faultfs  ^EndNotice\\."
  "manifest_tests       slow     ^ManifestRun\\.MemoryStaysFlat"
  "faultfs_tests        faultfs  ."
  "faultfs_run_tests    faultfs  ."
  "faultfs_run_tests    slow     ^FaultRun\\.HundredThousandFiles"
  "faultfs_binary_tests faultfs  ."
  "faultfs_binary_tests slow     ^FaultBinary\\.UnattendedRunsReportEachFault"
  "folder_menu_tests    xvfb     ^ThunarMenu\\."
  "folder_menu_tests    slow     ^ThunarMenu\\."
)

foreach(scanwerk_row IN LISTS scanwerk_label_rows)
  string(REGEX MATCHALL "[^ ]+" scanwerk_row "${scanwerk_row}")
  list(GET scanwerk_row 0 scanwerk_executable)
  list(GET scanwerk_row 1 scanwerk_label)
  list(GET scanwerk_row 2 scanwerk_pattern)
  if(NOT DEFINED ${scanwerk_executable}_TESTS)
    continue()  # not in this folder, or not built
  endif()
  set(scanwerk_matched FALSE)
  foreach(scanwerk_test IN LISTS ${scanwerk_executable}_TESTS)
    if(scanwerk_test MATCHES "${scanwerk_pattern}")
      set(scanwerk_matched TRUE)
      list(APPEND "scanwerk_labels_of_${scanwerk_test}" ${scanwerk_label})
      list(APPEND scanwerk_labelled "${scanwerk_test}")
    endif()
  endforeach()
  if(NOT scanwerk_matched AND ${scanwerk_executable}_TESTS)
    message(WARNING "tests/labels.cmake: no test of ${scanwerk_executable} matches "
                    "${scanwerk_pattern} (label ${scanwerk_label})")
  endif()
endforeach()

if(scanwerk_labelled)
  list(REMOVE_DUPLICATES scanwerk_labelled)
endif()
foreach(scanwerk_test IN LISTS scanwerk_labelled)
  set_tests_properties("${scanwerk_test}" PROPERTIES LABELS "${scanwerk_labels_of_${scanwerk_test}}")
endforeach()

# No test keeps its runs in the history of the home folder it runs in: every discovered test
# runs with SCANWERK_HISTORY=off (a test of the history sets its own folder and value).
get_cmake_property(scanwerk_variables VARIABLES)
foreach(scanwerk_variable IN LISTS scanwerk_variables)
  if(scanwerk_variable MATCHES "_tests_TESTS$")
    foreach(scanwerk_test IN LISTS ${scanwerk_variable})
      set_tests_properties("${scanwerk_test}" PROPERTIES
                           ENVIRONMENT_MODIFICATION "SCANWERK_HISTORY=set:off")
    endforeach()
  endif()
endforeach()
