/*
 * Builds a throwaway certificate authority and a server certificate in a fresh temporary folder by
 * running the openssl program through the shell. make writes an extensions file, creates the
 * authority, creates a server key and request, has the authority sign it, then reads the
 * authority's PEM text back. shared builds one such set per process and removes its folder at
 * exit.
 */
#include "helpers/fake_service/test_pki.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace kavro::testing {

namespace {

void run(const std::string& command) {
  // Output is discarded, so the printed command is the only trace of which step failed.
  std::string full = command + " >/dev/null 2>&1";
  if (std::system(full.c_str()) != 0) {
    std::fprintf(stderr, "test certificates: command failed: %s\n", command.c_str());
    std::abort();
  }
}

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

PkiCleanup::~PkiCleanup() {
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

TestPki TestPki::make(const std::string& name) {
  std::string templ = (std::filesystem::temp_directory_path() / ("kavro-pki-" + name + "-XXXXXX")).string();
  // mkdtemp replaces the trailing XXXXXX in place, so templ then names the folder it created.
  if (!mkdtemp(templ.data())) std::abort();
  TestPki p;
  p.dir = templ;
  p.ca_file = p.dir / "ca.pem";
  p.cert_file = p.dir / "server.pem";
  p.key_file = p.dir / "server.key";
  // Single quotes keep a temporary path that contains spaces as one shell word.
  const std::string d = "'" + p.dir.string() + "'";
  {
    // The inner scope closes the stream, so the file is fully written before openssl reads it.
    std::ofstream ext(p.dir / "ext.cnf");
    ext << "subjectAltName=DNS:service.test,DNS:localhost,IP:127.0.0.1\n"
           "basicConstraints=CA:FALSE\n"
           "keyUsage=critical,digitalSignature\n"
           "extendedKeyUsage=serverAuth\n";
  }
  // The steps must run in this order: the authority's key and certificate have to exist before the
  // signing step uses them.
  run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 3"
      " -keyout " +
      d + "/ca.key -out " + d + "/ca.pem -subj '/CN=Kavro test authority " + name +
      "'"
      " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
  run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
      " -keyout " +
      d + "/server.key -out " + d + "/server.csr -subj /CN=service.test");
  // The extensions file adds the server's names and usage limits to the signed certificate.
  run("openssl x509 -req -in " + d + "/server.csr -CA " + d + "/ca.pem -CAkey " + d +
      "/ca.key"
      " -CAcreateserial -days 3 -out " +
      d + "/server.pem -extfile " + d + "/ext.cnf");
  p.ca_pem = read_all(p.ca_file);
  return p;
}

const TestPki& TestPki::shared() {
  static const TestPki pki = make("main");
  // Declared after pki, so it is destroyed first at exit and removes the folder while pki is still
  // alive.
  static const PkiCleanup cleanup{pki.dir};
  return pki;
}

}  // namespace kavro::testing
