/*
 * Builds a script's CSP hash-source with GLib: the SHA-256 digest of its bytes, Base64-encoded and
 * wrapped as 'sha256-…'.
 */
#include "platform/desktop/asset_hash.h"

#include <glib.h>

namespace kavro {

std::string csp_hash_source(std::string_view bytes) {
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(sum, reinterpret_cast<const guchar*>(bytes.data()), static_cast<gssize>(bytes.size()));
  // A SHA-256 digest is 32 bytes; length reports how many were written.
  guint8 digest[32];
  gsize length = sizeof digest;
  g_checksum_get_digest(sum, digest, &length);
  g_checksum_free(sum);
  gchar* b64 = g_base64_encode(digest, length);
  std::string out = "'sha256-";
  out += b64;
  out += "'";
  g_free(b64);
  return out;
}

}  // namespace kavro
