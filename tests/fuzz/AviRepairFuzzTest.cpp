// The crash repair's fuzz body over its seed corpus and damaged copies of
// it, for every compiler; the seeds are unfinished files shaped as both
// writers leave them.
#include "AviRepairFuzzBody.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

TEST(AviRepairFuzz, SeedCorpusAndDamagedCopiesNeverMakeAFileWorse)
{
    std::mt19937 rng(2004);
    int seeds = 0;
    for (const auto& e : std::filesystem::directory_iterator(TH_SOURCE_DIR "/tests/fuzz/corpus/avirepair")) {
        std::ifstream in(e.path(), std::ios::binary);
        const std::vector<std::uint8_t> seed{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        ++seeds;
        th::fuzz::AviRepairOne(seed.data(), seed.size());
        for (std::size_t cut = 0; cut < seed.size(); cut += 1 + seed.size() / 40)
            th::fuzz::AviRepairOne(seed.data(), cut);
        for (int round = 0; round < 200; ++round) {
            auto damaged = seed;
            for (int i = 0; i < 1 + round % 8; ++i)
                damaged[rng() % damaged.size()] = static_cast<std::uint8_t>(rng());
            th::fuzz::AviRepairOne(damaged.data(), damaged.size());
        }
    }
    EXPECT_GE(seeds, 3);
}
