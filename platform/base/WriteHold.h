#pragma once
// The tests' stand-in for a disk that stops taking writes: while the file
// named by this environment variable exists, every writer of a file in its
// folder or below (the capture files' write-behind threads, the safe saves)
// holds its next write. Header only; no Qt.

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <thread>

namespace th {

inline constexpr const char* kHoldWritesVariable = "THARVEST_HOLD_WRITES";

inline void HoldWritesWhileAsked(const char* path)
{
    const char* const gate = std::getenv(kHoldWritesVariable);
    const char* const slash = gate ? std::strrchr(gate, '/') : nullptr;
    if (!slash || !path || std::strncmp(path, gate, std::size_t(slash - gate) + 1) != 0)
        return;
    struct stat st {};
    while (::stat(gate, &st) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

} // namespace th
