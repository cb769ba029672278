#pragma once
// Certificates for the fake service, made at test time with the openssl
// program: a certificate authority of its own and a server certificate it
// signed for "service.test", "localhost" and 127.0.0.1.
#include <filesystem>
#include <string>

namespace kavro::testing {

struct TestPki {
  std::filesystem::path dir;
  std::filesystem::path ca_file;    // the authority's certificate (PEM)
  std::filesystem::path cert_file;  // the server's certificate (PEM)
  std::filesystem::path key_file;   // the server's key (PEM)
  std::string ca_pem;               // text of ca_file

  // Makes a fresh authority and server certificate in a new folder under
  // the system's temporary folder.  Aborts the test program on failure.
  static TestPki make(const std::string& name);
  // One authority per test program, made on first use.
  static const TestPki& shared();
};

// Removes the folder when it goes out of scope (for a static TestPki).
struct PkiCleanup {
  std::filesystem::path dir;
  ~PkiCleanup();
};

}  // namespace kavro::testing
