// A client's standard output read as one document: any bytes give a value or an error text,
// never a crash; a value comes back whole when written and read again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "src/client/client.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto document = velmora::read_document(bytes);
  if (!document) {
    if (document.error().empty())
      std::abort();
    return 0;
  }
  // Whatever was accepted is shallow enough for the recursive writer and reader.
  const auto written = document->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  const auto again = velmora::read_document(written);
  if (!again || *again != *document)
    std::abort();
  return 0;
}
