# The first step of a full `cmake --install` (cmake/install.cmake adds it before every other
# install rule); install_end.cmake is the last.
#
# Before anything goes into the prefix, this runs the same install into a private folder of
# its own. That trial shows whether the build can install at all (an unbuilt program stops
# the install here, with nothing installed) and which files the install puts where. From it,
# this step notes which folders of the install do not exist yet (the uninstaller removes
# those once empty, and no others), checks that the prefix can be written, and writes the
# uninstaller and a record of every file that this install or the one before may leave
# behind, so that an install that stops part way leaves nothing the uninstaller cannot
# remove.
#
# Set by the install code before it: SAND_BUILD_DIR, SAND_RECORD, SAND_UNINSTALLER,
# SAND_UNINSTALL_TEMPLATE, SAND_OWN_DIRS (paths relative to the prefix). Leaves for
# install_end.cmake: SAND_RECORDING, SAND_EARLIER_FILES, SAND_DIRS, SAND_EARLIER_SKIPPED;
# and SAND_INSTALL_STOP, what to do when the install cannot go on, which the install code
# after this step stops with (there, at the top of the install script, CMake prints the
# message with no call stack after it, so that it ends the output).

# `cmake --install` runs with no policy set; this file is written for these.
cmake_policy(VERSION 3.20)

include(${CMAKE_CURRENT_LIST_DIR}/install_record.cmake)

# sand_install_trial_remove(FOLDER): removes the trial install's own folder, file by file
# (links as links), then each emptied folder.
function(sand_install_trial_remove stage)
  file(GLOB_RECURSE entries LIST_DIRECTORIES true "${stage}/*")
  set(dirs)
  foreach(entry IN LISTS entries)
    if(IS_DIRECTORY "${entry}" AND NOT IS_SYMLINK "${entry}")
      list(APPEND dirs "${entry}")
    else()
      file(REMOVE "${entry}")
    endif()
  endforeach()
  sand_record_deepest_first(dirs)
  execute_process(COMMAND rmdir -- ${dirs} "${stage}" OUTPUT_QUIET ERROR_QUIET)
  if(EXISTS "${stage}")
    message(STATUS "Could not remove the trial install's folder: ${stage}")
  endif()
endfunction()

# sand_install_trial(PLANNED): runs this install with DESTDIR set to a private folder and
# sets PLANNED in the caller to the files it installs, relative to the prefix; sets
# SAND_INSTALL_STOP in the caller instead if it failed.
function(sand_install_trial planned)
  set(tmp "$ENV{TMPDIR}")
  if(tmp STREQUAL "")
    set(tmp /tmp)
  endif()
  execute_process(COMMAND mktemp -d "${tmp}/falling-sand-install.XXXXXX"
    RESULT_VARIABLE status OUTPUT_VARIABLE stage ERROR_VARIABLE error OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0)
    message(NOTICE "${error}")
    set(SAND_INSTALL_STOP "Nothing was installed: no folder for a trial install in ${tmp} (set TMPDIR to one)."
      PARENT_SCOPE)
    return()
  endif()
  set(args "-DSAND_PLAN_FILE=${stage}/plan" "-DCMAKE_INSTALL_PREFIX=${CMAKE_INSTALL_PREFIX}"
    "-DCMAKE_INSTALL_CONFIG_NAME=${CMAKE_INSTALL_CONFIG_NAME}")
  if(DEFINED CMAKE_INSTALL_DO_STRIP)
    list(APPEND args "-DCMAKE_INSTALL_DO_STRIP=${CMAKE_INSTALL_DO_STRIP}")
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env "DESTDIR=${stage}/root"
      ${CMAKE_COMMAND} ${args} -P "${SAND_BUILD_DIR}/cmake_install.cmake"
    WORKING_DIRECTORY "${SAND_BUILD_DIR}"
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(status EQUAL 0 AND EXISTS "${stage}/plan")
    sand_record_lines("${stage}/plan" lines)
  endif()
  sand_install_trial_remove("${stage}")
  if(NOT status EQUAL 0 OR NOT DEFINED lines)
    # The trial's own error, without its list of copied files.
    string(REGEX REPLACE "-- [^\n]*\n" "" output "${output}")
    message(NOTICE "${output}install: this build cannot install yet (see above)")
    set(SAND_INSTALL_STOP "Nothing was installed. Build first (cmake --build ${SAND_BUILD_DIR}), then install again."
      PARENT_SCOPE)
    return()
  endif()
  set(files)
  foreach(line IN LISTS lines)
    if(line STREQUAL "")
      continue()
    endif()
    sand_record_valid("${line}" ok)
    if(NOT ok)
      sand_record_shown("${line}" shown)
      message(NOTICE "install: ${shown} is outside the prefix, or has characters other than letters, digits and ._+@-")
      set(SAND_INSTALL_STOP "Nothing was installed: the install record cannot name ${shown}." PARENT_SCOPE)
      return()
    endif()
    list(APPEND files "${line}")
  endforeach()
  set(${planned} "${files}" PARENT_SCOPE)
endfunction()

