#include "common/mapped_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <new>

namespace nd {

namespace {

// Each allocation its own anonymous mapping: the pool above asks for few,
// large blocks, and gives large objects straight back.
class MappedBlocks final : public std::pmr::memory_resource {
 private:
  static std::size_t rounded(std::size_t bytes) {
    static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
  }
  void* do_allocate(std::size_t bytes, std::size_t) override {
    void* p = ::mmap(nullptr, rounded(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return p;
  }
  void do_deallocate(void* p, std::size_t bytes, std::size_t) override { ::munmap(p, rounded(bytes)); }
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }
};

}  // namespace

std::pmr::memory_resource* kept_memory() {
  static auto* blocks = new MappedBlocks;
  static auto* pool = new std::pmr::synchronized_pool_resource(blocks);
  return pool;
}

}  // namespace nd
