// The held image's blocks: the last block grows until it is full and is never longer than the
// bound leaves, so an image smaller than a block takes its own size once it is all held.
#include "input/held_bytes.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace mav {

void HeldBytes::start(size_t limit) {
  blocks_.clear();
  blocks_.shrink_to_fit();
  size_ = reserved_ = 0;
  limit_ = limit;
}

bool HeldBytes::append(const void* p, size_t n) {
  const auto* from = static_cast<const uint8_t*>(p);
  n = std::min(n, limit_ - size_);
  while (n > 0) {
    if (size_ == reserved_) {
      // The last block is full: it doubles, or (at a full block) a new one starts, as large as
      // the bytes to come need, within a block and the limit.
      const size_t first = size_ - size_ % block_bytes, have = size_ % block_bytes == 0 ? 0 : size_ - first;
      const size_t room = std::min(block_bytes, limit_ - first);
      const size_t k = std::min(room, std::max({2 * have, have + n, least_bytes}));
      std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[k]);
      if (!block) return false;
      if (have > 0) {
        std::memcpy(block.get(), blocks_.back().get(), have);
        blocks_.back() = std::move(block);
      } else {
        try {
          blocks_.push_back(std::move(block));
        } catch (const std::bad_alloc&) {
          return false;
        }
      }
      reserved_ = first + k;
    }
    const size_t at = size_ % block_bytes, k = std::min(n, reserved_ - size_);
    std::memcpy(blocks_.back().get() + at, from, k);
    from += k;
    size_ += k;
    n -= k;
  }
  return true;
}

void HeldBytes::copy(size_t pos, size_t n, void* out) const {
  auto* to = static_cast<uint8_t*>(out);
  while (n > 0) {
    const size_t at = pos % block_bytes, k = std::min(n, block_bytes - at);
    std::memcpy(to, blocks_[pos / block_bytes].get() + at, k);
    to += k;
    pos += k;
    n -= k;
  }
}

}  // namespace mav