# sand_install_unwritable(ROOT FOLDERS OUT): OUT is the first folder, of FOLDERS under ROOT,
# in which the install cannot create or replace what it must; empty if there is none. A
# folder that does not exist yet counts as the nearest one above it that does.
function(sand_install_unwritable root folders out)
  set(checked)
  foreach(dir IN LISTS folders)
    set(path "${root}/${dir}")
    while(NOT EXISTS "${path}" AND NOT path STREQUAL "/")
      get_filename_component(path "${path}" DIRECTORY)
    endwhile()
    list(APPEND checked "${path}")
  endforeach()
  list(REMOVE_DUPLICATES checked)
  execute_process(COMMAND sh -c "for dir do test -w \"$dir\" || { echo \"$dir\"; exit 0; }; done" sh ${checked}
    OUTPUT_VARIABLE first OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(${out} "${first}" PARENT_SCOPE)
endfunction()

function(sand_install_begin)
  if(DEFINED SAND_PLAN_FILE)
    return()  # the trial install itself
  endif()
  set(SAND_RECORDING OFF PARENT_SCOPE)
  if(CMAKE_INSTALL_COMPONENT)
    message(STATUS "No install record: only a full install keeps one (this one is of \"${CMAKE_INSTALL_COMPONENT}\")")
    return()
  endif()
  # The record holds paths relative to the prefix, so the prefix must be a full path; one
  # given relative to the current folder is taken as such, as file(INSTALL) would.
  if(NOT IS_ABSOLUTE "${CMAKE_INSTALL_PREFIX}")
    get_filename_component(prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
    set(CMAKE_INSTALL_PREFIX "${prefix}")
    set(CMAKE_INSTALL_PREFIX "${prefix}" PARENT_SCOPE)
  endif()
  set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")

  # cmake --install writes its manifest into the build folder as whoever installs; after a
  # `sudo cmake --install` that is root's file, which a user's install could not write. The
  # build folder is the user's, so the file can go; this install writes its own.
  set(manifest "${SAND_BUILD_DIR}/install_manifest.txt")
  if(EXISTS "${manifest}" OR IS_SYMLINK "${manifest}")
    execute_process(COMMAND test -w "${manifest}" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(STATUS "Removing the manifest of an earlier install, which this user cannot write: ${manifest}")
      file(REMOVE "${manifest}")
    endif()
  endif()

  sand_install_trial(planned)
  if(SAND_INSTALL_STOP)
    set(SAND_INSTALL_STOP "${SAND_INSTALL_STOP}" PARENT_SCOPE)
    return()
  endif()
  list(APPEND planned "${SAND_UNINSTALLER}")
  sand_record_folders(${planned} "${SAND_RECORD}")
  set(folders ${SAND_FOLDERS})
  set(holding ${SAND_FILE_FOLDERS})

  sand_install_unwritable("${root}" "${holding}" unwritable)
  if(NOT unwritable STREQUAL "")
    set(SAND_INSTALL_STOP "Nothing was installed: ${unwritable} is not writable; install there with sudo."
      PARENT_SCOPE)
    return()
  endif()

  # The folders that this install will create.
  set(dirs)
  foreach(dir IN LISTS folders)
    if(NOT EXISTS "${root}/${dir}" AND NOT IS_SYMLINK "${root}/${dir}")
      list(APPEND dirs "${dir}")
    endif()
  endforeach()

  # What an earlier install recorded: its files go unless this install puts them there
  # again, and the folders it created count as created by this one.
  set(earlier_files)
  set(skipped "")
  set(record "${root}/${SAND_RECORD}")
  if(EXISTS "${record}" AND NOT IS_DIRECTORY "${record}")
    sand_record_read("${record}" "${folders}" "${SAND_OWN_DIRS}" "${planned}")
    set(earlier_files ${SAND_RECORD_FILES})
    set(skipped "${SAND_RECORD_SKIPPED}")
    set(earlier_dirs ${SAND_RECORD_DIRS})
    if(NOT SAND_RECORD_HAS_DIRS)
      # Older installs recorded no folders; their uninstaller removed the project's own.
      list(APPEND earlier_dirs ${SAND_OWN_DIRS})
    endif()
    foreach(dir IN LISTS earlier_dirs)
      if(IS_DIRECTORY "${root}/${dir}" AND NOT IS_SYMLINK "${root}/${dir}")
        list(APPEND dirs "${dir}")
      endif()
    endforeach()
    list(REMOVE_DUPLICATES dirs)
  endif()

  # Written before any other file, so that the uninstaller can remove whatever part of this
  # install is in place if it stops part way. install_end.cmake rewrites both.
  set(files ${earlier_files} ${planned})
  list(REMOVE_DUPLICATES files)
  sand_record_write("${root}" "${files}" "${dirs}")

  set(SAND_RECORDING ON PARENT_SCOPE)
  set(SAND_EARLIER_FILES "${earlier_files}" PARENT_SCOPE)
  set(SAND_EARLIER_SKIPPED "${skipped}" PARENT_SCOPE)
  set(SAND_DIRS "${dirs}" PARENT_SCOPE)
endfunction()

sand_install_begin()
