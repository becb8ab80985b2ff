# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT

# Runs scripts/fetch-source on an apt configuration of its own that holds
# Debian's archive both ways, a one-line entry in sources.list and a deb822
# stanza in a .sources file (with an entry of another archive beside each),
# in a checkout whose build folder holds the malformed file an earlier
# version left (one-line entries in a .sources file). The archive's address
# refuses every connection, so that nothing is fetched: apt must read both
# entries (its update tries each) and find no malformed file, the one-line
# entry must be a deb-src line of a .list file and the stanza a deb-src
# stanza of a .sources file, and the other archives left out.
#
#   cmake -DSOURCE_DIR=<checkout> -DWORK_DIR=<dir> -P check_fetch_source.cmake

cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK_DIR}")
set(etc "${WORK_DIR}/etc/apt")
set(checkout "${WORK_DIR}/checkout")
set(kept "${checkout}/build/apt-source/sources.list.d")
# Port 9 of the machine itself: a connection there is refused at once.
set(archive "http://127.0.0.1:9")
file(WRITE "${etc}/sources.list" "deb ${archive}/debian bookworm main\ndeb ${archive}/other bookworm main\n")
file(WRITE "${etc}/sources.list.d/debian.sources"
     "Types: deb\nURIs: ${archive}/debian-security\nSuites: bookworm-security\nComponents: main\n"
     "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg\n\n"
     "Types: deb\nURIs: ${archive}/elsewhere\nSuites: stable\nComponents: main\n")
file(WRITE "${kept}/debian-source.sources" "deb-src ${archive}/debian bookworm main\n\n")
file(COPY "${SOURCE_DIR}/scripts/fetch-source" DESTINATION "${checkout}/scripts")
# A refused connection tried once, not again after a pause.
file(WRITE "${WORK_DIR}/apt.conf" "Acquire::Retries \"0\";\n")

execute_process(COMMAND "${CMAKE_COMMAND}" -E env "DEMOS_APT_ETC=${etc}" "APT_CONFIG=${WORK_DIR}/apt.conf"
                        "${checkout}/scripts/fetch-source" glibc 0
                        "${WORK_DIR}/out"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err INPUT_FILE /dev/null)
set(log "")
if(EXISTS "${checkout}/build/apt-source/update.log")
  file(READ "${checkout}/build/apt-source/update.log" log)
endif()
set(said "${out}${err}${log}")
if(status EQUAL 0)
  message(FATAL_ERROR "scripts/fetch-source fetched from an archive that refuses every connection:\n${said}")
endif()
string(FIND "${said}" "alformed" malformed)
string(FIND "${log}" "127.0.0.1:9/debian bookworm" tried_lines)
string(FIND "${log}" "127.0.0.1:9/debian-security bookworm-security" tried_stanza)
if(NOT malformed EQUAL -1 OR tried_lines EQUAL -1 OR tried_stanza EQUAL -1)
  message(FATAL_ERROR "apt did not read both entries as written for it:\n${said}")
endif()
file(READ "${kept}/debian-source.list" lines)
file(READ "${kept}/debian-source.sources" stanzas)
if(NOT lines STREQUAL "deb-src ${archive}/debian bookworm main\n")
  message(FATAL_ERROR "the one-line entries are written as:\n${lines}")
endif()
if(NOT stanzas MATCHES "^Types: deb-src\nURIs: ${archive}/debian-security\n" OR stanzas MATCHES "elsewhere|deb-src ")
  message(FATAL_ERROR "the stanzas are written as:\n${stanzas}")
endif()
