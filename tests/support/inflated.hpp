// zlib streams unpacked, for tests that store a block as its filters would
// give it back.
#pragma once

#include <string>

namespace kolt::test {

// The bytes the zlib stream `stream` unpacks to; empty when it is damaged
// or cut short.
std::string inflated(const std::string& stream);

}  // namespace kolt::test
