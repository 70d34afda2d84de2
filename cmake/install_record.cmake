# The install record and the uninstaller, as the first and the last install step
# (install_begin.cmake, install_end.cmake) read and write them.
#
# The record, share/falling-sand/installed-files, has one path a line, relative to the
# prefix: each file the install put there, then each folder it created, with a trailing
# "/". A record may be damaged or edited by hand, so an entry counts only if it is a plain
# relative path (letters, digits and "._+@-" in its names, no empty, "." or ".." part) and
# belongs to this install: a file entry is one of the files it puts there, or lies in one of
# the project's own folders (share/falling-sand, libexec/falling-sand, ...), never merely
# in a shared one such as bin/; a folder entry is one of its folders. Those lists come from
# the install itself, never from the record, and are written into the uninstaller too. Nothing here removes a folder other
# than an empty one that the install created.

# `cmake --install` runs with no policy set; this file is written for these.
cmake_policy(VERSION 3.20)

# sand_record_valid(PATH OUT): OUT is TRUE if PATH is a plain relative path as above.
function(sand_record_valid path out)
  if(path MATCHES "^[A-Za-z0-9._+@/-]+$" AND NOT "/${path}/" MATCHES "//|/\\.\\.?/")
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# sand_record_folders(FILES... ) sets SAND_FILE_FOLDERS (the folders that hold the files)
# and SAND_FOLDERS (those and every folder above them, up to but not the prefix) in the
# caller, all relative to the prefix.
function(sand_record_folders)
  set(holding)
  set(all)
  foreach(file IN LISTS ARGN)
    get_filename_component(dir "${file}" DIRECTORY)
    if(NOT dir STREQUAL "")
      list(APPEND holding "${dir}")
    endif()
    while(NOT dir STREQUAL "" AND NOT dir STREQUAL "/")
      list(APPEND all "${dir}")
      get_filename_component(dir "${dir}" DIRECTORY)
    endwhile()
  endforeach()
  list(REMOVE_DUPLICATES holding)
  list(REMOVE_DUPLICATES all)
  set(SAND_FILE_FOLDERS "${holding}" PARENT_SCOPE)
  set(SAND_FOLDERS "${all}" PARENT_SCOPE)
endfunction()

# sand_record_deepest_first(LIST_VAR): sorts the folders in LIST_VAR so that each comes
# before the folders above it (a folder's path is longer than its parent's).
function(sand_record_deepest_first var)
  set(keyed)
  foreach(dir IN LISTS ${var})
    string(LENGTH "${dir}" length)
    math(EXPR key "100000 + ${length}")
    list(APPEND keyed "${key}:${dir}")
  endforeach()
  list(SORT keyed)
  list(REVERSE keyed)
  list(TRANSFORM keyed REPLACE "^[0-9]+:" "")
  set(${var} "${keyed}" PARENT_SCOPE)
endfunction()

# sand_record_marks(TEXT OUT BACK): CMake's lists cannot hold "\\", ";", "[" or "]", and no
# valid entry has them: each is swapped for a control character while a record is read, and
# swapped back (BACK true) to name a line as it was in the file.
function(sand_record_marks text out back)
  set(code 1)
  foreach(char "\\" ";" "[" "]")
    string(ASCII ${code} mark)
    if(back)
      string(REPLACE "${mark}" "${char}" text "${text}")
    else()
      string(REPLACE "${char}" "${mark}" text "${text}")
    endif()
    math(EXPR code "${code} + 1")
  endforeach()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# sand_record_lines(FILE OUT): the lines of FILE as a list, marked (sand_record_marks).
function(sand_record_lines file out)
  file(READ "${file}" text)
  sand_record_marks("${text}" text OFF)
  string(REPLACE "\n" ";" lines "${text}")
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

# sand_record_shown(LINE OUT): LINE as it was in the file, quoted, to name it in a message.
function(sand_record_shown line out)
  sand_record_marks("${line}" line ON)
  set(${out} "'${line}'" PARENT_SCOPE)
