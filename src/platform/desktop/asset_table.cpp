/*
 * Decodes the Brotli-compressed assets compiled into the program. load_asset finds a file by exact
 * key with a linear scan, the first match winning, and hands its stream to brotli_decode, which
 * returns nothing for a damaged stream.
 */
#include "platform/desktop/asset_table.h"

#include <brotli/decode.h>

namespace kavro {

std::optional<std::string> brotli_decode(const unsigned char* data, std::size_t size) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::nullopt;
  std::string out;
  std::size_t available_in = size;
  const std::uint8_t* next_in = data;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // The decoder fills 16 KiB at a time and the loop repeats while it wants more room; needing more
  // input or an error ends it short of success.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t buffer[16384];
    std::size_t available_out = sizeof buffer;
    std::uint8_t* next_out = buffer;
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
  }
  // A stream that ends early or carries bytes after its end is damaged.
  bool ok = result == BROTLI_DECODER_RESULT_SUCCESS && available_in == 0;
  BrotliDecoderDestroyInstance(state);
  if (!ok) return std::nullopt;
  return out;
}

std::optional<std::string> load_asset(const AssetTable& table, std::string_view key) {
  for (const auto& file : table.files) {
    if (file.key == key) return brotli_decode(file.data, file.size);
  }
  return std::nullopt;
}

}  // namespace kavro
