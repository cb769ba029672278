# cmake -DDIR=<folder> -P make_pki.cmake
# The tests' service authority: a certificate authority of its own
# and a server certificate it signed for 127.0.0.1, made once per build
# folder; test_authority.cpp carries the authority's certificate into the
# test program.
file(MAKE_DIRECTORY ${DIR})
file(WRITE ${DIR}/ext.cnf "subjectAltName=IP:127.0.0.1,DNS:service.test\nbasicConstraints=CA:FALSE\n"
  "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n")
foreach(cmd
    "req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 3650 -keyout ca.key -out ca.pem -subj /CN=Kavro-test-authority -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign"
    "req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key -out server.csr -subj /CN=127.0.0.1"
    "x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 3650 -out server.pem -extfile ext.cnf")
  separate_arguments(args UNIX_COMMAND "${cmd}")
  execute_process(COMMAND openssl ${args} WORKING_DIRECTORY ${DIR} RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "openssl ${cmd} failed")
  endif()
endforeach()
file(READ ${DIR}/ca.pem pem)
file(WRITE ${DIR}/test_authority.cpp.tmp
  "// Generated at build time by tests/program/common/make_pki.cmake; do not edit.\n"
  "#include <string_view>\n"
  "namespace kavro::testing {\n"
  "std::string_view test_authority() {\n"
  "  return R\"PEM(${pem})PEM\";\n"
  "}\n"
  "}  // namespace kavro::testing\n")
file(RENAME ${DIR}/test_authority.cpp.tmp ${DIR}/test_authority.cpp)
