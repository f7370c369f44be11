#pragma once
// What the fuzz bodies share: an invariant that ends the run when broken
// (libFuzzer keeps the input), and a scratch path of this process's own for
// the bodies that hand their input to a reader of files.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace th::fuzz {

inline void check(bool ok)
{
    if (!ok)
        std::abort();
}

// One path per process and name, rewritten for every input.
inline std::string ScratchPath(const std::string& name)
{
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/" + name + "-" + std::to_string(::getpid());
}

// Writes the input as the file at path; false when it cannot.
inline bool WriteScratch(const std::string& path, const std::uint8_t* data, std::size_t size)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    if (size > 0)
        std::fwrite(data, 1, size, f);
    std::fclose(f);
    return true;
}

} // namespace th::fuzz
