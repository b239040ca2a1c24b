# Fails when the project's sources name one of the Qt classes or functions
# given: what the project would make with them, a leak suppression would hide.
# Run with -DSOURCE_DIR=<the sources> -DNAMES=<name,name,...> -DWHY=<what the
# project would make, whose leaks would be hidden>.
string(REPLACE "," ";" names "${NAMES}")
file(GLOB_RECURSE sources "${SOURCE_DIR}/*.cpp" "${SOURCE_DIR}/*.hpp" "${SOURCE_DIR}/*.qml")
set(found "")
foreach(source IN LISTS sources)
  file(READ "${source}" text)
  foreach(name IN LISTS names)
    string(FIND "${text}" "${name}" at)
    if(NOT at EQUAL -1)
      list(APPEND found "${source}: ${name}")
    endif()
  endforeach()
endforeach()
if(found)
  list(JOIN found "\n" lines)
  message(FATAL_ERROR "The project makes ${WHY}:\n${lines}")
endif()
