# Compiles one line, #include "<INCLUDE>", with the exact command that the build
# uses for SOURCE (a source of some layer), and checks that it builds or fails as
# EXPECT says: it shows that the build itself refuses a header the layer may not see.
#
#   cmake -DDB=<compile_commands.json> -DSOURCE=<absolute path> -DINCLUDE=<header>
#         -DEXPECT=builds|fails -DOUT=<scratch folder> -P CompileProbe.cmake

cmake_minimum_required(VERSION 3.25)

file(READ ${DB} db)
string(JSON count LENGTH "${db}")
math(EXPR last "${count} - 1")
set(command "")
foreach(i RANGE ${last})
  string(JSON file GET "${db}" ${i} file)
  if(file STREQUAL SOURCE)
    string(JSON command GET "${db}" ${i} command)
    string(JSON directory GET "${db}" ${i} directory)
    break()
  endif()
endforeach()
if(command STREQUAL "")
  message(FATAL_ERROR "${SOURCE} is not in ${DB}")
endif()

# The same compiler and flags; no object, no dependency file.
separate_arguments(args UNIX_COMMAND "${command}")
set(probe_args)
set(skip FALSE)
foreach(arg IN LISTS args)
  if(skip)
    set(skip FALSE)
  elseif(arg MATCHES "^-(o|c|MT|MF|MQ)$")
    set(skip TRUE)
  elseif(NOT arg MATCHES "^-MM?D$")
    list(APPEND probe_args "${arg}")
  endif()
endforeach()

file(MAKE_DIRECTORY ${OUT})
set(probe ${OUT}/probe.cpp)
file(WRITE ${probe} "#include \"${INCLUDE}\"\n")
execute_process(COMMAND ${probe_args} -fsyntax-only ${probe}
  WORKING_DIRECTORY ${directory} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(rc EQUAL 0)
  set(got builds)
else()
  set(got fails)
endif()
if(NOT got STREQUAL EXPECT)
  message(FATAL_ERROR "#include \"${INCLUDE}\" in ${SOURCE} ${got}, expected: ${EXPECT}\n${out}")
endif()
message("#include \"${INCLUDE}\" in ${SOURCE}: ${got}, as it should")
