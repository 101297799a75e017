# Libraries come from Debian packages. A missing one stops configuration with the name of the
# package that provides it, so that a fresh machine knows what to install (tools/install-deps.sh
# installs them all).

# find_package(<name> <arguments>...), or stop naming <debian_package>.
macro(corvane_find_package name debian_package)
  find_package(${name} ${ARGN} QUIET)
  if(NOT ${name}_FOUND)
    message(FATAL_ERROR "${name} was not found: install the Debian package ${debian_package} "
                        "(apt-get install ${debian_package}, or tools/install-deps.sh)")
  endif()
endmacro()

# The cross build finds no host packages and takes header-only libraries straight from the host's
# include folder: stop naming <debian_package> when <path> is not there.
function(corvane_require_host_path path debian_package)
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "${path} is missing: install the Debian package ${debian_package} "
                        "(apt-get install ${debian_package}, or tools/install-deps.sh)")
  endif()
endfunction()

# find_program(<variable> <program>), or stop naming <debian_package>. The programs run on the
# build host, in the cross build too.
function(corvane_find_program variable program debian_package)
  find_program(${variable} ${program})
  if(NOT ${variable})
    message(FATAL_ERROR "${program} was not found: install the Debian package ${debian_package} "
                        "(apt-get install ${debian_package}, or tools/install-deps.sh)")
  endif()
endfunction()

# pkg_check_modules(<prefix> IMPORTED_TARGET <module>), or stop naming <debian_package> and
# pkg-config; the library is then PkgConfig::<prefix>. `extra` is added to the message (another
# way out, where there is one).
function(corvane_pkg_config prefix module debian_package)
  set(extra "${ARGN}")
  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND)
    pkg_check_modules(${prefix} QUIET IMPORTED_TARGET GLOBAL ${module})
  endif()
  if(NOT ${prefix}_FOUND)
    message(FATAL_ERROR "${module} was not found: install the Debian packages ${debian_package} "
                        "and pkg-config (apt-get install ${debian_package} pkg-config, or "
                        "tools/install-deps.sh)${extra}")
  endif()
endfunction()
