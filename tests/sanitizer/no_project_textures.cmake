# Fails when the project's sources make a scene graph texture of their own:
# the leak suppression of the textures that Qt leaves would hide its leak.
# Run with -DSOURCE_DIR=<the sources>.
set(texture_makers createTextureFrom QSGTexture QSGPlainTexture QSGDynamicTexture)
file(GLOB_RECURSE sources "${SOURCE_DIR}/*.cpp" "${SOURCE_DIR}/*.hpp" "${SOURCE_DIR}/*.qml")
set(found "")
foreach(source IN LISTS sources)
  file(READ "${source}" text)
  foreach(maker IN LISTS texture_makers)
    string(FIND "${text}" "${maker}" at)
    if(NOT at EQUAL -1)
      list(APPEND found "${source}: ${maker}")
    endif()
  endforeach()
endforeach()
if(found)
  list(JOIN found "\n" lines)
  message(FATAL_ERROR "The project makes textures of its own; their leaks would be hidden:\n${lines}")
endif()
