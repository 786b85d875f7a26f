// Writes a generated K410 schedule snapshot to standard output.
//
//   quarnel-sample [TRANSFERS [SEED]]
//
// examples/k410-sample.json is `quarnel-sample 4000 410`.

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

#include "sample_phase.hpp"

namespace {

// Accepts only a whole decimal number: `12x` leaves `rest` short of the end, while empty text, a
// sign or a value over 64 bits sets `error`.
bool parse(const char* text, std::uint64_t& value) {
  const char* end = text + std::strlen(text);
  auto [rest, error] = std::from_chars(text, end, value);
  return error == std::errc() && rest == end;
}

}  // namespace

int main(int argc, char** argv) {
  quarnel_sample::SampleOptions options;
  // Arguments left out keep their defaults.
  if (argc > 3 || (argc > 1 && !parse(argv[1], options.transfers)) ||
      (argc > 2 && !parse(argv[2], options.seed))) {
    std::fputs("usage: quarnel-sample [TRANSFERS [SEED]]\n", stderr);
    return 2;
  }
  std::string json = quarnel_sample::snapshot_json(quarnel_sample::make_sample_snapshot(options));
  // fwrite may succeed into the buffer alone, so a full disk can first show at the flush; both
  // must succeed for status 0.
  if (std::fwrite(json.data(), 1, json.size(), stdout) != json.size() || std::fflush(stdout) != 0) {
    std::perror("quarnel-sample");
    return 1;
  }
  return 0;
}
