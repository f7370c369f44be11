/*
 * Writes one fuzz input as a scratch .avi and opens it with MediaFile. Any result other than S_OK
 * must be a failure that leaves the file unopened. For each video stream, the frame rate must not
 * be negative, and a 16 by 12 frame bitmap at 0 and 0.5 must not return S_FALSE.
 */
#include "MediaDetFuzzBody.h"

#include "FuzzScratch.h"

#include "platform/media/MediaDet.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace th::fuzz {

namespace {

const std::string& scratchFile()
{
    // Built once per process. Each input overwrites this file, including one that an early return
    // left in place.
    static const std::string path = ScratchPath("mediadet-fuzz") + ".avi";
    return path;
}

} // namespace

void MediaDetOpenOne(const std::uint8_t* data, std::size_t size)
{
    const std::string& path = scratchFile();
    if (!WriteScratch(path, data, size))
        return;
    th::media::MediaFile file;
    const HRESULT hr = file.open(path);
    if (hr != S_OK) {
        check(FAILED(hr) && !file.isOpen());
        return;
    }
    // 16 x 12 pixels at 3 bytes each is 576 bytes, plus 40 in front: 616 in all.
    std::vector<std::uint8_t> bitmap(40 + 16 * 3 * 12);
    for (int s = 0; s < file.streamCount(); ++s) {
        if (!file.isVideo(s))
            continue;
        const double rate = file.frameRate(s);
        check(rate >= 0);
        for (double t : {0.0, 0.5})
            check(file.frameBitmap(s, t, 16, 12, bitmap.data()) != S_FALSE);
    }
    std::remove(path.c_str());
}

} // namespace th::fuzz
