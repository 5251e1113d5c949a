# Hardening of the binaries an operator installs: fortified libc calls, stack protector and
# stack-clash probes, control-flow protection on x86, format-string checks, position-independent
# executables, and a read-only relocation table resolved at start (relro, bindnow).
#
# On Debian the flags come from dpkg-buildflags, so the package follows the distribution's
# policy as it changes; elsewhere, or for what it leaves out, from the list below. Only the
# hardening is taken from it: the build type keeps its own optimisation and debug level, and
# its source path mapping (tied to the folder cmake runs in) is left out.
#
# The sanitizer build (scripts/sanitize.sh puts -fsanitize in CMAKE_CXX_FLAGS) gets no
# _FORTIFY_SOURCE: the checked libc variants would bypass the sanitizers' own checks of the
# same calls. The fuzz build (SORVAK_FUZZ) chooses its instrumentation itself and gets none of
# this.
include(CheckCXXCompilerFlag)
include(CheckPIESupported)

option(SORVAK_HARDENING "Build with the distribution's hardening flags" ON)
option(SORVAK_WERROR "Treat compiler warnings in the project's own code as errors" OFF)

if(SORVAK_WERROR)
  add_compile_options(-Werror)
endif()

if(NOT SORVAK_HARDENING OR SORVAK_FUZZ)
  return()
endif()

set(sorvak_hardening_compile)
set(sorvak_hardening_link)
set(sorvak_fortify -D_FORTIFY_SOURCE=2)

find_program(DPKG_BUILDFLAGS dpkg-buildflags)
if(DPKG_BUILDFLAGS)
  # +all first, so a DEB_BUILD_MAINT_OPTIONS of the caller's can still turn a feature off.
  set(maint_options "hardening=+all $ENV{DEB_BUILD_MAINT_OPTIONS}")
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env "DEB_BUILD_MAINT_OPTIONS=${maint_options}"
        ${DPKG_BUILDFLAGS} --get ${kind}
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      continue()
    endif()
    separate_arguments(flags UNIX_COMMAND "${flags}")
    foreach(flag IN LISTS flags)
      if(flag MATCHES "^-O|^-g|^-f(file|debug|macro)-prefix-map=")
        continue()
      elseif(flag MATCHES "^-D_FORTIFY_SOURCE")
        set(sorvak_fortify ${flag})
      elseif(kind STREQUAL "LDFLAGS")
        list(APPEND sorvak_hardening_link ${flag})
      else()
        list(APPEND sorvak_hardening_compile ${flag})
      endif()
    endforeach()
  endforeach()
endif()

# What every build gets, whatever dpkg-buildflags gave: older versions leave out the stack-clash
# probes and the control-flow protection.
set(baseline -fstack-protector-strong -fstack-clash-protection -Wformat -Werror=format-security)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  list(APPEND baseline -fcf-protection)
endif()
foreach(flag IN LISTS baseline)
  if(flag IN_LIST sorvak_hardening_compile)
    continue()
  endif()
  string(MAKE_C_IDENTIFIER "SORVAK_CXX_HAS${flag}" supported)
  check_cxx_compiler_flag(${flag} ${supported})
  if(${supported})
    list(APPEND sorvak_hardening_compile ${flag})
  endif()
endforeach()
foreach(flag -Wl,-z,relro -Wl,-z,now)
  if(NOT flag IN_LIST sorvak_hardening_link)
    list(APPEND sorvak_hardening_link ${flag})
  endif()
endforeach()

add_compile_options(${sorvak_hardening_compile})
add_link_options(${sorvak_hardening_link})

# Fortified calls need the optimiser to know the object sizes: none in a Debug build.
if(NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  # -U first: a compiler that defines the macro itself would otherwise warn of a redefinition.
  add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE>"
    "$<$<NOT:$<CONFIG:Debug>>:${sorvak_fortify}>")
endif()

set(CMAKE_POSITION_INDEPENDENT_CODE ON)
check_pie_supported(OUTPUT_VARIABLE pie_output LANGUAGES CXX)
if(NOT CMAKE_CXX_LINK_PIE_SUPPORTED)
  message(WARNING "The linker cannot make position-independent executables: ${pie_output}")
endif()

list(JOIN sorvak_hardening_compile " " shown_compile)
list(JOIN sorvak_hardening_link " " shown_link)
message(STATUS "Hardening: ${shown_compile}; linker: ${shown_link}")
