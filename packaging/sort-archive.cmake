# CPack post-build script: writes each archive CPack made again, with its
# entries in sorted order.
#
# CPack adds files in the order the file system lists them, which differs
# from one folder to another; sorted, the same files give the same archive.
# With SOURCE_DATE_EPOCH set, `cmake -E tar` gives every entry that time and
# no other (a ZIP entry would also carry the unpacked file's change time with
# --mtime), and gzip's own header none. Only files are listed, so that a
# folder is not added again with its contents in the file system's order;
# unpacking creates the folders.

foreach(archive IN LISTS CPACK_PACKAGE_FILES)
  set(unpacked "${CPACK_TOPLEVEL_DIRECTORY}/sorting")
  file(REMOVE_RECURSE "${unpacked}")
  file(MAKE_DIRECTORY "${unpacked}")
  execute_process(COMMAND "${CPACK_DEMOS_CMAKE_COMMAND}" -E tar xf "${archive}" WORKING_DIRECTORY "${unpacked}"
                  COMMAND_ERROR_IS_FATAL ANY)
  file(GLOB_RECURSE entries RELATIVE "${unpacked}" "${unpacked}/*")
  list(SORT entries)

  if(archive MATCHES "\\.zip$")
    set(mode cf)
    set(options --format=zip)
  else()
    set(mode czf)
    set(options "")
  endif()

  file(REMOVE "${archive}")
  execute_process(COMMAND "${CPACK_DEMOS_CMAKE_COMMAND}" -E tar ${mode} "${archive}" ${options} -- ${entries}
                  WORKING_DIRECTORY "${unpacked}" COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${unpacked}")
endforeach()
