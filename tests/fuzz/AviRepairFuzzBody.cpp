/*
 * Runs one fuzz input through the AVI crash repair, written as a scratch .avi. Only an Unfinished
 * file is repaired, with a journal beside it. A successful repair must check back as Whole with
 * the frame count it reported, and a failed one must leave the bytes as written. The journal must
 * be gone afterwards, and UndoAviRepair must return false before the file is removed.
 */
#include "AviRepairFuzzBody.h"

#include "FuzzScratch.h"

#include "platform/riff/AviRepair.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace th::fuzz {

namespace {

// Reads in 64 KiB chunks. A file that cannot be opened gives an empty vector.
std::vector<std::uint8_t> readAll(const std::string& path)
{
    std::vector<std::uint8_t> bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        std::uint8_t b[65536];
        std::size_t n = 0;
        while ((n = std::fread(b, 1, sizeof b, f)) > 0)
            bytes.insert(bytes.end(), b, b + n);
        std::fclose(f);
    }
    return bytes;
}

} // namespace

void AviRepairOne(const std::uint8_t* data, std::size_t size)
{
    // Built once per process, so every input rewrites the same file.
    static const std::string base = ScratchPath("avirepair-fuzz");
    const std::string path = base + ".avi", journal = base + ".undo";
    if (!WriteScratch(path, data, size))
        return;
    const th::riff::AviCheck before = th::riff::CheckAvi(path);
    if (before.state == th::riff::AviState::Unfinished) {
        const th::riff::AviRepair repaired = th::riff::RepairAvi(path, journal);
        if (repaired.ok) {
            const th::riff::AviCheck after = th::riff::CheckAvi(path);
            check(after.state == th::riff::AviState::Whole && after.frames == repaired.frames);
        } else {
            const std::vector<std::uint8_t> now = readAll(path);
            // Size zero is tested on its own, so no bytes are compared against data when there are
            // none.
            check(now.size() == size && (size == 0 || std::equal(now.begin(), now.end(), data)));
        }
        check(::access(journal.c_str(), F_OK) != 0);
    }
    check(!th::riff::UndoAviRepair(path, journal));
    std::remove(path.c_str());
}

} // namespace th::fuzz
