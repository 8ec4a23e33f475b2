# Run by cmake --install: writes the user unit with ExecStart naming the publisher in the bin
# folder of the prefix this install uses (not the configured one), and installs it in
# lib/systemd/user. Given CD_UNIT_TEMPLATE, CD_UNIT_BINDIR (GNUInstallDirs' bin folder) and
# CD_UNIT_WORK (a folder of the build tree). DESTDIR is not part of the name: the unit names
# where the program runs from.
cmake_path(ABSOLUTE_PATH CMAKE_INSTALL_PREFIX NORMALIZE OUTPUT_VARIABLE prefix)
cmake_path(ABSOLUTE_PATH CD_UNIT_BINDIR BASE_DIRECTORY "${prefix}" NORMALIZE
           OUTPUT_VARIABLE bindir)
set(program "${bindir}/corvane-dravel-publish")
# systemd reads % as a specifier and $ as a variable; a blank would split the command.
string(REPLACE "%" "%%" program "${program}")
string(REPLACE "$" "$$" program "${program}")
if(program MATCHES " ")
    set(program "\"${program}\"")
endif()
file(READ "${CD_UNIT_TEMPLATE}" unit)
string(REPLACE "@CMAKE_INSTALL_FULL_BINDIR@/corvane-dravel-publish" "${program}" unit "${unit}")
if(NOT unit MATCHES "\nExecStart=")
    message(FATAL_ERROR "the unit template has no ExecStart= line")
endif()
file(WRITE "${CD_UNIT_WORK}/corvane-dravel-publish@.service" "${unit}")
file(INSTALL DESTINATION "${prefix}/lib/systemd/user" TYPE FILE
     FILES "${CD_UNIT_WORK}/corvane-dravel-publish@.service")
