/*
 * Keeps at most one FireWire camcorder listed as the platform's DV device. Each look at the bus
 * (fireWireBusChanged) keeps the current camcorder while its GUID is still found; otherwise it
 * removes that one and lists the first camcorder found, reusing a device object from `known` when
 * the GUID matches. Looks come from the udev thread, from the detached threads of
 * fireWireCheckBus, or once on the caller's thread when there is no udev monitor. All shared state
 * sits in one Watch: `mutex` guards its fields and `scanMutex` lets only one look run at a time.
 * stopFireWireWatch wakes the udev thread through an eventfd, joins it, then removes the current
 * camcorder.
 */
#include "platform/dv/FireWireWatch.h"

#include "platform/dshow/DeviceEnum.h"
#include "platform/dv/FireWireDiagnosis.h"
#include "platform/dv/VirtualCamcorder.h"
#include "platform/win/Windows.h"

#include <libudev.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace th::dv {

namespace {

// A FireWire device counts as a camcorder when its udev "units" attribute contains this text.
constexpr const char* kAvcUnit = "0x00a02d:0x010001";

// Writes the GUID as 16 zero-padded lowercase hex digits (0x80046800012345 gives
// "0080046800012345"), so arrival and removal broadcast the same path for one camcorder.
std::string devicePath(const Ieee1394Device& device)
{
    char guid[17];
    std::snprintf(guid, sizeof guid, "%016llx", static_cast<unsigned long long>(device.camcorder().guid));
    return std::string("\\\\?\\avc#") + guid + "#1#{65e8773d-8f56-11d0-a3b9-00a0c9223196}";
}

struct Watch {
    std::mutex mutex; // guards everything below
    std::mutex scanMutex; // one look at the bus at a time
    FireWireFilterFactory factory;
    FireWirePresenceHook presence;
    // The camcorder now listed; null when none is.
    std::shared_ptr<Ieee1394Device> current;
    // Camcorders seen before: one that comes back is the same device, so
    // that the filters made of it work again.
    std::vector<std::shared_ptr<Ieee1394Device>> known;
    // Zero means nothing is listed, and leave then skips RemoveDevice.
    std::uint64_t listed = 0; // the device enumerator's handle
    bool started = false;
    std::thread thread;
    // Written by stopFireWireWatch to end follow's poll; -1 when no udev thread runs.
    int wakeFd = -1;
};

// Never destroyed: streams and filters may outlive the statics at exit.
Watch& watch()
{
    static Watch* w = new Watch;
    return *w;
}

// Arrival and removal run under scanMutex, one at a time; what they change of
// the watch is taken or set under its mutex, and the device list, the hooks
// and the messages are called with no lock held.
void arrive(const std::shared_ptr<Ieee1394Device>& device)
{
    Watch& w = watch();
    FireWirePresenceHook presence;
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        w.current = device;
        presence = w.presence;
    }
    std::weak_ptr<Ieee1394Device> weak = device;
    // The lambda holds only a weak pointer, so the list entry does not keep the device alive.
    // Binding after the device is freed or marked absent gives device-not-connected.
    const std::uint64_t listed = th::dshow::AddDevice(
        CLSID_VideoInputDeviceCategory, kCamcorderFriendlyName, [weak](REFIID riid, void** ppv) -> HRESULT {
            const auto d = weak.lock();
            if (!d || !d->present())
                return HRESULT_FROM_WIN32(kErrorDeviceNotConnected);
            FireWireFilterFactory factory;
            {
                std::lock_guard<std::mutex> lock(watch().mutex);
                factory = watch().factory;
            }
            // The factory is copied under the lock and called without it. With no factory set yet,
            // binding yields E_NOTIMPL.
            return factory ? factory(d, riid, ppv) : E_NOTIMPL;
        });
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        w.listed = listed;
    }
    if (presence)
        presence(device, true);
    th::win::BroadcastDeviceInterfaceChange(DBT_DEVICEARRIVAL, kCaptureInterfaceClass, devicePath(*device));
}