endfunction()

# sand_record_read(FILE FOLDERS OWN PLANNED): reads a record against this install's folders
# (FOLDERS), the project's own folders (OWN) and this install's files (PLANNED), and sets in the caller SAND_RECORD_FILES and SAND_RECORD_DIRS (the entries that
# count), SAND_RECORD_SKIPPED (the others, quoted, as one line of text) and
# SAND_RECORD_HAS_DIRS (TRUE if the record lists any folder, as records of older installs
# do not).
function(sand_record_read record folders own planned)
  sand_record_lines("${record}" lines)
  set(files)
  set(dirs)
  set(skipped "")
  set(has_dirs FALSE)
  foreach(line IN LISTS lines)
    if(line STREQUAL "")
      continue()
    endif()
    set(entry "${line}")
    set(is_dir FALSE)
    if(entry MATCHES "^(.+)/$")
      set(entry "${CMAKE_MATCH_1}")
      set(is_dir TRUE)
      set(has_dirs TRUE)
    endif()
    sand_record_valid("${entry}" ok)
    set(at -1)
    if(ok AND is_dir)
      list(FIND folders "${entry}" at)
    elseif(ok)
      list(FIND planned "${entry}" at)
      if(at EQUAL -1)
        get_filename_component(dir "${entry}" DIRECTORY)
        list(FIND own "${dir}" at)
      endif()
    endif()
    if(at EQUAL -1)
      sand_record_shown("${line}" shown)
      string(APPEND skipped " ${shown}")
    elseif(is_dir)
      list(APPEND dirs "${entry}")
    else()
      list(APPEND files "${entry}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES files)
  list(REMOVE_DUPLICATES dirs)
  string(STRIP "${skipped}" skipped)
  set(SAND_RECORD_FILES "${files}" PARENT_SCOPE)
  set(SAND_RECORD_DIRS "${dirs}" PARENT_SCOPE)
  set(SAND_RECORD_SKIPPED "${skipped}" PARENT_SCOPE)
  set(SAND_RECORD_HAS_DIRS ${has_dirs} PARENT_SCOPE)
endfunction()

# sand_record_replace(PATH): PATH is about to be written. A link there goes first, so that
# the write lands in the prefix and not wherever the link points.
function(sand_record_replace path)
  if(IS_SYMLINK "${path}")
    file(REMOVE "${path}")
  endif()
endfunction()

# sand_record_write(ROOT FILES DIRS): writes the record under ROOT (the prefix, with
# DESTDIR in front) and the uninstaller beside it, which carries this install's files and
# folders (FILES, paths relative to the prefix, and the folders above them). Set before: SAND_RECORD, SAND_UNINSTALLER,
# SAND_UNINSTALL_TEMPLATE.
function(sand_record_write root files dirs)
  sand_record_folders(${files} "${SAND_RECORD}")
  list(JOIN SAND_FOLDERS "\n" folders)
  list(JOIN files "\n" own_files)
  file(READ "${SAND_UNINSTALL_TEMPLATE}" script)
  string(REPLACE "@FOLDERS@" "${folders}" script "${script}")
  string(REPLACE "@FILES@" "${own_files}" script "${script}")
  get_filename_component(data_dir "${root}/${SAND_RECORD}" DIRECTORY)
  file(MAKE_DIRECTORY "${data_dir}")
  sand_record_replace("${root}/${SAND_UNINSTALLER}")
  file(WRITE "${root}/${SAND_UNINSTALLER}" "${script}")
  file(CHMOD "${root}/${SAND_UNINSTALLER}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
    GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

  set(deepest ${dirs})
  sand_record_deepest_first(deepest)
  set(lines ${files})
  foreach(dir IN LISTS deepest)
    list(APPEND lines "${dir}/")
  endforeach()
  list(JOIN lines "\n" text)
  sand_record_replace("${root}/${SAND_RECORD}")
  file(WRITE "${root}/${SAND_RECORD}" "${text}\n")
endfunction()
