/*
 * Keeps the one process-wide virtual camcorder in a registry guarded by a mutex, builds it from
 * settings or from the environment, and passes plug, unplug, speed and transport-failure requests
 * on to it. Each accessor copies the shared pointer under the lock and calls the camcorder after
 * releasing it, so a camcorder replaced in the meantime stays alive until the call returns.
 * Configuring first takes and unplugs the previous camcorder, so a failure leaves none.
 * startDevices runs the environment setup, and without a tape the FireWire watch, once per
 * process.
 */
#include "platform/dv/VirtualCamcorder.h"

#include "platform/dv/Camcorder.h"
#include "platform/dv/FireWireWatch.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <strings.h>
#include <unistd.h>
#include <utility>

namespace th::dv {

namespace {

struct Registry {
    std::mutex mutex;
    std::shared_ptr<Camcorder> current;
};

// Never destroyed: filters and streaming threads may outlive the statics of
// the process at exit.
Registry& registry()
{
    static Registry* r = new Registry;
    return *r;
}

std::shared_ptr<Camcorder> current()
{
    std::lock_guard<std::mutex> lock(registry().mutex);
    return registry().current;
}

std::shared_ptr<Camcorder> takeCurrent()
{
    std::lock_guard<std::mutex> lock(registry().mutex);
    // Empties the registry and hands the caller its only registry reference, so the unplug runs
    // outside the lock.
    return std::exchange(registry().current, nullptr);
}

bool refuse(const std::string& message, std::string* error)
{
    std::fprintf(stderr, "TapeHarvest DV device: %s\n", message.c_str());
    if (error)
        *error = message;
    return false;
}

} // namespace

bool configureCamcorder(const CamcorderSettings& settings, std::string* error, bool plugged)
{
    // Done before any check, so even refused settings leave no camcorder behind.
    if (const auto old = takeCurrent())
        old->unplug();
    if (settings.kind != DeviceKind::Vcr && settings.kind != DeviceKind::Camera)
        return refuse("the camcorder must be a VCR or a camera", error);
    // Written as !(speed >= 0) so that NaN, which fails every comparison, is refused along with
    // negative factors.
    if (!(settings.speed >= 0) || !std::isfinite(settings.speed))
        return refuse("the speed factor must be 0 or more", error);
    std::string why;
    auto tape = DvTape::open(settings.tapePath, &why);
    if (!tape)
        return refuse(why, error);
    auto camcorder = Camcorder::make(std::move(tape), settings.kind, settings.speed, settings.blankFrames);
    {
        std::lock_guard<std::mutex> lock(registry().mutex);
        // Stored before plug is called, so the other functions here already reach this camcorder
        // while it is being plugged in.
        registry().current = camcorder;
    }
    if (plugged)
        camcorder->plug();
    return true;
}

bool configureCamcorderFromEnvironment(std::string* error)
{
    const char* tape = std::getenv("THARVEST_DV_TAPE");
    if (!tape || !*tape) {
        removeCamcorder();
        return true;
    }
    CamcorderSettings settings;
    settings.tapePath = tape;
    // An unset or empty mode keeps the Vcr default of CamcorderSettings.
    if (const char* mode = std::getenv("THARVEST_DV_MODE"); mode && *mode) {
        if (strcasecmp(mode, "vcr") == 0) {
            settings.kind = DeviceKind::Vcr;
        } else if (strcasecmp(mode, "camera") == 0) {
            settings.kind = DeviceKind::Camera;
        } else {
            removeCamcorder();
            return refuse(std::string("THARVEST_DV_MODE is \"") + mode + "\"; it must be vcr or camera", error);
        }
    }
    if (const char* speed = std::getenv("THARVEST_DV_SPEED"); speed && *speed) {
        char* end = nullptr;
        const double value = std::strtod(speed, &end);
        // end == speed refuses text with no number, *end != '\0' refuses trailing text such as
        // "2x", the comparison refuses NaN and negatives, and isfinite refuses the infinity strtod
        // makes of "inf".
        if (end == speed || *end != '\0' || !(value >= 0) || !std::isfinite(value)) {
            removeCamcorder();
            return refuse(std::string("THARVEST_DV_SPEED is \"") + speed
                              + "\"; it must be a speed factor of 0 or more (1 is real time)",
                          error);
        }
        settings.speed = value;
    }
    return configureCamcorder(settings, error);
}

void removeCamcorder()
{
    if (const auto old = takeCurrent())
        old->unplug();
}

bool plugCamcorder()
{
    const auto camcorder = current();
    return camcorder && camcorder->plug();
}

bool unplugCamcorder()
{
    const auto camcorder = current();
    return camcorder && camcorder->unplug();
}

bool camcorderPresent()
{
    const auto camcorder = current();
    return camcorder && camcorder->present();
}

bool setCamcorderSpeed(double speed)
{
    const auto camcorder = current();
    return camcorder && camcorder->setSpeed(speed);
}

// Unlike the other forwarders, the result only tells whether a camcorder exists, since
// failModeReads reports nothing.
bool failTransportStateReads(int reads)
{
    const auto camcorder = current();
    if (!camcorder)
        return false;
    camcorder->failModeReads(reads);
    return true;
}

void startDevices()
{
    static std::once_flag once;
    // The catch makes the lambda always return normally, so call_once marks the start as done even
    // when setup throws, and a second call does not retry.
    std::call_once(once, [] {
        try {
            configureCamcorderFromEnvironment();
            // Without a tape to play, the camcorders on the FireWire bus,
            // whose driver may be loaded only later: udev tells of it then.
            const char* tape = std::getenv("THARVEST_DV_TAPE");
            const char* fireWire = std::getenv("THARVEST_FIREWIRE");
            // The watch starts only when the tape variable is unset or empty and THARVEST_FIREWIRE
            // is not exactly "off"; any other value of it leaves the watch on.
            if ((!tape || !*tape) && !(fireWire && std::strcmp(fireWire, "off") == 0))
                startFireWireWatch(true);
        } catch (...) {
            std::fprintf(stderr, "TapeHarvest DV device: the camcorder could not be set up\n");
        }
    });
}

} // namespace th::dv
