// The multipart decoder: the first input line is the boundary, the rest the
// body. A refused body adds nothing; an accepted one adds only values that
// stand in the body as they are, at most one per delimiter.
#include <cstdint>
#include <string>

#include "form.h"
#include "check.h"

namespace {

size_t occurrences(std::string_view hay, std::string_view needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != hay.npos; at = hay.find(needle, at + 1)) n++;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string_view in = input(data, size);
  size_t nl = in.find('\n');
  if (nl == in.npos) return 0;
  std::string_view boundary = in.substr(0, nl), body = in.substr(nl + 1);

  Form f;
  f["text"].push_back("held before");
  const Form before = f;
  bool ok = ParseMultipart(boundary, body, f);
  if (!ok) {
    check(f == before, "a refused body added values", body);
    return 0;
  }
  check(f.at("text").front() == "held before", "a value held before was lost or moved");
  size_t added = 0;
  for (const auto &[name, values] : f) {
    for (size_t i = name == "text" ? 1 : 0; i < values.size(); i++) {
      check(body.find(values[i]) != body.npos, "a value that the body does not hold", values[i]);
      added++;
    }
  }
  std::string delim = "--" + std::string(boundary);
  check(added <= occurrences(body, delim), "more values than parts", body);
  return 0;
}
