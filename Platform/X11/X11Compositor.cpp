#include "Platform/X11/X11Compositor.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <string>

namespace corvane {

namespace {
constexpr const char* blurProperty = "_KDE_NET_WM_BLUR_BEHIND_REGION";
} // namespace

X11Compositor::X11Compositor(std::shared_ptr<X11Connection> connection) : connection_(std::move(connection)) {}

bool X11Compositor::compositorRunning() const
{
    if (!connection_ || connection_->isLost()) {
        return false;
    }
    try {
        return connection_->call([](Display* display) {
            const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
            return XGetSelectionOwner(display, X11Connection::atom(display, name.c_str())) != 0;
        });
    } catch (const X11Unavailable&) {
        return false;
    }
}

bool X11Compositor::blurBehindSupported() const
{
    if (!connection_ || connection_->isLost()) {
        return false;
    }
    try {
        return connection_->call([](Display* display) {
            Atom type = 0;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            const Atom supported = X11Connection::atom(display, "_NET_SUPPORTED");
            bool found = false;
            if (XGetWindowProperty(display, DefaultRootWindow(display), supported, 0, 4096, False, XA_ATOM, &type,
                                   &format, &count, &after, &data)
                    == Success
                && data && format == 32) {
                const Atom blur = X11Connection::atom(display, blurProperty);
                const auto* atoms = reinterpret_cast<const unsigned long*>(data);
                for (unsigned long i = 0; i < count && !found; ++i) {
                    found = atoms[i] == blur;
                }
            }
            if (data) {
                XFree(data);
            }
            return found;
        });
    } catch (const X11Unavailable&) {
        return false;
    }
}

void X11Compositor::setBlurBehind(Window window, const std::vector<Rect>& region) const
{
    if (!connection_ || connection_->isLost() || window == 0) {
        return;
    }
    std::vector<unsigned long> values;
    for (const auto& r : region) {
        values.insert(values.end(), { static_cast<unsigned long>(r.x), static_cast<unsigned long>(r.y),
                                      static_cast<unsigned long>(r.width), static_cast<unsigned long>(r.height) });
    }
    connection_->post([window, values](Display* display) {
        const Atom property = X11Connection::atom(display, blurProperty);
        X11Connection::trapErrors(display, [&] {
            if (values.empty()) {
                XDeleteProperty(display, window, property);
            } else {
                XChangeProperty(display, window, property, XA_CARDINAL, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(values.data()), int(values.size()));
            }
        });
        XFlush(display);
    });
}

} // namespace corvane
