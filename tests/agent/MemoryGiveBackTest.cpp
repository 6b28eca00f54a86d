// Memory given back after work that made the process grow: small blocks
// freed behind one still held stay with the allocator until it is trimmed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "MemoryGiveBack.h"

namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;
constexpr size_t kBlockSize = 64;

// Small blocks of `total` bytes in all, each written so that it is resident.
std::vector<void*> SmallBlocks(uint64_t total) {
    std::vector<void*> blocks;
    blocks.reserve(total / kBlockSize);
    for (uint64_t done = 0; done < total; done += kBlockSize) {
        void* block = std::malloc(kBlockSize);
        std::memset(block, 1, kBlockSize);
        blocks.push_back(block);
    }
    return blocks;
}

TEST(MemoryGiveBackTest, work_that_grew_past_the_threshold_gives_its_freed_blocks_back) {
    TMemoryGiveBack::NoteIdle();
    const uint64_t idle = ResidentBytes();
    ASSERT_GT(idle, 0u);
    const TMemoryGiveBack giveBack;
    std::vector<void*> blocks = SmallBlocks(128 * kMiB);
    void* held = std::malloc(kBlockSize);  // above the others: the heap's top stays
    for (void* block : blocks) std::free(block);
    const uint64_t afterFree = ResidentBytes();
    EXPECT_GT(afterFree, idle + 64 * kMiB) << "the allocator keeps what was freed";
    EXPECT_TRUE(giveBack.AfterWork());
    EXPECT_LT(ResidentBytes(), idle + 32 * kMiB);
    std::free(held);
    std::vector<void*>().swap(blocks);
}

TEST(MemoryGiveBackTest, work_that_grew_little_gives_nothing_back) {
    TMemoryGiveBack::NoteIdle();
    const TMemoryGiveBack giveBack;
    std::vector<void*> blocks = SmallBlocks(TMemoryGiveBack::kGrowthBytes / 4);
    for (void* block : blocks) std::free(block);
    EXPECT_FALSE(giveBack.AfterWork());
}

}  // namespace
