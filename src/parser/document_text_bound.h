// The most text read out of one document, so that a small compressed file
// cannot expand into hundreds of megabytes in memory and in answers.
#pragma once

#include <cstdint>

namespace nd {

inline constexpr std::uint64_t MAX_DOCUMENT_TEXT_BYTES = std::uint64_t{64} << 20;

}  // namespace nd
