// libFuzzer entry for the crash repair of unfinished AVI files.
#include "AviRepairFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    th::fuzz::AviRepairOne(data, size);
    return 0;
}