void leave()
{
    Watch& w = watch();
    std::shared_ptr<Ieee1394Device> device;
    FireWirePresenceHook presence;
    std::uint64_t listed = 0;
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        // Clearing `current` and `listed` in one locked step means a second leave finds nothing
        // left to remove.
        device = std::exchange(w.current, nullptr);
        listed = std::exchange(w.listed, 0);
        presence = w.presence;
    }
    if (listed)
        th::dshow::RemoveDevice(listed);
    if (!device)
        return;
    // Once the device is marked absent, its commands and the monikers bound earlier report
    // not-connected.
    device->setPresent(false);
    if (presence)
        presence(device, false);
    th::win::BroadcastDeviceInterfaceChange(DBT_DEVICEREMOVECOMPLETE, kCaptureInterfaceClass, devicePath(*device));
}

bool isCamcorder(udev_device* d)
{
    const char* units = udev_device_get_sysattr_value(d, "units");
    // A device with no units attribute is not a camcorder.
    return units && std::strstr(units, kAvcUnit);
}

void follow(udev* u, udev_monitor* monitor, int wakeFd)
{
    pthread_setname_np(pthread_self(), "th-fw-watch");
    // The first look at the bus talks to the camcorders: not on the thread
    // that starts the watch.
    fireWireBusChanged();
    pollfd p[2] = {{udev_monitor_get_fd(monitor), POLLIN, 0}, {wakeFd, POLLIN, 0}};
    for (;;) {
        // Blocks with no timeout until a udev event or the wake eventfd.
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            std::fprintf(stderr, "TapeHarvest DV device: udev can no longer be heard (%s); camcorders that leave "
                                 "are still found by their streams\n",
                         std::strerror(errno));
            break;
        }
        // The wake is checked before udev events, so a stop ends the thread even while events are
        // pending.
        if (p[1].revents & POLLIN)
            break;
        if (p[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
            std::fprintf(stderr, "TapeHarvest DV device: the udev monitor closed; camcorders that leave are still "
                                 "found by their streams\n");
            break;
        }
        if (!(p[0].revents & POLLIN))
            continue;
        udev_device* d = udev_monitor_receive_device(monitor);
        if (!d)
            continue;
        const char* action = udev_device_get_action(d);
        // A removed device has no attributes left to read.
        const bool relevant = (action && std::strcmp(action, "remove") == 0) || isCamcorder(d);
        udev_device_unref(d);
        if (relevant)
            fireWireBusChanged();
    }
    // The monitor and udev context come from startFireWireWatch; this thread owns them and
    // releases them on exit.
    udev_monitor_unref(monitor);
    udev_unref(u);
}

} // namespace

void setFireWireHooks(FireWireFilterFactory factory, FireWirePresenceHook presence)
{
    Watch& w = watch();
    std::lock_guard<std::mutex> lock(w.mutex);
    w.factory = std::move(factory);
    w.presence = std::move(presence);
}

void fireWireBusChanged()
{
    Watch& w = watch();
    std::lock_guard<std::mutex> scan(w.scanMutex);
    const std::vector<FireWireCamcorder> found = findFireWireCamcorders();
    std::shared_ptr<Ieee1394Device> current = fireWireCamcorder();
    // Example: with found = [A, B], a current B stays listed; a current C is removed, and then A
    // is listed.
    if (current) {
        const bool still = std::any_of(found.begin(), found.end(), [&](const FireWireCamcorder& c) {
            return c.guid == current->camcorder().guid;
        });
        if (still)
            return;
        leave();
    }
    if (found.empty())
        return;
    std::shared_ptr<Ieee1394Device> device;
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        // `known` is appended only under scanMutex and only when no entry matched, so each GUID
        // appears in it at most once.
        for (const auto& k : w.known)
            if (k->camcorder().guid == found.front().guid)
                device = k;
    }
    if (device) {
        device->setPresent(true);
        device->findSystem(); // another cassette may be in it now
        arrive(device);
        return;
    }
    std::string error;
    // A failed open is reported and the camcorder stays unlisted; the next look tries it again.
    if ((device = Ieee1394Device::open(found.front(), &error))) {
        {
            std::lock_guard<std::mutex> lock(w.mutex);
            w.known.push_back(device);
        }
        arrive(device);
    }
    else
        std::fprintf(stderr, "TapeHarvest DV device: %s\n", error.c_str());
}

