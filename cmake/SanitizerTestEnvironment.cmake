# Read by ctest in builds whose code runs under AddressSanitizer: every test
# and every program a test starts inherits this environment.

# Leaks that Qt, GStreamer, PulseAudio and D-Bus leave at exit are suppressed
# by the library functions that made them, so a leak of the project's own code
# is reported whichever library calls it. Those functions are named only on
# stacks unwound in full: the default unwinder follows frame pointers and stops
# inside the first library built without them. The tests of an area that runs
# no Qt code go back to the fast unwinder (cantaro_area_tests).
set(ENV{LSAN_OPTIONS} "suppressions=${CMAKE_CURRENT_LIST_DIR}/../tests/lsan_suppressions.txt:print_suppressions=0:fast_unwind_on_malloc=0")

# Windows are drawn by Qt Quick's software renderer: the GL driver is unloaded
# before the leak check, and the blocks it leaves then name no library by
# which they could be suppressed.
set(ENV{QT_QUICK_BACKEND} "software")
