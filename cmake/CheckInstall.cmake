# Run first by cmake --install: an install puts every file in place or, when one is not built
# yet or the prefix cannot be named in the user unit, refuses before the first file, so that no
# half install is left behind. Given CD_INSTALL_FILES (the built files every install needs) and
# CD_BUILD_DIR.
set(missing)
foreach(file IN LISTS CD_INSTALL_FILES)
    if(NOT EXISTS "${file}")
        string(APPEND missing "\n  ${file}")
    endif()
endforeach()
if(missing)
    message(FATAL_ERROR "Nothing installed: these files are not built yet:${missing}\n"
                        "Build everything first:  cmake --build \"${CD_BUILD_DIR}\"")
endif()
# The unit names the installed publisher in ExecStart=, which cannot carry these.
if(CMAKE_INSTALL_PREFIX MATCHES "[\"'\\\n\r\t]")
    message(FATAL_ERROR "Nothing installed: the prefix \"${CMAKE_INSTALL_PREFIX}\" holds a quote, "
                        "a backslash or a control character, which the user unit cannot name")
endif()