bool watching()
{
    std::lock_guard<std::mutex> lock(watch().mutex);
    return watch().started;
}

void fireWireCheckBus()
{
    // One look waiting at a time is enough: it starts after every request
    // made before it.
    static std::atomic<bool> pending{false};
    // When exchange returns true, a thread is already waiting, and its look starts after this
    // request, so it covers it.
    if (!watching() || pending.exchange(true))
        return;
    std::thread([] {
        pthread_setname_np(pthread_self(), "th-fw-check");
        // Cleared before the look, so a request that arrives during the look starts another one.
        pending = false;
        // Checked again on the new thread, so no look runs after a stop that came in between.
        if (watching())
            fireWireBusChanged();
    }).detach();
}

std::shared_ptr<Ieee1394Device> fireWireCamcorder()
{
    Watch& w = watch();
    std::lock_guard<std::mutex> lock(w.mutex);
    return w.current;
}

void startFireWireWatch(bool withUdev)
{
    // Installs the hooks on every call, even when the watch is already running.
    installFireWireFilterHooks();
    Watch& w = watch();
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        if (w.started)
            return;
        w.started = true;
    }
    if (withUdev) {
        udev* u = udev_new();
        // If any udev step fails, what was made is released and the watch falls back to a single
        // look on this thread.
        udev_monitor* monitor = u ? udev_monitor_new_from_netlink(u, "udev") : nullptr;
        if (monitor && udev_monitor_filter_add_match_subsystem_devtype(monitor, "firewire", nullptr) == 0
            && udev_monitor_enable_receiving(monitor) == 0) {
            std::lock_guard<std::mutex> lock(w.mutex);
            w.wakeFd = eventfd(0, EFD_CLOEXEC);
            const int fd = w.wakeFd;
            // The thread's first look needs w.mutex through fireWireCamcorder, so it waits until
            // this lock is released.
            w.thread = std::thread([u, monitor, fd] { follow(u, monitor, fd); });
            return;
        }
        if (monitor)
            udev_monitor_unref(monitor);
        if (u)
            udev_unref(u);
    }
    fireWireBusChanged();
}

void stopFireWireWatch()
{
    Watch& w = watch();
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        if (!w.started)
            return;
        w.started = false;
        if (w.wakeFd >= 0) {
            // Any nonzero count written to the eventfd makes follow's poll report it readable.
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = write(w.wakeFd, &one, sizeof one);
        }
        thread = std::move(w.thread);
    }
    // Joined outside the mutex, because the thread's look takes that mutex.
    if (thread.joinable())
        thread.join();
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        if (w.wakeFd >= 0)
            close(w.wakeFd);
        w.wakeFd = -1;
    }
    // Taken so that removal cannot interleave with a look still in progress from a check thread.
    std::lock_guard<std::mutex> scan(w.scanMutex);
    leave();
}

} // namespace th::dv

namespace th::dv {

// Returns an empty string while any camcorder is present. Otherwise it returns the diagnosis text,
// or else it requests a look and gives general advice; the look runs on its own thread, so this
// answer does not reflect its result.
std::string noDeviceExplanation()
{
    if (camcorderPresent() || fireWireCamcorder())
        return {};
    FireWireDiagnosis d = diagnoseThisSystem();
    if (d.problem != FireWireProblem::None)
        return d.text;
    // The kernel shows a camcorder this user may open: one the watch has not
    // seen yet (a driver loaded later, udev not heard) is found by another look.
    fireWireCheckBus();
    return "A camcorder is connected but does not answer. Switch it off and on again, and check that it is in "
           "VCR (play) or camera mode.";
}

} // namespace th::dv
