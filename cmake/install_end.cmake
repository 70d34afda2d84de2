# The last step of `cmake --install` (cmake/uninstaller.cmake adds it after every other
# install rule); install_begin.cmake is the first.
#
# In the trial install it only writes down which files the install put where. In a full
# install it removes the files that the earlier install recorded and this one did not put
# there again, and records this install's files and the folders it created, for the
# uninstaller. Nothing else in the prefix is touched: a file that no install recorded stays,
# wherever it is (the programs open their shaders by name, so an extra file beside them is
# never read).
#
# Set by the install code and install_begin.cmake before it: SAND_RECORD, SAND_UNINSTALLER,
# SAND_UNINSTALL_TEMPLATE, SAND_PLAN_FILE (in the trial only), SAND_RECORDING,
# SAND_EARLIER_FILES, SAND_DIRS, SAND_EARLIER_SKIPPED.

# `cmake --install` runs with no policy set; this file is written for these.
cmake_policy(VERSION 3.20)

include(${CMAKE_CURRENT_LIST_DIR}/install_record.cmake)

function(sand_install_end)
  # The manifest lists the installed files under the prefix, without DESTDIR.
  set(installed)
  foreach(path IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
    file(RELATIVE_PATH relative "${CMAKE_INSTALL_PREFIX}" "${path}")
    list(APPEND installed "${relative}")
  endforeach()
  if(DEFINED SAND_PLAN_FILE)
    list(JOIN installed "\n" text)
    file(WRITE "${SAND_PLAN_FILE}" "${text}\n")
    return()
  endif()
  if(NOT SAND_RECORDING)
    return()
  endif()
  set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
  list(APPEND installed "${SAND_UNINSTALLER}")
  list(REMOVE_DUPLICATES installed)

  set(skipped "${SAND_EARLIER_SKIPPED}")
  foreach(relative IN LISTS SAND_EARLIER_FILES)
    list(FIND installed "${relative}" at)
    if(NOT at EQUAL -1)
      continue()
    endif()
    set(path "${root}/${relative}")
    if(IS_DIRECTORY "${path}")
      string(APPEND skipped " '${relative}'")
    elseif(EXISTS "${path}" OR IS_SYMLINK "${path}")
      message(STATUS "Removing stale: ${path}")
      file(REMOVE "${path}")
    endif()
  endforeach()

  set(dirs)
  foreach(dir IN LISTS SAND_DIRS)
    if(IS_DIRECTORY "${root}/${dir}" AND NOT IS_SYMLINK "${root}/${dir}")
      list(APPEND dirs "${dir}")
    endif()
  endforeach()
  sand_record_write("${root}" "${installed}" "${dirs}")
  message(STATUS "Installing: ${root}/${SAND_UNINSTALLER}")
  message(STATUS "Recorded: ${root}/${SAND_RECORD}")
  string(STRIP "${skipped}" skipped)
  if(NOT skipped STREQUAL "")
    message(STATUS "Left alone, as no files of this install: the earlier record's ${skipped}")
  endif()
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_PREFIX}/${SAND_UNINSTALLER}"
    "${CMAKE_INSTALL_PREFIX}/${SAND_RECORD}")
  set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
endfunction()

sand_install_end()
