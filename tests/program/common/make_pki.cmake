# cmake -DDIR=<folder> [-DBUILD=<build folder>] -P make_pki.cmake
# The tests' service authority: a certificate authority of its own
# and a server certificate it signed for 127.0.0.1, made once per build
# folder; test_authority.cpp carries the authority's certificate into the
# test program.
# It is made whole in a new folder beside DIR, which then takes DIR's
# place: a run that fails or is stopped halfway leaves the authority that
# was there, or none, and the next build makes it again.  What the old
# folder holds is not read or written (a key another account made, or one
# its owner cannot read): the folder is moved aside and removed.
cmake_path(GET DIR PARENT_PATH parent)
cmake_path(GET DIR FILENAME name)

execute_process(COMMAND id -u OUTPUT_VARIABLE my_uid OUTPUT_STRIP_TRAILING_WHITESPACE)

# The owner of PATH (a name, or "uid N" where the uid has no account), its
# uid and its mode, in OWNER, OWNER_UID and MODE.
function(owner_of path)
  execute_process(COMMAND stat -c "%U;%u;%a" ${path} OUTPUT_VARIABLE info OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET)
  list(GET info 0 owner)
  list(GET info 1 uid)
  list(GET info 2 mode)
  if(owner STREQUAL "UNKNOWN")
    set(owner "uid ${uid}")
  endif()
  set(OWNER "${owner}" PARENT_SCOPE)
  set(OWNER_UID "${uid}" PARENT_SCOPE)
  set(MODE "${mode}" PARENT_SCOPE)
endfunction()

string(RANDOM LENGTH 8 tag)
set(work "${parent}/.${name}.new-${tag}")
file(MAKE_DIRECTORY ${parent})
execute_process(COMMAND mkdir ${work} RESULT_VARIABLE rc ERROR_VARIABLE said)
if(NOT rc EQUAL 0)
  set(cannot "The test authority cannot be made: ${parent}")
  execute_process(COMMAND test -w ${parent} RESULT_VARIABLE shut)
  if(shut EQUAL 0)
    message(FATAL_ERROR "The test authority cannot be made: ${said}")
  endif()
  owner_of(${parent})
  if(OWNER_UID STREQUAL my_uid)
    message(FATAL_ERROR "${cannot} is yours but its mode (${MODE}) does not let you write to it: chmod u+rwx "
                        "${parent}, then build again.")
  endif()
  set(cannot "${cannot} belongs to ${OWNER} (mode ${MODE})")
  set(parent_owner "${OWNER}")
  if(DEFINED BUILD)
    owner_of(${BUILD})
  endif()
  if(DEFINED BUILD AND OWNER_UID STREQUAL my_uid)
    message(FATAL_ERROR "${cannot}, though the build in ${BUILD} is yours: remove it as ${parent_owner} "
                        "(sudo rm -rf ${parent}), then build again.")
  endif()
  message(FATAL_ERROR "${cannot}, and the build in ${BUILD} to ${OWNER}: run the build as ${OWNER}, or build into a "
                      "folder of your own.")
endif()

file(WRITE ${work}/ext.cnf "subjectAltName=IP:127.0.0.1,DNS:service.test\nbasicConstraints=CA:FALSE\n"
  "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n")
foreach(cmd
    "req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 3650 -keyout ca.key -out ca.pem -subj /CN=Kavro-test-authority -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign"
    "req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key -out server.csr -subj /CN=127.0.0.1"
    "x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 3650 -out server.pem -extfile ext.cnf")
  separate_arguments(args UNIX_COMMAND "${cmd}")
  execute_process(COMMAND openssl ${args} WORKING_DIRECTORY ${work} RESULT_VARIABLE rc OUTPUT_QUIET
    ERROR_VARIABLE said)
  if(NOT rc EQUAL 0)
    file(REMOVE_RECURSE ${work})
    message(FATAL_ERROR "The test authority cannot be made (${DIR} is left as it was): openssl ${cmd} failed "
                        "(${rc}): ${said}")
  endif()
endforeach()
file(READ ${work}/ca.pem pem)
file(WRITE ${work}/test_authority.cpp
  "// Generated at build time by tests/program/common/make_pki.cmake; do not edit.\n"
  "#include <string_view>\n"
  "namespace kavro::testing {\n"
  "std::string_view test_authority() {\n"
  "  return R\"PEM(${pem})PEM\";\n"
  "}\n"
  "}  // namespace kavro::testing\n")

# The old authority goes aside in one step (a rename in the folder that
# holds it, which its contents do not hinder), the new one takes its name.
set(old "${parent}/.${name}.old-${tag}")
if(EXISTS ${DIR} OR IS_SYMLINK ${DIR})
  file(RENAME ${DIR} ${old} RESULT rc)
  if(NOT rc STREQUAL "0")
    file(REMOVE_RECURSE ${work})
    owner_of(${DIR})
    message(FATAL_ERROR "The test authority cannot be made: ${DIR} belongs to ${OWNER} (mode ${MODE}) and cannot be "
                        "replaced (${rc}): remove it as ${OWNER} (sudo rm -rf ${DIR}), then build again.")
  endif()
endif()
file(RENAME ${work} ${DIR})

# What this run moved aside, and what an earlier one stopped halfway left
# (a new folder never finished, an old one never removed).
file(GLOB leftovers LIST_DIRECTORIES true "${parent}/.${name}.new-*" "${parent}/.${name}.old-*")
foreach(leftover ${leftovers})
  file(REMOVE_RECURSE ${leftover})
  if(EXISTS ${leftover})
    owner_of(${leftover})
    message(WARNING "The test authority was made in ${DIR}, but ${leftover}, an authority of before, belongs to "
                    "${OWNER} (mode ${MODE}) and could not be removed: remove it as ${OWNER} "
                    "(sudo rm -rf ${leftover}).")
  endif()
endforeach()
