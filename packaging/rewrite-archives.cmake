# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT

# CPack post-build script: writes each archive CPack made anew with
# write-archive.py, so that its bytes depend on the files alone. CPack adds
# files in the order the file system lists them, with the builder's owner
# ids and the files' own times.
if(NOT CPACK_DEMOS_PYTHON)
  message(FATAL_ERROR "python3 is needed to write the archive (Debian: python3)")
endif()
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  # Run without scripts/package: the time of the build's configuration.
  set(ENV{SOURCE_DATE_EPOCH} "${CPACK_DEMOS_SOURCE_DATE_EPOCH}")
endif()
foreach(archive IN LISTS CPACK_PACKAGE_FILES)
  execute_process(COMMAND "${CPACK_DEMOS_PYTHON}" "${CPACK_DEMOS_WRITER}" rewrite "${archive}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
