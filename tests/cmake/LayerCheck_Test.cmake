# The include check against a small tree of its own: a foundation file that
# reaches a later layer's header in each way the compiler accepts is named,
# and includes of the same or earlier layers, of system headers and of
# files outside the map pass. Run as: cmake -DCHECK=<LayerCheck.cmake>
# -DWORK=<scratch directory> -P LayerCheck_Test.cmake
set(src "${WORK}/src")
file(REMOVE_RECURSE "${WORK}")
file(WRITE "${src}/Base/Low.h" "#pragma once\n")
file(WRITE "${src}/World/High.h" "#pragma once\n#include \"Base/Low.h\"\n#include <Base/Low.h>\n#include \"../Base/Low.h\"\n")
file(WRITE "${src}/Base/Quoted.cpp" "#include \"Base/Low.h\"\n#include \"World/High.h\"\n")
file(WRITE "${src}/Base/Angle.cpp" "#include <cstdio>\n#include <World/High.h>\n")
file(WRITE "${src}/Base/Relative.cpp" "#include \"Low.h\"\n#  include \"../World/High.h\" // after a blank\n")
file(WRITE "${src}/Base/Fine.cpp" "#include \"Low.h\"\n#include <Base/Low.h>\n#include \"NotMapped.h\"\n")
file(WRITE "${WORK}/map.txt"
     "order foundation interpreter world app\n"
     "Base/Low.h foundation\nBase/Quoted.cpp foundation\nBase/Angle.cpp foundation\n"
     "Base/Relative.cpp foundation\nBase/Fine.cpp foundation\nWorld/High.h world\n")

execute_process(COMMAND "${CMAKE_COMMAND}" -DSRC=${src} -DMAP=${WORK}/map.txt -DSTAMP=${WORK}/stamp
                        -P "${CHECK}"
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(text "${out}${err}")
if(result EQUAL 0 OR EXISTS "${WORK}/stamp")
    message(FATAL_ERROR "the check passed a tree with wrong-way includes:\n${text}")
endif()
foreach(file Quoted Angle Relative)
    string(FIND "${text}" "src/Base/${file}.cpp (foundation) includes World/High.h (world)" at)
    if(at LESS 0)
        message(FATAL_ERROR "Base/${file}.cpp was not named:\n${text}")
    endif()
endforeach()
foreach(file Base/Fine.cpp Base/Low.h World/High.h)
    string(FIND "${text}" "src/${file} (" at)
    if(at GREATER_EQUAL 0)
        message(FATAL_ERROR "${file} was named, though its includes are allowed:\n${text}")
    endif()
endforeach()

# Without the wrong-way files the same tree passes and the stamp is written.
file(WRITE "${WORK}/map.txt"
     "order foundation interpreter world app\n"
     "Base/Low.h foundation\nBase/Fine.cpp foundation\nWorld/High.h world\n")
execute_process(COMMAND "${CMAKE_COMMAND}" -DSRC=${src} -DMAP=${WORK}/map.txt -DSTAMP=${WORK}/stamp
                        -P "${CHECK}"
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result EQUAL 0 OR NOT EXISTS "${WORK}/stamp")
    message(FATAL_ERROR "the check failed a tree without wrong-way includes:\n${out}${err}")
endif()
