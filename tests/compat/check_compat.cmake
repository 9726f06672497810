cmake_minimum_required(VERSION 3.21)
# Fails unless PROGRAM can start on the oldest Windows the project supports:
# Windows XP for 32-bit programs, Windows XP x64 / Server 2003 for 64-bit
# ones. Windows refuses to load a program whose header asks for a newer
# system, and a program that imports a function its DLLs lack does not
# start at all, so both are read from the file itself (objdump -p):
#   - the subsystem must be the console (3);
#   - the required OS and subsystem versions may not rise above 5.1 (PE32)
#     or 5.2 (PE32+);
#   - only KERNEL32.dll, msvcrt.dll, PSAPI.DLL and ADVAPI32.dll (for the
#     contestant's restricted token and its folder's security) may be
#     imported, and only functions on the list IMPORTS, where each has a
#     note that the oldest supported Windows has it.
# Parameters: OBJDUMP, PROGRAM, IMPORTS.
execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM}
                OUTPUT_VARIABLE dump RESULT_VARIABLE result TIMEOUT 60)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${PROGRAM}: ${result}")
endif()
# Lists below are split at semicolons; no field of a dump holds one that
# matters here. An objdump built for Windows ends its lines with CR LF.
string(REPLACE ";" "," dump "${dump}")
string(REPLACE "\r" "" dump "${dump}")

function(mirb_header_field name out)
  if(NOT dump MATCHES "\n${name}[ \t]+([0-9a-fA-F]+)")
    message(FATAL_ERROR "no ${name} in the header of ${PROGRAM}")
  endif()
  set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()

set(problems "")

mirb_header_field(Magic magic)
if(magic STREQUAL "010b")
  set(ceiling 5.1)
  set(oldest "Windows XP")
elseif(magic STREQUAL "020b")
  set(ceiling 5.2)
  set(oldest "Windows XP x64 / Server 2003")
else()
  message(FATAL_ERROR "${PROGRAM} is neither PE32 nor PE32+ (magic ${magic})")
endif()

mirb_header_field(Subsystem subsystem)
math(EXPR subsystem "0x${subsystem}")
if(NOT subsystem EQUAL 3)
  list(APPEND problems "its subsystem is ${subsystem}, not the console (3)")
endif()

foreach(kind OSystem Subsystem)
  mirb_header_field(Major${kind}Version major)
  mirb_header_field(Minor${kind}Version minor)
  if(kind STREQUAL "OSystem")
    set(what "operating system")
  else()
    set(what "subsystem")
  endif()
  if("${major}.${minor}" VERSION_GREATER ceiling)
    list(APPEND problems
         "it requires ${what} version ${major}.${minor}, above ${ceiling}")
  endif()
  set(${kind}_version "${major}.${minor}")
endforeach()

# The list: "DLL function reason", one a line; # starts a comment.
file(STRINGS ${IMPORTS} lines)
set(listed "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[ \t]*(#|$)")
    continue()
  endif()
  if(NOT line MATCHES "^([^ \t]+)[ \t]+([^ \t]+)[ \t]+([^ \t].*)$")
    message(FATAL_ERROR "${IMPORTS}: not \"DLL function reason\": ${line}")
  endif()
  string(TOLOWER "${CMAKE_MATCH_1}" dll)
  list(APPEND listed "${dll}/${CMAKE_MATCH_2}")
endforeach()

# The import tables: "DLL Name: X", then one line per function,
# "<address> <hint> <name>", up to the next section of the dump.
if(NOT dump MATCHES "The Import Tables[^\n]*\n(.*)")
  message(FATAL_ERROR "no import tables in ${PROGRAM}")
endif()
string(REGEX REPLACE "\n\n[A-Z][^\n]*\n.*" "" table "${CMAKE_MATCH_1}")
string(REPLACE "\n" ";" table "${table}")
set(allowed kernel32.dll msvcrt.dll psapi.dll advapi32.dll)
set(dll "")
set(count 0)
foreach(line IN LISTS table)
  if(line MATCHES "DLL Name: (.+)$")
    string(STRIP "${CMAKE_MATCH_1}" dll_name)
    string(TOLOWER "${dll_name}" dll)
    if(NOT dll IN_LIST allowed)
      list(APPEND problems
           "it imports ${dll_name}, which is not one of KERNEL32.dll, msvcrt.dll, PSAPI.DLL and ADVAPI32.dll")
    endif()
  elseif(dll AND line MATCHES "^\t[0-9a-fA-F]+\t +[0-9]+ +(.+)$")
    string(STRIP "${CMAKE_MATCH_1}" function)
    math(EXPR count "${count} + 1")
    if(NOT "${dll}/${function}" IN_LIST listed)
      list(APPEND problems
           "it imports ${dll_name} ${function}, which is not on ${IMPORTS}")
    endif()
  endif()
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "no imported functions found in ${PROGRAM}")
endif()

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "${PROGRAM} may not start on ${oldest}:\n  ${text}")
endif()
message(STATUS "${PROGRAM}: console subsystem, operating system version "
               "${OSystem_version}, subsystem version ${Subsystem_version} "
               "(at most ${ceiling}), ${count} imported functions, all listed")
