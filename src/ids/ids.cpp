/*
 * Makes random ids by mapping each random byte to one alphabet character.
 */
#include "ids/ids.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "base/random.h"

namespace zv::ids {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

}  // namespace

std::string NewN(size_t n) {
  if (n == 0) {
    std::fputs("ids: length 0\n", stderr);
    std::abort();
  }
  std::vector<uint8_t> bytes(n);
  if (!FillRandom(bytes)) {
    std::fputs("ids: random source failed\n", stderr);
    std::abort();
  }
  std::string id(n, ' ');
  // The alphabet has 64 characters and 256 is a multiple of 64, so the mask adds no bias: byte 200
  // gives index 8, "I".
  for (size_t i = 0; i < n; ++i) id[i] = kAlphabet[bytes[i] & 63];
  if (id[0] == '-') id[0] = 'x';
  return id;
}

}  // namespace zv::ids
