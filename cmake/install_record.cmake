# Runs last in `cmake --install`. Makes the install match this build exactly: files that an
# earlier install recorded and this one did not install are removed, and so is anything in
# the shader folder that this install did not put there (the programs build whatever the
# folder holds by name, so a stale file is never harmless). Then it records this install's
# files, relative to the prefix, for the uninstaller.
# Set by the install code before it: SAND_DATA_DIR, SAND_RECORD (both relative to the prefix).
set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(record "${root}/${SAND_RECORD}")

set(installed)
foreach(file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
  file(RELATIVE_PATH relative "${root}" "${file}")
  list(APPEND installed "${relative}")
endforeach()

set(stale)
if(EXISTS "${record}")
  file(STRINGS "${record}" previous)
  foreach(relative IN LISTS previous)
    # A record is only trusted for paths inside the prefix.
    if(relative MATCHES "^/|(^|/)\\.\\.(/|$)")
      continue()
    endif()
    list(FIND installed "${relative}" at)
    if(at EQUAL -1)
      list(APPEND stale "${relative}")
    endif()
  endforeach()
endif()
file(GLOB shaders_now RELATIVE "${root}" "${root}/${SAND_DATA_DIR}/shaders/*")
foreach(relative IN LISTS shaders_now)
  list(FIND installed "${relative}" at)
  if(at EQUAL -1)
    list(APPEND stale "${relative}")
  endif()
endforeach()
list(REMOVE_DUPLICATES stale)
foreach(relative IN LISTS stale)
  if(EXISTS "${root}/${relative}" OR IS_SYMLINK "${root}/${relative}")
    message(STATUS "Removing stale: ${root}/${relative}")
    file(REMOVE_RECURSE "${root}/${relative}")
  endif()
endforeach()

list(JOIN installed "\n" lines)
file(WRITE "${record}" "${lines}\n")
message(STATUS "Recorded: ${record}")
