#pragma once
// One fuzz input for the crash repair: the input as a file of a project's
// own that the repair checks and makes whole. A file it cannot make whole
// must stay byte for byte as it was; one it makes whole must read back whole.
#include <cstddef>
#include <cstdint>

namespace th::fuzz {

void AviRepairOne(const std::uint8_t* data, std::size_t size);

} // namespace th::fuzz
