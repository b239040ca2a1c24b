# Checks that clang compiles every source of a build made with another
# compiler: each command of the build's compile_commands.json is run again
# with clang++ and -fsyntax-only. The checks are a Ninja build of their own in
# <BUILD_DIR>/clang-syntax-check, whose dependency files let a later run check
# only the sources whose text, included headers or command changed.
#
#   cmake -DBUILD_DIR=<build> -DCLANG=<clang++> -DNINJA=<ninja> [-DJOBS=<n>] -P ClangSyntaxCheck.cmake
#
# JOBS sources at a time: by default $CANTARO_CLANG_CHECK_JOBS, or else one a
# processor.
#
# Fails, naming every source clang refuses with clang's own messages.
cmake_minimum_required(VERSION 3.25)

foreach(required BUILD_DIR CLANG NINJA)
  if(NOT ${required} OR NOT EXISTS "${${required}}")
    message(FATAL_ERROR "clang syntax check: ${required} '${${required}}' is not there "
                        "(scripts/setup installs clang and ninja and builds the compile commands).")
  endif()
endforeach()
if(NOT JOBS)
  set(JOBS "$ENV{CANTARO_CLANG_CHECK_JOBS}")
endif()
if(NOT JOBS)
  cmake_host_system_information(RESULT JOBS QUERY NUMBER_OF_LOGICAL_CORES)
endif()

set(commands_file "${BUILD_DIR}/compile_commands.json")
if(NOT EXISTS "${commands_file}")
  message(FATAL_ERROR "clang syntax check: ${commands_file} is not there.")
endif()
set(check_dir "${BUILD_DIR}/clang-syntax-check")

# A path as a Ninja build line takes it.
function(ninja_path path out)
  string(REPLACE "$" "$$" path "${path}")
  string(REPLACE ":" "$:" path "${path}")
  string(REPLACE " " "$ " path "${path}")
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

# The build's command for one source, run by clang for its syntax alone: the
# compiler named first is replaced and the object file is not written.
function(clang_command command out)
  string(REGEX REPLACE "^[^ ]+" "${CLANG}" command "${command}")
  string(REGEX REPLACE " -o [^ ]+" "" command "${command}")
  string(REPLACE "$" "$$" command "${command}")
  set(${out} "${command}" PARENT_SCOPE)
endfunction()

file(READ "${commands_file}" commands)
string(JSON count LENGTH "${commands}")
string(CONCAT ninja "rule check\n"
          "  command = cd $dir && $clang_command -fsyntax-only -MD -MF $out.d -MT $out && touch $out\n"
          "  depfile = $out.d\n"
          "  deps = gcc\n"
          "  description = clang++ -fsyntax-only $in\n")
math(EXPR last "${count} - 1")
foreach(index RANGE ${last})
  string(JSON directory GET "${commands}" ${index} directory)
  string(JSON command GET "${commands}" ${index} command)
  string(JSON source GET "${commands}" ${index} file)
  # Named by the object file the build writes, which no two commands share.
  string(REGEX MATCH " -o [^ ]+" object "${command}")
  string(SHA1 key "${directory}${object}")
  clang_command("${command}" command)
  ninja_path("${check_dir}/${key}.checked" stamp)
  ninja_path("${source}" input)
  string(REPLACE "$" "$$" directory "${directory}")
  string(APPEND ninja "build ${stamp}: check ${input}\n  dir = ${directory}\n  clang_command = ${command}\n")
endforeach()

file(MAKE_DIRECTORY "${check_dir}")
# Written only when it changed, so that Ninja's own records stay valid.
set(ninja_file "${check_dir}/build.ninja")
set(old_ninja "")
if(EXISTS "${ninja_file}")
  file(READ "${ninja_file}" old_ninja)
endif()
if(NOT old_ninja STREQUAL ninja)
  file(WRITE "${ninja_file}" "${ninja}")
endif()

execute_process(COMMAND "${NINJA}" -C "${check_dir}" -k 0 -j ${JOBS} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "clang syntax check: clang cannot compile the sources above.")
endif()
message(STATUS "clang syntax check: all ${count} sources compile with clang.")
