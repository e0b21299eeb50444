# Finds what the Python module needs (see python/CMakeLists.txt) and sets KELVO_PYTHON: on by
# default when the interpreter and pybind11 are found, off in a cross build.
set(_kelvo_default_python "")
if(EXISTS /usr/bin/python3)
  set(_kelvo_default_python /usr/bin/python3)
endif()
set(KELVO_PYTHON_EXECUTABLE "${_kelvo_default_python}" CACHE FILEPATH
    "The Python interpreter the module kelvo is built for and tested with (default: Debian's /usr/bin/python3)")

set(_kelvo_python_found OFF)
if(NOT CMAKE_CROSSCOMPILING AND NOT WIN32)
  if(KELVO_PYTHON_EXECUTABLE)
    set(Python_EXECUTABLE ${KELVO_PYTHON_EXECUTABLE})
  endif()
  find_package(Python 3.8 COMPONENTS Interpreter Development.Module QUIET)
  if(Python_FOUND)
    # Debian's pybind11 lies under /usr/lib/cmake; another interpreter's pip-installed one says
    # where it is.
    execute_process(COMMAND ${Python_EXECUTABLE} -c "import pybind11; print(pybind11.get_cmake_dir())"
                    OUTPUT_VARIABLE _kelvo_pybind11_dir OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    find_package(pybind11 2.6 CONFIG QUIET HINTS ${_kelvo_pybind11_dir})
    if(pybind11_FOUND)
      set(_kelvo_python_found ON)
    endif()
  endif()
endif()
option(KELVO_PYTHON "Build the Python module kelvo (on when pybind11 is found for KELVO_PYTHON_EXECUTABLE)"
       ${_kelvo_python_found})

if(KELVO_PYTHON)
  if(NOT _kelvo_python_found)
    message(FATAL_ERROR "KELVO_PYTHON is on, but no Python with pybind11 was found for "
                        "KELVO_PYTHON_EXECUTABLE='${KELVO_PYTHON_EXECUTABLE}' (on Debian: apt-get install "
                        "python3-dev pybind11-dev python3-pybind11)")
  endif()
  # Where the interpreter installs packages, relative to its prefix: Debian's interpreter puts
  # them under /usr/local/lib/python3.X/dist-packages, so under PREFIX/lib/python3.X/dist-packages.
  execute_process(
    COMMAND ${Python_EXECUTABLE} -c
      "import os, sysconfig\nscheme = sysconfig.get_default_scheme() if hasattr(sysconfig, 'get_default_scheme') else ''\nbase = sysconfig.get_config_var('platbase')\nif scheme == 'posix_local':\n    base = os.path.join(base, 'local')\nprint(os.path.relpath(sysconfig.get_path('platlib'), base))"
    OUTPUT_VARIABLE _kelvo_site OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _kelvo_site_status)
  if(NOT _kelvo_site_status EQUAL 0 OR _kelvo_site STREQUAL "")
    message(FATAL_ERROR "cannot ask ${Python_EXECUTABLE} where its packages go")
  endif()
  set(KELVO_PYTHON_INSTALL_DIR "${_kelvo_site}" CACHE PATH
      "Where the Python package kelvo is installed, relative to the install prefix")
  message(STATUS "Python module kelvo: for ${Python_EXECUTABLE}, installed into PREFIX/${KELVO_PYTHON_INSTALL_DIR}")
endif()
